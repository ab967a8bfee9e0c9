#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Orb/Runtime/ScriptedServices.h"
#include "Platform/Clock.h"
#include "Platform/Sim/SimDisplay.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::app;

namespace {

class FlowRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { OrbBoxV3::setOn(false); }
    void TearDown() override { OrbBoxV3::setOn(false); }

    std::unique_ptr<FlowRuntime> makeRuntime() {
        auto made = std::make_unique<FlowRuntime>(store, false, clock, &load, nullptr, &bus);
        made->onParkChanged = [this](bool parked) { parkChanges.push_back(parked); };
        return made;
    }
    // Runs the display link (or the heartbeat) for `duration` of clock time.
    void run(Duration duration) { clock.advance(duration); }

    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore store;
    platform::SimDisplayLinkView view{clock};
    platform::SimSystemLoad load;
    std::vector<bool> parkChanges;
};

TEST_F(FlowRuntimeTest, ParksAfterTheSettledStepsThenBeatsOncePerSecondUntilNudged) {
    for (int settle : {48, 8}) {
        SCOPED_TRACE(settle);
        parkChanges.clear();
        auto runtime = makeRuntime();
        runtime->restSettleTicks = settle;
        runtime->start(&view);
        ASSERT_TRUE(runtime->displayLinkAlive());
        EXPECT_EQ(view.liveRange(), FlowRuntime::frameRateRange(FlowRuntime::BandTier::rest));

        // At rest the link runs at 24 per second.
        while (!runtime->parkedAtRest() && runtime->ticker().tickCount() < 500)
            clock.advance(std::chrono::microseconds(1'000'000 / 24));
        EXPECT_EQ(runtime->ticker().tickCount(), static_cast<quint64>(settle));
        EXPECT_FALSE(runtime->displayLinkAlive());
        EXPECT_EQ(view.liveLinks(), 0);
        EXPECT_TRUE(runtime->heartbeatRunning());
        EXPECT_EQ(parkChanges, std::vector<bool>{true});

        const quint64 parkedAt = runtime->ticker().tickCount();
        run(3s);
        EXPECT_EQ(runtime->ticker().tickCount(), parkedAt + 3); // the heartbeat
        EXPECT_EQ(parkChanges, std::vector<bool>{true});

        runtime->nudge();
        EXPECT_EQ(parkChanges, (std::vector<bool>{true, false}));
        EXPECT_EQ(runtime->ticker().tickCount(), parkedAt + 4);
        EXPECT_TRUE(runtime->displayLinkAlive());
    }
}

TEST_F(FlowRuntimeTest, AHiddenOrConcealedWindowNeverKeepsALink) {
    struct Case {
        const char* name;
        bool visible;
        bool concealed;
    };
    for (const Case& c : {Case{"hidden", false, false}, Case{"concealed", true, true}}) {
        SCOPED_TRACE(c.name);
        view.setWindowVisible(c.visible);
        view.setWindowConcealed(c.concealed);
        auto runtime = makeRuntime();
        runtime->start(&view);
        EXPECT_FALSE(runtime->displayLinkAlive());
        EXPECT_TRUE(runtime->heartbeatRunning());
        run(2s);
        EXPECT_EQ(runtime->ticker().tickCount(), 2u);
        EXPECT_EQ(view.liveLinks(), 0);

        // Shown again: the next heartbeat brings the link back.
        view.setWindowVisible(true);
        view.setWindowConcealed(false);
        run(1s);
        EXPECT_TRUE(runtime->displayLinkAlive());
        EXPECT_FALSE(runtime->heartbeatRunning());
    }
}

TEST_F(FlowRuntimeTest, NoLinkViewMeansNoLinkNoHeartbeatButANudgeStillSteps) {
    auto runtime = makeRuntime();
    run(3s);
    EXPECT_EQ(runtime->ticker().tickCount(), 0u);
    runtime->nudge();
    EXPECT_EQ(runtime->ticker().tickCount(), 1u);
    EXPECT_FALSE(runtime->displayLinkAlive());
    EXPECT_FALSE(runtime->heartbeatRunning());
}

TEST_F(FlowRuntimeTest, EngineThatNeedsTicksNeverParks) {
    auto runtime = makeRuntime();
    runtime->restSettleTicks = 8;
    runtime->start(&view);
    runtime->engine().later(60000, [] {}); // a pending engine timer needs ticks
    run(5s);
    EXPECT_FALSE(runtime->parkedAtRest());
    EXPECT_TRUE(runtime->displayLinkAlive());
    EXPECT_TRUE(parkChanges.empty());
}

TEST_F(FlowRuntimeTest, ThriftFollowsTheLoadWithHysteresis) {
    auto runtime = makeRuntime();
    runtime->restSettleTicks = 1'000'000;
    // One sample every 15 steps; the first only primes the counters.
    const std::vector<std::pair<double, bool>> samples{
        {0.90, false}, {0.84, false}, {0.86, true}, {0.75, true}, {0.71, true}, {0.70, false}, {0.80, false},
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        load.setBusyFraction(samples[i].first);
        for (int step = 0; step < 15; ++step)
            runtime->step(1.0 / 30);
        EXPECT_EQ(runtime->thrifting(), samples[i].second) << "sample " << i;
    }
    EXPECT_EQ(load.samples(), static_cast<int>(samples.size()));

    // A failed sample changes nothing.
    load.setBusyFraction(0.99);
    for (int step = 0; step < 15; ++step)
        runtime->step(1.0 / 30);
    ASSERT_TRUE(runtime->thrifting());
    load.setFails(true);
    for (int step = 0; step < 30; ++step)
        runtime->step(1.0 / 30);
    EXPECT_TRUE(runtime->thrifting());
}

TEST_F(FlowRuntimeTest, TickGapsAndTimestampsAreMeasuredOnTheMonotonicClock) {
    auto runtime = makeRuntime();
    runtime->tick(10.0);
    clock.advance(300ms);
    runtime->tick(10.3);
    clock.advance(1200ms);
    runtime->tick(11.5);
    const auto& stats = runtime->perfStats();
    EXPECT_EQ(stats.ticks, 3);
    EXPECT_EQ(stats.gap250, 2);
    EXPECT_EQ(stats.gap1000, 1);
    EXPECT_NEAR(stats.maxGapMs, 1200, 1e-6);
}

TEST_F(FlowRuntimeTest, OnlySlowFieldsAnnounceTheFrame) {
    auto runtime = makeRuntime();
    int announced = 0;
    int published = 0;
    QObject::connect(runtime.get(), &FlowRuntime::frameChanged, [&] { ++announced; });
    QObject::connect(runtime.get(), &FlowRuntime::frames, [&](const FlowFrame&) { ++published; });
    // The glow colour starts from the dark palette and eases to the page's.
    for (int i = 0; i < 300; ++i) {
        clock.advance(33ms);
        runtime->step(1.0 / 30);
    }
    announced = published = 0;
    for (int i = 0; i < 10; ++i) {
        clock.advance(33ms);
        runtime->step(1.0 / 30); // `now` and the breath move every step
    }
    EXPECT_EQ(published, 10);
    EXPECT_EQ(announced, 0);

    runtime->engine().setHint(QStringLiteral("something new"), false);
    runtime->step(1.0 / 30);
    runtime->step(1.0 / 30);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(runtime->frame().hint.text, QStringLiteral("something new"));
}

TEST_F(FlowRuntimeTest, ACueOverrideShowsOnlyWhileTheBaseMarkIsIdle) {
    auto runtime = makeRuntime();
    auto& engine = runtime->engine();
    engine.onStateTransition(CueEvent{CueEventKind::searchThinking, FlowPhase::idle, FlowPhase::idle, false});
    runtime->step(1.0 / 30);
    EXPECT_EQ(runtime->effectiveMarkState(), ZeebMarkState::idle);

    engine.onStateTransition(CueEvent{CueEventKind::waiting, FlowPhase::idle, FlowPhase::idle, true});
    ASSERT_TRUE(runtime->cues().last().has_value());
    EXPECT_EQ(runtime->cues().last()->kind, CueEventKind::waiting);
    for (int i = 0; i < 90; ++i) {
        runtime->step(1.0 / 30);
        ASSERT_EQ(runtime->effectiveMarkState(), ZeebMarkState::waiting) << i;
    }
    runtime->step(1.0 / 30);
    EXPECT_EQ(runtime->effectiveMarkState(), ZeebMarkState::idle);
}

TEST_F(FlowRuntimeTest, CueGatesFollowTheOverlaySettings) {
    auto runtime = makeRuntime();
    auto earcons = std::make_shared<NoopEarconPlayer>();
    auto haptics = std::make_shared<NoopHapticPlayer>();
    runtime->cues().earcons = earcons;
    runtime->cues().haptics = haptics;
    struct Case {
        bool sounds;
        bool haptics;
        bool reduceMotion;
        int earcons;
        std::size_t patterns;
    };
    int played = 0;
    for (const Case& c : {Case{true, true, false, 1, 1}, Case{true, true, true, 1, 0}, Case{false, true, false, 0, 1}}) {
        FlowSettings settings = runtime->engine().settings();
        settings.sounds = c.sounds;
        settings.haptics = c.haptics;
        settings.reduceMotion = c.reduceMotion;
        runtime->engine().apply(settings);
        haptics->played.clear();
        clock.advance(1s);
        runtime->engine().onStateTransition(CueEvent{CueEventKind::done, FlowPhase::processing, FlowPhase::done, false});
        EXPECT_EQ(earcons->playCount - played, c.earcons);
        EXPECT_EQ(haptics->played.size(), c.patterns);
        played = earcons->playCount;
    }
}

TEST_F(FlowRuntimeTest, WarmupShowsWhileListeningBeforeTheMicIsLive) {
    auto runtime = makeRuntime();
    auto dictation = std::make_shared<ScriptedDictationService>();
    runtime->engine().setServices(dictation, std::make_shared<ScriptedEditService>());
    runtime->engine().startListening();
    runtime->step(1.0 / 30);
    EXPECT_EQ(runtime->frame().phase, FlowPhase::listening);
    EXPECT_EQ(runtime->frame().warmupVisualAmount, 1.0);

    dictation->send(DictationEvent::AudioReady{});
    runtime->step(1.0 / 30);
    EXPECT_TRUE(runtime->frame().micLive);
    EXPECT_EQ(runtime->frame().warmupVisualAmount, 0.0);
}

TEST_F(FlowRuntimeTest, ClosingTheBoxReleasesToTheHostOnce) {
    auto runtime = makeRuntime();
    int released = 0;
    runtime->onReleaseToHost = [&] { ++released; };
    runtime->engine().setExpanded(true);
    runtime->step(1.0 / 30);
    runtime->engine().setExpanded(false);
    runtime->step(1.0 / 30);
    runtime->step(1.0 / 30);
    EXPECT_EQ(released, 1);
}

TEST_F(FlowRuntimeTest, WorkEnqueuedOnAWorkerWakesAParkedRuntime) {
    auto runtime = makeRuntime();
    auto dictation = std::make_shared<ScriptedDictationService>();
    runtime->engine().setServices(dictation, std::make_shared<ScriptedEditService>());
    runtime->restSettleTicks = 8;
    runtime->start(&view);
    while (!runtime->parkedAtRest())
        clock.advance(50ms);
    const quint64 parkedAt = runtime->ticker().tickCount();

    const std::int64_t generation = runtime->engine().takeGeneration();
    std::thread worker([&] {
        runtime->engine().enqueueServiceEvent(generation, DictationEvent{DictationEvent::Segment{0, QStringLiteral("hi")}});
    });
    worker.join();
    ASSERT_TRUE(vesk::test::pumpUntil([&] { return runtime->ticker().tickCount() > parkedAt; }));
    EXPECT_EQ(parkChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(runtime->engine().pendingServiceEventCount(), 0u);
}

TEST_F(FlowRuntimeTest, WorkEnqueuedForADestroyedRuntimeIsDropped) {
    auto runtime = makeRuntime();
    auto dictation = std::make_shared<ScriptedDictationService>();
    runtime->engine().setServices(dictation, std::make_shared<ScriptedEditService>());
    runtime->engine().startListening();
    DictationEventSink sink = dictation->sink;
    std::thread worker([&] { sink(DictationEvent::Segment{0, QStringLiteral("late")}); });
    worker.join();
    runtime.reset(); // the queued wake-up is still pending
    std::thread after([&] { sink(DictationEvent::Segment{1, QStringLiteral("later")}); });
    after.join();
    QCoreApplication::processEvents();
    SUCCEED();
}

} // namespace
