#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/TextBoxMonitor.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Monitor = TextBoxMonitor;
using U = TextBoxObservationUnavailableReason;
using T = TextBoxTerminalReason;

QString q(const char* text) { return QString::fromUtf8(text); }

class TextBoxRunTest : public ::testing::Test {
protected:
    TextBoxRunTest() {
        clock.setAutoAdvance(true);
        field.setSelection({2, 0});
        desktop.focus(field);
        const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
            desktop.accessibility(), desktop.workspace(), true, std::nullopt, true, false);
        seed.fieldSignature = captured->fieldSignature;
        seed.elementIdentity = field.handle().hash();
        seed.fullValueAfter = q("Hi");
        seed.insertedRange = seed.veskRange = TextRange{0, 2};
        seed.insertedText = seed.veskText = q("Hi");
    }

    // Runs the body off the main thread; `atPoll(n)` acts as the user before poll n (1-based).
    TextBoxObservationResult run(std::vector<double> offsets, std::function<void(int)> atPoll = {},
                                 std::optional<TextBoxObservationSeed> withSeed = std::nullopt,
                                 std::optional<QString> target = q("com.example.notes")) {
        TextBoxObservationResult result = U::missingSeed;
        int poll = 0;
        const auto usedSeed = withSeed ? withSeed : std::optional<TextBoxObservationSeed>(seed);
        std::thread worker([&] {
            result = monitor.observeSync(target, usedSeed, offsets, QUuid::createUuid(), {}, [&](Duration) {
                if (atPoll) atPoll(++poll);
            });
        });
        worker.join();
        return result;
    }
    static const TextBoxObservation& observed(const TextBoxObservationResult& result) {
        return std::get<TextBoxObservation>(result);
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    platform::sim::HostApp& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    platform::sim::TextArea& field = notes.addTextArea(q("Hi"));
    AXTrustProbe trust{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
    Monitor monitor{desktop.accessibility(), desktop.workspace(), clock, trust};
    TextBoxObservationSeed seed;
};

TEST_F(TextBoxRunTest, StartupChecksWithholdObservations) {
    EXPECT_EQ(std::get<U>(monitor.observeSync(std::nullopt, std::nullopt, {}, QUuid::createUuid())), U::missingSeed);
    for (const std::vector<double>& bad :
         {std::vector<double>{0.5, 0.5}, std::vector<double>{0, 1}, std::vector<double>{1, 21},
          std::vector<double>(41, 0.1)}) {
        EXPECT_EQ(std::get<U>(run(bad)), U::invalidSchedule);
    }
    EXPECT_EQ(std::get<U>(run({}, {}, std::nullopt, q("com.example.other"))), U::targetBundleMismatch);

    const auto immediate = observed(run({}));
    EXPECT_EQ(immediate.terminalReason, T::timeout);
    EXPECT_EQ(immediate.ft, seed.f1());
    EXPECT_EQ(immediate.f1.caretRange, (TextRange{2, 0}));
    EXPECT_EQ(immediate.f0.relativeTimestampMs, -1);
    EXPECT_TRUE(immediate.observations.empty());
    EXPECT_EQ(TextBoxObservation::fromJson(immediate.toJson()), immediate);
}

TEST_F(TextBoxRunTest, EditsThenClearingEndWithFieldCleared) {
    const auto result = run({0.5, 1.0, 1.5}, [&](int poll) {
        if (poll == 2) field.setText(q("Hi there"));
        if (poll == 3) field.setText(QString());
    });
    const auto& observation = observed(result);
    EXPECT_EQ(observation.terminalReason, T::fieldCleared);
    EXPECT_EQ(observation.ft.value, q("Hi there"));
    ASSERT_EQ(observation.observations.size(), 1u);
    EXPECT_EQ(observation.observations[0].value, q("Hi there"));
    EXPECT_EQ(observation.postTerminalState->value, QString());
    EXPECT_FALSE(monitor.observation(QUuid()).has_value());
}

TEST_F(TextBoxRunTest, TheLastPollDecidesAndAnExitEndsAtOnce) {
    EXPECT_EQ(observed(run({0.5, 1.0})).terminalReason, T::timeout);

    auto& other = desktop.launch(HostSpec::nativeApp(q("com.example.mail"), q("Mail")));
    auto& mailField = other.addTextArea(q("x"));
    // Without the exact element bound at startup, the focused field is read.
    desktop.focus(mailField);
    const auto moved = run({0.5, 1.0});
    EXPECT_EQ(observed(moved).terminalReason, T::focusChanged);
    const auto back = run({0.5, 1.0}, [&](int poll) {
        if (poll == 2) desktop.focus(field);
    });
    EXPECT_EQ(observed(back).terminalReason, T::timeout);

    desktop.focus(field);
    const auto exited = run({0.5, 1.0, 1.5}, [&](int poll) {
        if (poll == 2) notes.terminate();
    });
    EXPECT_EQ(observed(exited).terminalReason, T::appExited);
}

TEST_F(TextBoxRunTest, ANewRunSupersedesTheOldOneAndTerminationShortCircuits) {
    Monitor::ObservationRuntime older;
    older.token = QUuid::createUuid();
    older.bundleID = q("com.example.notes");
    older.targetSignature = seed.fieldSignature;
    older.elementIdentity = field.handle().hash();
    monitor.registerObservation(older);
    run({});
    EXPECT_EQ(monitor.observation(older.token)->confirmedTerminal->reason, T::veskPasteSuperseded);

    monitor.finalizeActiveObservationsForTermination();
    notes.setAccessibilityLatency(10s); // any read would cost time
    const Duration before = clock.uptime();
    const auto result = run({0.5});
    EXPECT_EQ(observed(result).terminalReason, T::timeout);
    EXPECT_EQ(clock.uptime(), before);
    monitor.resumeAfterCancelledTermination();
}

TEST_F(TextBoxRunTest, RunWithCapabilitiesReportsTheObserverAndTheBinding) {
    std::thread([&] { trust.refreshNow(true); }).join(); // the main thread sees the trust memo
    const auto run = test::runSync(monitor.observeWithCapabilities(q("com.example.notes"), seed, {0.5}));
    EXPECT_TRUE(std::holds_alternative<TextBoxObservation>(run.result));
    EXPECT_TRUE(run.capabilities.observerCreated);
    EXPECT_TRUE(run.capabilities.notificationRegistrationSucceeded);
    EXPECT_TRUE(run.capabilities.retainedElementEstablished);
    EXPECT_EQ(monitor.observationCapacity().activeCount(), 0);
}

TEST(TextBoxMonitor, MakeObservationBoundsStatesAndText) {
    TextBoxObservationSeed seed;
    seed.fullValueAfter = seed.insertedText = seed.veskText = QStringLiteral("x");
    seed.insertedRange = seed.veskRange = TextRange{0, 1};
    const std::vector<TextBoxFieldState> tooMany(82, seed.f1());
    EXPECT_FALSE(Monitor::makeObservation(seed, seed.f0(), seed.f1(), tooMany, seed.f1(), std::nullopt, T::timeout, false));
    const std::vector<TextBoxFieldState> big(14, TextBoxFieldState{0, QString(150000, QChar(u'a')), {}, {}});
    EXPECT_FALSE(Monitor::makeObservation(seed, seed.f0(), seed.f1(), big, seed.f1(), std::nullopt, T::timeout, false));
    EXPECT_TRUE(Monitor::makeObservation(seed, seed.f0(), seed.f1(), {}, seed.f1(), std::nullopt, T::timeout, false));
}

} // namespace
} // namespace vesk
