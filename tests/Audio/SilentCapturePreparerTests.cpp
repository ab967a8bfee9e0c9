#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/AudioInputDevices.h"
#include "VeskKit/Audio/SilentCapturePreparer.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

using Decision = SilentCapturePreparer::Decision;
using Outcome = SilentCapturePreparer::Outcome;

class SilentCapturePreparerTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioSystem audio{clock};
    CaptureProcessState state;
    CaptureSessionInputUnit::Slot slot;
    AppEventBus bus{std::make_shared<InMemoryUserDefaults>(), clock};
    SettingsStore settings{std::make_shared<InMemoryUserDefaults>(), std::make_shared<InMemoryUserDefaults>()};
    bool micAuthorized = true;
    std::vector<std::pair<CaptureKind, QString>> workCalls;
    std::optional<bool> workResult; // absent: the real work
    std::vector<std::pair<double, std::function<void()>>> scheduled;

    SilentCapturePreparer preparer{state,
                                   [this] { return micAuthorized; },
                                   [this](CaptureKind kind, const QString& uid) {
                                       workCalls.emplace_back(kind, uid);
                                       if (workResult) return *workResult;
                                       return SilentCapturePreparer::defaultWork(slot)(kind, uid);
                                   },
                                   [this](double delay, std::function<void()> op) {
                                       scheduled.emplace_back(delay, std::move(op));
                                   },
                                   clock,
                                   &bus,
                                   slot};

    void SetUp() override { AudioInputDevices::setCatalog(&audio); }
    void TearDown() override { AudioInputDevices::setCatalog(nullptr); }

    Decision prepare() { return preparer.prepareIfEligible(true, false, false, settings); }
    void runScheduled() {
        auto pending = std::exchange(scheduled, {});
        for (auto& [delay, op] : pending) op();
    }
    AudioDeviceId add(const QString& uid, std::optional<AudioTransport> transport) {
        SimAudioDevice device;
        device.uid = uid;
        device.transport = transport;
        return audio.addDevice(device);
    }
};

TEST_F(SilentCapturePreparerTest, IneligibleCallersAreToldWhy) {
    EXPECT_EQ(preparer.prepareIfEligible(false, true, true, settings), Decision::disabled);
    EXPECT_EQ(preparer.prepareIfEligible(false, true, false, settings), Decision::notEligible);
    EXPECT_EQ(preparer.prepareIfEligible(true, true, false, settings), Decision::onboardingActive);
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(prepare(), Decision::scheduled);
    for (auto d : {Decision::scheduled, Decision::disabled, Decision::notEligible, Decision::onboardingActive,
                   Decision::alreadyPrepared, Decision::processAlreadyWarm})
        EXPECT_EQ(decisionFromRaw(rawValue(d)), d);
    EXPECT_EQ(outcomeFromRaw("nonsense"), std::nullopt);
}

TEST_F(SilentCapturePreparerTest, OncePerWakePeriodWithAPauseAfterTheWake) {
    workResult = true;
    EXPECT_EQ(prepare(), Decision::scheduled);
    EXPECT_EQ(prepare(), Decision::alreadyPrepared); // also while the run waits
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 0.0);
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::prepared);
    EXPECT_TRUE(state.preparedSinceWake());

    preparer.noteSystemWake();
    EXPECT_FALSE(state.preparedSinceWake());
    clock.advance(200ms);
    EXPECT_EQ(prepare(), Decision::scheduled);
    EXPECT_DOUBLE_EQ(scheduled[0].first, 1300.0);
    scheduled.clear();

    preparer.noteSystemWake();
    clock.advance(2s);
    EXPECT_EQ(prepare(), Decision::scheduled);
    EXPECT_DOUBLE_EQ(scheduled[0].first, 0.0);
}

TEST_F(SilentCapturePreparerTest, StaleRunsChangeNothing) {
    workResult = true;
    EXPECT_EQ(prepare(), Decision::scheduled);
    preparer.noteSystemWake(); // between scheduling and running
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::superseded);
    EXPECT_TRUE(workCalls.empty());
    EXPECT_TRUE(bus.recent(10).empty());

    EXPECT_EQ(prepare(), Decision::scheduled);
    CaptureStartupFacts facts;
    state.noteCaptureStart(facts); // a capture warmed the path meanwhile
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::processAlreadyWarm);
    EXPECT_TRUE(workCalls.empty());
    EXPECT_EQ(prepare(), Decision::alreadyPrepared);

    preparer.noteSystemWake();
    state.noteCaptureStart(facts);
    EXPECT_EQ(prepare(), Decision::processAlreadyWarm);
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(SilentCapturePreparerTest, DeniedMicrophoneFreesThePeriodForALaterTry) {
    workResult = true;
    micAuthorized = false;
    EXPECT_EQ(prepare(), Decision::scheduled);
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::micNotAuthorized);
    EXPECT_TRUE(bus.recent(10).empty());
    micAuthorized = true;
    EXPECT_EQ(prepare(), Decision::scheduled);
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::prepared);
}

TEST_F(SilentCapturePreparerTest, VoiceProcessingKindOnlyWarmsTheDeviceList) {
    add("built-in", AudioTransport::builtIn);
    settings.setEchoCancellationEnabled(true);
    EXPECT_EQ(prepare(), Decision::scheduled);
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::prepared);
    ASSERT_EQ(workCalls.size(), 1u);
    EXPECT_EQ(workCalls[0].first, CaptureKind::vpio);
    EXPECT_TRUE(slot.isEmpty());
    const auto events = bus.recent(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "capture.silentPrepare");
    EXPECT_EQ(events[0].category, AppEvent::Category::app);
    EXPECT_EQ(events[0].severity, AppEvent::Severity::info);
    EXPECT_EQ(events[0].detail, "outcome=prepared kind=voice_processing ms=0");
}

TEST_F(SilentCapturePreparerTest, CaptureSessionGraphForBuiltInOrUsbMicrophones) {
    struct Case {
        std::optional<AudioTransport> transport;
        bool graph;
    };
    for (const auto& c : {Case{AudioTransport::usb, true}, Case{AudioTransport::bluetooth, false},
                          Case{std::nullopt, false}, Case{AudioTransport::builtIn, true}}) {
        preparer.noteSystemWake();
        clock.advance(2s);
        const auto id = add(QStringLiteral("mic-%1").arg(audio.inputDevices().size()), c.transport);
        settings.setPreferredMicDeviceUID(*AudioInputDevices::uid(id));
        EXPECT_EQ(prepare(), Decision::scheduled);
        runScheduled();
        EXPECT_EQ(preparer.lastOutcome(), Outcome::prepared);
        EXPECT_EQ(workCalls.back().second, *AudioInputDevices::uid(id));
        EXPECT_EQ(!slot.isEmpty(), c.graph);
    }
    // A wake drops a graph prepared before it.
    preparer.noteSystemWake();
    EXPECT_TRUE(slot.isEmpty());

    // A failed preparation keeps the period claimed and says so.
    workResult = false;
    clock.advance(2s);
    EXPECT_EQ(prepare(), Decision::scheduled);
    runScheduled();
    EXPECT_EQ(preparer.lastOutcome(), Outcome::failed);
    EXPECT_EQ(bus.recent(1)[0].severity, AppEvent::Severity::warning);
    EXPECT_EQ(prepare(), Decision::alreadyPrepared);
}

} // namespace
