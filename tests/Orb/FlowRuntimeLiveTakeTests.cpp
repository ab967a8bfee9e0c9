#include "tests/Dictation/CoordinatorFixture.h"

#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/Sim/SimDisplay.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::dictationtest;

namespace {

// The orb's runtime with live services over the loopback stream: a press
// runs a real take through the coordinator.
class FlowRuntimeLiveTake : public CoordinatorFixture {
protected:
    void SetUp() override {
        CoordinatorFixture::SetUp();
        OrbBoxV3::setOn(false);
        loopbackSettings.setEndpoint(
            VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream"))));
    }
    void TearDown() override {
        if (runtime && runtime->dictationCoordinator)
            runtime->dictationCoordinator->cancel(TakeCancelReason::appQuit);
        pump([] { return false; }, 50);
        runtime.reset();
        CoordinatorFixture::TearDown();
    }

    SettingsStore loopbackSettings{std::make_shared<platform::InMemoryUserDefaults>(),
                                   std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt};
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore flowStore;
    platform::SimDisplayLinkView view{clock};
    std::unique_ptr<FlowRuntime> runtime;
};

TEST_F(FlowRuntimeLiveTake, AnOrbPressRunsARealTakeAndASupersedeAfterTheFinalKeepsIt) {
    stream.script().transcript = QStringLiteral("Hello from the orb.");
    runtime = std::make_unique<FlowRuntime>(flowStore, false, clock, nullptr, nullptr, &bus);
    const platform::LaunchEnvironment launch({}, {{QStringLiteral("VESK_LIVE"), QStringLiteral("1")}});
    FlowRuntime::LiveServiceParts parts;
    parts.environment = &launch;
    parts.bus = &bus;
    parts.coordinator = dependencies();
    ASSERT_TRUE(runtime->installServices(loopbackSettings, {}, std::move(parts)));
    ASSERT_TRUE(runtime->dictationCoordinator);
    auto coordinator = runtime->dictationCoordinator;
    coordinator->onCapture = [this](const CaptureDraft& draft) {
        drafts.push_back(draft);
        return writes->submitPersist(draft, draft.ownerUserId);
    };
    coordinator->onFinal = [this](const TakeResult& result) { finals.push_back(result); };

    runtime->start(&view); // the display link runs on the clock that pump() moves
    FlowEngine& engine = runtime->engine();
    engine.startListening();
    ASSERT_TRUE(pump([&] { return source && source->started(); }));
    for (int i = 0; i < 20; ++i)
        source->feed(pcm(i));
    pump([] { return false; }, 40);
    engine.stopListening(EndOfSpeechInfo::Source::hotkeyRelease);
    ASSERT_TRUE(pump([&] { return !finals.empty(); }));
    // The final reaches the engine through its intake; the runtime wakes for it.
    const bool left = pump([&] { return engine.phase() != FlowPhase::processing; });
    ASSERT_TRUE(left) << rawValue(engine.phase()).toStdString() << " pending " << engine.pendingServiceEventCount()
                      << " ticks " << runtime->ticker().tickCount() << " gen " << engine.takeGeneration();
    EXPECT_EQ(engine.lastCommittedText(), QStringLiteral("Hello from the orb."));

    engine.cancelClick(false, TakeCancelReason::internalSupersede);
    pump([] { return false; }, 40);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].finalLines, QStringList{QStringLiteral("Hello from the orb.")});
    ASSERT_EQ(drafts.size(), 1u);
    const auto stored = storedCaptures();
    ASSERT_EQ(stored.size(), 1u);
}

} // namespace
