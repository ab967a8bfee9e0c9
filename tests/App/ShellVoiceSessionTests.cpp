#include "App/Shell/VoiceSessionTracking.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

TEST(ShellVoiceSessions, PhasesReachTheStoreTheQuitPathAndTheWatchdog) {
    ManualClock clock;
    MemoryFlowStore flowStore;
    FlowRuntime runtime(flowStore, false, &clock);
    VoiceSessionStore store;
    QStringList calls;
    std::vector<bool> busy;
    VoiceSessionTracking tracking(store, {[&] { calls << "mayBeIdle"; }, [&] { calls << "finishUpdateQuit"; },
                                          [&] { calls << "refresh"; }, [&](bool b) { busy.push_back(b); }});
    tracking.track(VoiceSurface::record, runtime);
    EXPECT_EQ(calls, (QStringList{"mayBeIdle", "finishUpdateQuit", "refresh"})); // the first report at once
    calls.clear();

    auto report = [&](FlowPhase from, FlowPhase to) { runtime.engine().onStateTransition(CueEvent{{}, from, to, false}); };
    report(FlowPhase::rest, FlowPhase::listening);
    EXPECT_TRUE(store.active().has_value());
    EXPECT_FALSE(store.mayStart(VoiceSurface::orb));
    report(FlowPhase::listening, FlowPhase::listening); // a moment inside the phase
    report(FlowPhase::listening, FlowPhase::processing);
    report(FlowPhase::processing, FlowPhase::done);
    EXPECT_EQ(calls, (QStringList{"mayBeIdle", "mayBeIdle", "mayBeIdle"})); // still a take: no quit, no refresh
    calls.clear();
    report(FlowPhase::done, FlowPhase::idle);
    EXPECT_EQ(calls, (QStringList{"mayBeIdle", "finishUpdateQuit", "refresh"})); // in that order
    EXPECT_FALSE(store.active().has_value());
    EXPECT_EQ(busy, (std::vector<bool>{false, true, false}));
}
