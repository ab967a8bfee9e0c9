#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/TextBoxAXMutationObserver.h"
#include "VeskKit/ScreenContext/TextBoxMonitor.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using platform::InputEvent;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Monitor = TextBoxMonitor;

QString q(const char* text) { return QString::fromUtf8(text); }

class TextBoxEvidenceTest : public ::testing::Test {
protected:
    TextBoxEvidenceTest() {
        field.setSelection({2, 0});
        desktop.focus(field);
        const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
            desktop.accessibility(), desktop.workspace(), true, std::nullopt, true, false);
        signature = captured->fieldSignature;
        Monitor::ObservationRuntime runtime;
        runtime.token = token;
        runtime.startedAtUptime = clock.uptime();
        runtime.bundleID = q("com.example.notes");
        runtime.targetSignature = signature;
        runtime.elementIdentity = field.handle().hash();
        runtime.latestAuthorialState = {clock.uptime(), signature, runtime.elementIdentity,
                                        TextBoxFieldState{0, q("Hi"), std::nullopt, TextRange{2, 0}}};
        monitor.registerObservation(runtime);
    }

    InputEvent key(EventType type, std::uint16_t code, Duration timestamp = {}) {
        InputEvent event;
        event.type = type;
        event.keyCode = code;
        event.timestamp = timestamp == Duration{} ? clock.uptime() : timestamp;
        return event;
    }
    void keyUp(std::uint16_t code) {
        monitor.noteAuthorialFieldMutation(key(EventType::keyUp, code));
        monitor.drainEventQueue();
    }
    Monitor::ObservationRuntime runtime() { return *monitor.observation(token); }

    ManualClock clock;
    SimDesktop desktop{clock};
    platform::sim::HostApp& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    platform::sim::TextArea& field = notes.addTextArea(q("Hi"));
    AXTrustProbe trust{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
    Monitor monitor{desktop.accessibility(), desktop.workspace(), clock, trust};
    QUuid token = QUuid::createUuid();
    HostFieldSignature signature;
};

TEST_F(TextBoxEvidenceTest, ReturnThatBreaksTheLineIsAnEdit) {
    monitor.notePotentialSubmitKey(key(EventType::keyDown, 36));
    ASSERT_TRUE(runtime().pendingGesture);
    field.setText(q("Hi\n"));
    keyUp(36);
    EXPECT_FALSE(runtime().pendingGesture);
    EXPECT_FALSE(runtime().confirmedTerminal);
    EXPECT_EQ(runtime().latestAuthorialState.state.value, q("Hi\n"));
}

TEST_F(TextBoxEvidenceTest, ReturnThatEmptiesTheFieldIsASubmit) {
    auto repeat = key(EventType::keyDown, 36);
    repeat.autorepeat = true;
    monitor.notePotentialSubmitKey(repeat);
    EXPECT_FALSE(runtime().pendingGesture);
    monitor.notePotentialSubmitKey(key(EventType::keyDown, 76)); // keypad Enter
    field.setText(QString());
    keyUp(76);
    const auto terminal = monitor.takeConfirmedTerminal(token, runtime().startedAtUptime);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->reason, TextBoxTerminalReason::submitAndClear);
    EXPECT_TRUE(terminal->submitKeyObserved);
    EXPECT_EQ(terminal->ft.value, q("Hi"));
    EXPECT_EQ(terminal->postTerminalState->value, QString());
}

TEST_F(TextBoxEvidenceTest, DeletingEverythingIsAuthorialOrAClearedField) {
    const auto element = field.handle().hash();
    monitor.rememberLatestAuthorialState(token, signature, element,
                                         TextBoxFieldState{0, q("hello"), TextRange{0, 5}, std::nullopt});
    field.setText(QString());
    keyUp(51);
    auto terminal = monitor.takeConfirmedTerminal(token, runtime().startedAtUptime);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->reason, TextBoxTerminalReason::authorialDeletion);
    EXPECT_EQ(terminal->ft.value, q("hello"));

    // Seen through an accessibility change first, the empty field is cleared.
    field.setText(q("hello"));
    monitor.rememberLatestAuthorialState(token, signature, element,
                                         TextBoxFieldState{0, q("hello"), TextRange{0, 5}, std::nullopt});
    field.setText(QString());
    monitor.capturePostInputState(Monitor::PostInputCause::accessibilityChange);
    terminal = monitor.takeConfirmedTerminal(token, runtime().startedAtUptime);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->reason, TextBoxTerminalReason::fieldCleared);
}

TEST_F(TextBoxEvidenceTest, PostedMutationsEndMatchingRuns) {
    monitor.noteVeskMutationPosted(signature, field.handle().hash() + 1, Monitor::VeskHostMutationKind::edit);
    EXPECT_FALSE(runtime().confirmedTerminal);
    monitor.noteVeskMutationPosted(std::nullopt, std::nullopt, Monitor::VeskHostMutationKind::edit);
    EXPECT_FALSE(runtime().confirmedTerminal);
    monitor.noteVeskMutationPosted(signature, std::nullopt, Monitor::VeskHostMutationKind::edit);
    ASSERT_TRUE(runtime().confirmedTerminal);
    EXPECT_EQ(runtime().confirmedTerminal->reason, TextBoxTerminalReason::veskMutationStarted);
    EXPECT_EQ(monitor.takeConfirmedTerminal(token, clock.uptime() + 1ms), std::nullopt);
    EXPECT_TRUE(runtime().confirmedTerminal);
}

TEST_F(TextBoxEvidenceTest, GesturesExpireAndAreHandedOverOnce) {
    const Duration start = runtime().startedAtUptime;
    monitor.notePotentialSubmitKey(key(EventType::keyDown, 36, start));
    const Duration armedAt = runtime().pendingGesture->preGesture.capturedAtUptime;
    clock.advance(5ms);
    monitor.notePotentialSubmitKey(key(EventType::keyDown, 36, start + 5ms)); // the same event twice
    EXPECT_EQ(runtime().pendingGesture->preGesture.capturedAtUptime, armedAt);

    EXPECT_TRUE(monitor.takeTerminalGesture(token, start, 1000));
    EXPECT_FALSE(monitor.takeTerminalGesture(token, start, 1000));
    EXPECT_TRUE(monitor.peekTerminalGesture(token, start));

    clock.advance(495ms);
    monitor.notePotentialSubmitKey(key(EventType::keyDown, 36, start + 500ms)); // re-armed
    clock.advance(300ms); // the first expiry passes
    EXPECT_TRUE(runtime().pendingGesture);
    clock.advance(500ms);
    EXPECT_FALSE(runtime().pendingGesture);
}

TEST(TextBoxMonitor, KeyUpCausesAndSchedules) {
    InputEvent event;
    event.keyCode = 117;
    EXPECT_EQ(Monitor::causeOf(event), Monitor::PostInputCause::deletionKey);
    event.keyCode = 7;
    event.flags = platform::eventFlags::command;
    event.unicodeText = QStringLiteral("X");
    EXPECT_EQ(Monitor::causeOf(event), Monitor::PostInputCause::cut);
    event.unicodeText.clear();
    EXPECT_EQ(Monitor::causeOf(event), Monitor::PostInputCause::otherKey);
    EXPECT_EQ(Monitor::defaultObservationOffsets().size(), 40u);
    EXPECT_EQ(Monitor::defaultObservationOffsets().back(), 20.0);
    EXPECT_EQ(Monitor::stampMs(std::chrono::milliseconds(100), std::chrono::milliseconds(300)), 0);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

class TextBoxObserverTest : public TextBoxEvidenceTest {};

TEST_F(TextBoxObserverTest, FieldNotificationsBecomePostInputCaptures) {
    EXPECT_EQ(TextBoxAXMutationObserver::start(desktop.accessibility(), trust, monitor, notes.pid()), nullptr)
        << "no trust answer has reached the main thread yet";
    std::thread([&] { trust.refreshNow(true); }).join();
    EXPECT_EQ(TextBoxAXMutationObserver::start(desktop.accessibility(), trust, monitor, 0), nullptr);
    EXPECT_EQ(TextBoxAXMutationObserver::start(desktop.accessibility(), trust, monitor, std::nullopt), nullptr);

    auto observer = TextBoxAXMutationObserver::start(desktop.accessibility(), trust, monitor, notes.pid());
    ASSERT_TRUE(observer);
    EXPECT_TRUE(observer->notificationRegistrationSucceeded());

    field.setText(q("Hi there"));
    clock.advance(0ms);
    ASSERT_TRUE(test::pumpUntil([&] {
        monitor.drainEventQueue();
        return runtime().latestAuthorialState.state.value == q("Hi there");
    }));

    field.setText(QString());
    clock.advance(0ms);
    ASSERT_TRUE(test::pumpUntil([&] {
        monitor.drainEventQueue();
        return runtime().confirmedTerminal.has_value();
    }));
    EXPECT_EQ(runtime().confirmedTerminal->reason, TextBoxTerminalReason::fieldCleared);
    EXPECT_EQ(runtime().confirmedTerminal->ft.value, q("Hi there"));

    observer->stop();
    observer->stop();
    EXPECT_FALSE(observer->isObserving());
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

TEST(TextBoxObservationCapacity, OldestUnfinishedRunIsChosen) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const std::vector<TextBoxObservationCapacityEntry> entries{{a, 5.0, true}, {b, 7.0, false}, {c, 7.0, false}};
    EXPECT_EQ(TextBoxObservationCapacity::oldestTokenToFinalize(entries, false), std::nullopt);
    EXPECT_EQ(TextBoxObservationCapacity::oldestTokenToFinalize(entries, true), b);
    EXPECT_EQ(TextBoxObservationCapacity::oldestTokenToFinalize({{a, 1.0, true}}, true), std::nullopt);
}

TEST(TextBoxObservationCapacity, AWaiterAsksOnceAndTakesTheFreedSlot) {
    TextBoxObservationCapacityGate gate(2);
    gate.release();
    EXPECT_EQ(gate.activeCount(), 0);
    gate.acquireBlocking([] { return false; });
    gate.acquireBlocking([] { return false; });
    std::atomic<int> asked{0};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        gate.acquireBlocking([&] {
            ++asked;
            return true;
        });
        acquired = true;
    });
    while (asked == 0) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(acquired);
    gate.release();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(gate.activeCount(), 2);
}

TEST_F(TextBoxEvidenceTest, CapacityAndTerminationFinishRunsWithTimeout) {
    QStringList events;
    Monitor monitorWithEvents{desktop.accessibility(), desktop.workspace(), clock, trust,
                              [&](const QString& label, const QString& detail) { events << label + " " + detail; }};
    Monitor::ObservationRuntime older = runtime();
    older.token = QUuid::createUuid();
    older.startedAtUptime -= 1s;
    Monitor::ObservationRuntime newer = runtime();
    monitorWithEvents.registerObservation(newer);
    monitorWithEvents.registerObservation(older);

    EXPECT_TRUE(monitorWithEvents.finalizeOldestObservationForCapacity());
    EXPECT_EQ(monitorWithEvents.observation(older.token)->confirmedTerminal->reason, TextBoxTerminalReason::timeout);
    EXPECT_FALSE(monitorWithEvents.observation(newer.token)->confirmedTerminal);
    EXPECT_EQ(events, QStringList{q("textboxObservation.capacityFinalized limit=8")});

    monitorWithEvents.finalizeActiveObservationsForTermination();
    EXPECT_TRUE(monitorWithEvents.terminationFinalizationRequested());
    const auto terminal = monitorWithEvents.observation(newer.token)->confirmedTerminal;
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->ft.value, q("Hi"));
    EXPECT_FALSE(monitorWithEvents.finalizeOldestObservationForCapacity());
    EXPECT_EQ(events.size(), 1);
    monitorWithEvents.resumeAfterCancelledTermination();
    EXPECT_FALSE(monitorWithEvents.terminationFinalizationRequested());
    EXPECT_TRUE(monitorWithEvents.observation(newer.token)->confirmedTerminal);
}

} // namespace
} // namespace vesk
