#include "DesktopFixture.h"

namespace vesk::platform::sim::test {
namespace {

class InputTest : public DesktopTest {
protected:
    HostApp& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    TextField& field = notes.addTextField();
    std::vector<QString> order;

    void SetUp() override { desktop.focus(field); }

    TapId tap(const QString& name, EventTapLocation location, TapPlacement placement,
              TapOption option = TapOption::defaultTap) {
        const auto id = input.createTap(location, placement, option, keyEventsMask,
                                        [this, name](EventType type, const InputEvent& event) -> std::optional<InputEvent> {
                                            if (type == EventType::keyDown) order.push_back(name);
                                            return event;
                                        });
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
};

TEST_F(InputTest, DeliveryFollowsTheTapChainThenMonitorsThenTheHost) {
    tap(QStringLiteral("listen"), EventTapLocation::session, TapPlacement::headInsert, TapOption::listenOnly);
    tap(QStringLiteral("session-tail"), EventTapLocation::session, TapPlacement::tailAppend);
    tap(QStringLiteral("session-head"), EventTapLocation::session, TapPlacement::headInsert);
    tap(QStringLiteral("annotated"), EventTapLocation::annotatedSession, TapPlacement::headInsert);
    tap(QStringLiteral("hid"), EventTapLocation::hid, TapPlacement::tailAppend);
    input.addGlobalMonitor(eventMaskBit(EventType::keyDown), [this](const InputEvent&) { order.push_back("monitor"); });

    desktop.userType(QStringLiteral("k"));
    settle();
    EXPECT_EQ(order, (std::vector<QString>{"hid", "session-head", "listen", "session-tail", "annotated", "monitor"}));
    EXPECT_EQ(field.text(), QStringLiteral("k"));

    // A post at the session location passes the session taps and those after it.
    order.clear();
    press(keyCode::a, 0, EventTapLocation::session);
    settle();
    EXPECT_EQ(order, (std::vector<QString>{"session-head", "listen", "session-tail", "annotated", "monitor"}));
}

TEST_F(InputTest, ConsumingTapsSwallowOrChangeEvents) {
    const auto swallow = input.createTap(EventTapLocation::hid, TapPlacement::headInsert, TapOption::defaultTap,
                                         keyEventsMask, [](EventType, const InputEvent& event) -> std::optional<InputEvent> {
                                             if (event.keyCode == keyCode::escape) return std::nullopt;
                                             if (event.keyCode == 0) {
                                                 auto changed = event;
                                                 changed.keyCode = 11; // "b"
                                                 return changed;
                                             }
                                             return event;
                                         });
    ASSERT_TRUE(swallow);
    int monitorCalls = 0;
    input.addGlobalMonitor(keyEventsMask, [&](const InputEvent&) { ++monitorCalls; });
    desktop.userPressKey(keyCode::escape);
    desktop.userPressKey(keyCode::a);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("b"));
    EXPECT_EQ(monitorCalls, 2); // the swallowed Escape reached no one
    EXPECT_EQ(notes.receivedEvents().size(), 2u);

    // A listen-only tap cannot consume.
    input.invalidateTap(*swallow);
    input.createTap(EventTapLocation::hid, TapPlacement::headInsert, TapOption::listenOnly, keyEventsMask,
                    [](EventType, const InputEvent&) -> std::optional<InputEvent> { return std::nullopt; });
    desktop.userPressKey(keyCode::c);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("bc"));
}

TEST_F(InputTest, SlowTapIsDisabledAndToldByTheTimeoutMarker) {
    std::vector<EventType> seen;
    const auto id = input.createTap(EventTapLocation::session, TapPlacement::headInsert, TapOption::defaultTap,
                                    keyEventsMask, [&](EventType type, const InputEvent&) -> std::optional<InputEvent> {
                                        seen.push_back(type);
                                        return std::nullopt; // would consume everything
                                    });
    ASSERT_TRUE(id);
    input.setTapCallbackCost(*id, 1500ms);
    desktop.userPressKey(keyCode::a);
    settle();
    // The slow answer was not waited for: the key went through.
    EXPECT_EQ(field.text(), QStringLiteral("a"));
    EXPECT_FALSE(input.isTapEnabled(*id));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], EventType::keyDown);
    EXPECT_EQ(static_cast<std::uint32_t>(seen[1]), 0xFFFFFFFEu);

    // Re-enabled and fast again, it consumes.
    input.setTapCallbackCost(*id, 0ms);
    input.enableTap(*id, true);
    desktop.userPressKey(keyCode::c);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("a"));

    input.disableTapByUserInput(*id);
    settle();
    EXPECT_EQ(static_cast<std::uint32_t>(seen.back()), 0xFFFFFFFFu);
    EXPECT_FALSE(input.isTapEnabled(*id));
}

TEST_F(InputTest, TapsCanBeRefused) {
    auto pass = [](EventType, const InputEvent& event) -> std::optional<InputEvent> { return event; };
    input.setTapsRefused(true);
    EXPECT_FALSE(input.createTap(EventTapLocation::hid, TapPlacement::headInsert, TapOption::defaultTap, keyEventsMask, pass));
    input.setTapsRefused(false);
    desktop.setAccessibilityGranted(false);
    EXPECT_FALSE(input.createTap(EventTapLocation::session, TapPlacement::headInsert, TapOption::listenOnly,
                                 keyEventsMask, pass));
    desktop.setAccessibilityGranted(true);
    EXPECT_TRUE(input.createTap(EventTapLocation::session, TapPlacement::headInsert, TapOption::listenOnly,
                                keyEventsMask, pass));
}

TEST_F(InputTest, ProcessTapsSeeOnlyTheirProcessInput) {
    auto& chat = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.chat")));
    auto& chatField = chat.addTextField();
    chat.setFocusedElement(&chatField);
    int heard = 0;
    ASSERT_TRUE(input.createTapForPid(chat.pid(), TapPlacement::tailAppend, TapOption::listenOnly, keyEventsMask,
                                      [&](EventType, const InputEvent& event) -> std::optional<InputEvent> {
                                          ++heard;
                                          return event;
                                      }));
    desktop.userType(QStringLiteral("n")); // notes is in front
    auto event = input.createKeyboardEvent(nullptr, keyCode::c, true);
    input.postToPid(chat.pid(), *event);
    settle();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(field.text(), QStringLiteral("n"));
    EXPECT_EQ(chatField.text(), QStringLiteral("c"));
    EXPECT_EQ(input.postedEvents().back().pid, chat.pid());
}

TEST_F(InputTest, MonitorsHearOtherApplicationsGloballyAndThisOneLocally) {
    std::vector<QString> global;
    std::vector<QString> local;
    input.addGlobalMonitor(eventMaskBit(EventType::keyDown) | eventMaskBit(EventType::leftMouseDown),
                           [&](const InputEvent& e) { global.push_back(e.isKey() ? "key" : "mouse"); });
    const auto localId = input.addLocalMonitor(eventMaskBit(EventType::keyDown), [&](const InputEvent& e) -> std::optional<InputEvent> {
        local.push_back("key");
        return e.keyCode == keyCode::escape ? std::nullopt : std::optional<InputEvent>(e);
    });

    desktop.userPressKey(keyCode::a);
    desktop.userClick(field);
    settle();
    EXPECT_EQ(global, (std::vector<QString>{"key", "mouse"}));
    EXPECT_TRUE(local.empty());

    // Without trust, other applications' keys stay hidden; clicks do not.
    desktop.setAccessibilityGranted(false);
    desktop.userPressKey(keyCode::a);
    desktop.userClick(field);
    settle();
    EXPECT_EQ(global, (std::vector<QString>{"key", "mouse", "mouse"}));
    desktop.setAccessibilityGranted(true);

    // Keys addressed to this process go to local monitors, which may swallow them.
    auto& own = desktop.self().addTextField();
    desktop.focus(own);
    desktop.userPressKey(keyCode::escape);
    desktop.userPressKey(keyCode::a);
    settle();
    EXPECT_EQ(local.size(), 2u);
    EXPECT_EQ(global.size(), 3u);
    EXPECT_EQ(own.text(), QStringLiteral("a"));
    input.removeMonitor(localId);
    desktop.userPressKey(keyCode::a);
    settle();
    EXPECT_EQ(local.size(), 2u);
}

TEST_F(InputTest, HotKeyTakesItsChordAndCanBeRegisteredOnce) {
    int pressed = 0;
    const auto modifiers = eventFlags::command | eventFlags::shift;
    const auto id = input.registerHotKey(keyCode::v, modifiers, [&] { ++pressed; });
    ASSERT_TRUE(id);
    EXPECT_FALSE(input.registerHotKey(keyCode::v, modifiers, [] {}));
    desktop.userPressKey(keyCode::v, modifiers);
    desktop.userPressKey(keyCode::v, eventFlags::command | eventFlags::capsLock); // another chord
    settle();
    EXPECT_EQ(pressed, 1);
    input.unregisterHotKey(*id);
    EXPECT_TRUE(input.registerHotKey(keyCode::v, modifiers, [] {}));
}

TEST_F(InputTest, SecureInputHidesKeysFromTapsAndMonitors) {
    auto& password = notes.addSecureField();
    desktop.focus(password);
    tap(QStringLiteral("tap"), EventTapLocation::hid, TapPlacement::headInsert);
    input.addGlobalMonitor(eventMaskBit(EventType::keyDown), [this](const InputEvent&) { order.push_back("monitor"); });
    desktop.userType(QStringLiteral("pw"));
    settle();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(password.text(), QStringLiteral("pw"));
    EXPECT_EQ(input.secureInputPid(), notes.pid());

    desktop.focus(field);
    EXPECT_EQ(input.secureInputPid(), std::nullopt);
    desktop.userType(QStringLiteral("x"));
    settle();
    EXPECT_EQ(order, (std::vector<QString>{"tap", "monitor"}));
}

TEST_F(InputTest, IdleTimeCountsUserInputPerSourceState) {
    desktop.userPressKey(keyCode::a);
    settle();
    clock.advance(5s);
    press(keyCode::c);
    settle();
    clock.advance(2s);
    EXPECT_EQ(input.timeSinceLastEvent(EventSourceState::hidSystem), 7s);
    EXPECT_EQ(input.timeSinceLastEvent(EventSourceState::combinedSession), 2s);
    EXPECT_EQ(input.timeSinceLastEvent(EventSourceState::hidSystem, EventType::keyDown), 7s);
}

TEST_F(InputTest, EventSourcesMayBeUnavailable) {
    input.setEventSourceFailures(EventSourceState::privateState, -1);
    input.setEventSourceFailures(EventSourceState::combinedSession, 2);
    EXPECT_FALSE(input.createEventSource(EventSourceState::privateState));
    EXPECT_FALSE(input.createEventSource(EventSourceState::combinedSession));
    EXPECT_FALSE(input.createEventSource(EventSourceState::combinedSession));
    const auto source = input.createEventSource(EventSourceState::combinedSession);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state, EventSourceState::combinedSession);
    EXPECT_FALSE(input.createEventSource(EventSourceState::privateState));

    input.setEventCreationFails(true);
    EXPECT_FALSE(input.createKeyboardEvent(&*source, keyCode::v, true));
}

} // namespace
} // namespace vesk::platform::sim::test
