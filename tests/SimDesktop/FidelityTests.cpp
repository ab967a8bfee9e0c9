#include "DesktopFixture.h"

#include "Platform/Sim/FieldsRich.h"
#include "Platform/Sim/HostsChat.h"
#include "Platform/Sim/HostsEditors.h"

#include "support/TestSupport.h"

#include <atomic>
#include <thread>

namespace vesk::platform::sim::test {
namespace {

class FidelityTest : public DesktopTest {
protected:
    HostApp& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    TextArea& field = notes.addTextArea(QStringLiteral("Dear Ann"));

    void SetUp() override { desktop.focus(field); }

    // A clipboard owner other than this process.
    void hostCopies(const QString& text) {
        PasteboardItem item;
        item.setData(QString::fromLatin1(pasteboardType::string), text.toUtf8());
        board.publish({item});
    }
};

// MARK: Time across threads

// A paste reaction 50 ms after the key, set while a worker reads the field
// back on its own schedule: every read from 80 ms on sees the paste.
TEST_F(FidelityTest, OffMainReadbacksSeeAReactionScheduledBeforeThem) {
    clock.setAutoAdvance(true);
    notes.setPasteDelay(50ms);
    hostCopies(QStringLiteral(" and Bob"));
    field.setSelection({8, 0});
    std::vector<QString> reads;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The paste is posted from the worker too, as a paste service does.
        auto down = input.createKeyboardEvent(nullptr, keyCode::v, true);
        down->flags = eventFlags::command;
        input.post(EventTapLocation::annotatedSession, *down);
        for (const auto wait : {80ms, 80ms, 120ms, 200ms, 320ms}) {
            clock.sleepBlocking(wait);
            reads.push_back(access.copyAttributeValue(field.handle(), QString::fromLatin1(ax::value)).value.toString().value_or(QString()));
        }
        done = true;
    });
    ASSERT_TRUE(vesk::test::pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(reads, std::vector<QString>(5, QStringLiteral("Dear Ann and Bob")));
}

// MARK: Electron

TEST_F(FidelityTest, ElectronHostsStaySparseUntilPrimed) {
    const struct {
        HostSpec spec;
        bool electron;
    } cases[] = {
        {HostSpec::slack(), true},  {HostSpec::discord(), true}, {HostSpec::claude(), true},
        {HostSpec::cursor(), true}, {HostSpec::vsCode(), true},  {HostSpec::notion(), true},
        {HostSpec::mail(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name.toStdString());
        auto& host = desktop.launch(c.spec);
        auto& composer = host.addTextArea(QStringLiteral("draft"));
        desktop.focus(composer);
        const auto app = access.applicationElement(host.pid());
        const auto system = access.systemWideElement();
        if (c.electron) {
            EXPECT_EQ(readError(app, ax::focusedUIElement), AXError::noValue);
            EXPECT_EQ(readError(system, ax::focusedUIElement), AXError::noValue);
            EXPECT_EQ(read(app, ax::windows), AXValue(AXArray{}));
            EXPECT_EQ(read(app, ax::manualAccessibility), AXValue(false));
            EXPECT_EQ(access.setAttributeValue(app, QString::fromLatin1(ax::manualAccessibility), true),
                      AXError::success);
        } else {
            EXPECT_EQ(access.isAttributeSettable(app, QString::fromLatin1(ax::manualAccessibility)).value, false);
        }
        EXPECT_EQ(read(system, ax::focusedUIElement), AXValue(composer.handle()));
        EXPECT_EQ(read(app, ax::focusedUIElement), AXValue(composer.handle()));
        desktop.quit(host);
    }
}

TEST_F(FidelityTest, EmptyClaudeAndCursorComposersShowTheirPlaceholderAsValue) {
    const struct {
        HostSpec spec;
        QString shown;
    } cases[] = {
        {HostSpec::claude(), QStringLiteral("Describe a task or ask a question\n")},
        {HostSpec::cursor(), QStringLiteral("Plan, Build, / for skills, @ for context\n")},
        {HostSpec::electronApp(QStringLiteral("com.example.pm"), QStringLiteral("PM")), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name.toStdString());
        auto& host = desktop.launch(c.spec);
        auto& composer = host.add<ProseMirrorComposer>();
        EXPECT_EQ(read(composer.handle(), ax::value).toString(), c.shown);
        composer.insertText(QStringLiteral("hi"));
        EXPECT_EQ(read(composer.handle(), ax::value).toString(), QStringLiteral("hi"));
    }
}

TEST_F(FidelityTest, AHostMayAcceptAnAccessibilityWriteAndIgnoreIt) {
    notes.setIgnoresAccessibilityWrites(true);
    EXPECT_EQ(access.setAttributeValue(field.handle(), QString::fromLatin1(ax::value), QStringLiteral("new")),
              AXError::success);
    EXPECT_EQ(access.setAttributeValue(field.handle(), QString::fromLatin1(ax::selectedTextRange), AXRange{0, 4}),
              AXError::success);
    EXPECT_EQ(field.text(), QStringLiteral("Dear Ann"));
    EXPECT_NE(field.selection(), (AXRange{0, 4}));
}

// MARK: Pasteboard ownership

TEST_F(FidelityTest, OnlyTheWriterThatClearedThePasteboardMayWriteOnIt) {
    const auto plain = QString::fromLatin1(pasteboardType::string);
    const auto html = QString::fromLatin1(pasteboardType::html);
    hostCopies(QStringLiteral("theirs"));
    const auto count = board.changeCount();

    // Onto another writer's item: refused, nothing changes.
    EXPECT_FALSE(board.setString(QStringLiteral("ours"), html));
    EXPECT_FALSE(board.writeItems({PasteboardItem{{{plain, QByteArray("ours")}}}}));
    EXPECT_EQ(board.string(), QStringLiteral("theirs"));
    EXPECT_EQ(board.types(), QStringList{plain});
    EXPECT_EQ(board.changeCount(), count);

    // Clearing takes ownership; writes go onto our item without a new count.
    EXPECT_EQ(board.clearContents(), count + 1);
    EXPECT_TRUE(board.setString(QStringLiteral("ours")));
    EXPECT_TRUE(board.setString(QStringLiteral("<b>ours</b>"), html));
    EXPECT_EQ(board.changeCount(), count + 1);
    EXPECT_EQ(board.types(), (QStringList{plain, html}));

    // A host's copy takes it back.
    hostCopies(QStringLiteral("theirs again"));
    EXPECT_FALSE(board.setString(QStringLiteral("late")));
    EXPECT_EQ(board.string(), QStringLiteral("theirs again"));
}

// MARK: Tap chain

TEST_F(FidelityTest, TapsRunInChainOrderWithListenersInTheirPlace) {
    std::vector<QString> seen;
    auto tap = [&](const char* name, EventTapLocation location, TapPlacement placement, TapOption option,
                   bool swallowsEscape) {
        const auto id = input.createTap(location, placement, option, keyEventsMask,
                                        [&seen, name, swallowsEscape](EventType type, const InputEvent& event)
                                            -> std::optional<InputEvent> {
                                            if (type != EventType::keyDown) return event;
                                            seen.push_back(QString::fromLatin1(name));
                                            if (swallowsEscape && event.keyCode == keyCode::escape) return std::nullopt;
                                            return event;
                                        });
        ASSERT_TRUE(id);
    };
    // The hotkey tap first, then a listener behind it, then the Escape tap
    // inserted at the head later: it stands before the hotkey tap.
    tap("hotkey", EventTapLocation::hid, TapPlacement::headInsert, TapOption::defaultTap, true);
    tap("behind", EventTapLocation::hid, TapPlacement::tailAppend, TapOption::listenOnly, false);
    tap("session-listener", EventTapLocation::session, TapPlacement::headInsert, TapOption::listenOnly, false);
    tap("escape", EventTapLocation::hid, TapPlacement::headInsert, TapOption::listenOnly, false);

    desktop.userPressKey(keyCode::escape);
    settle();
    EXPECT_EQ(seen, (std::vector<QString>{"escape", "hotkey"}));

    seen.clear();
    desktop.userPressKey(keyCode::a);
    settle();
    EXPECT_EQ(seen, (std::vector<QString>{"escape", "hotkey", "behind", "session-listener"}));
    EXPECT_EQ(field.text(), QStringLiteral("Dear Anna"));
}

// MARK: Modifier keys

TEST_F(FidelityTest, ModifiersArePressedAroundKeysAndHeldInTheKeyboardState) {
    desktop.userPressKey(keyCode::v, eventFlags::command | eventFlags::shift);
    settle();
    struct Seen {
        EventType type;
        std::uint16_t key;
        std::uint64_t flags;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> events;
    for (const auto& e : notes.receivedEvents()) events.push_back({e.type, e.keyCode, e.flags});
    const auto cmdShift = eventFlags::command | eventFlags::shift;
    const std::vector<Seen> expected{
        {EventType::flagsChanged, keyCode::shift, eventFlags::shift},
        {EventType::flagsChanged, keyCode::command, cmdShift},
        {EventType::keyDown, keyCode::v, cmdShift},
        {EventType::keyUp, keyCode::v, cmdShift},
        {EventType::flagsChanged, keyCode::command, eventFlags::shift},
        {EventType::flagsChanged, keyCode::shift, 0},
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(input.flagsState(EventSourceState::hidSystem), 0u);

    // Fn held alone: the keyboard state and events made from a source carry it.
    desktop.userPressModifier(keyCode::function);
    EXPECT_TRUE(input.keyState(EventSourceState::combinedSession, keyCode::function));
    EXPECT_TRUE(input.keyState(EventSourceState::hidSystem, keyCode::function));
    EXPECT_EQ(input.flagsState(EventSourceState::combinedSession), eventFlags::function);
    const auto combined = input.createEventSource(EventSourceState::combinedSession);
    const auto isolated = input.createEventSource(EventSourceState::privateState);
    EXPECT_EQ(input.createKeyboardEvent(&*combined, keyCode::returnKey, true)->flags, eventFlags::function);
    EXPECT_EQ(input.createKeyboardEvent(&*isolated, keyCode::returnKey, true)->flags, 0u);
    desktop.userReleaseModifier(keyCode::function);
    EXPECT_FALSE(input.keyState(EventSourceState::combinedSession, keyCode::function));
    EXPECT_EQ(input.createKeyboardEvent(&*combined, keyCode::returnKey, true)->flags, 0u);

    // Arrows and function keys carry their own flags.
    const struct {
        std::uint16_t key;
        std::uint64_t flags;
    } own[] = {
        {keyCode::leftArrow, eventFlags::numericPad | eventFlags::function},
        {keyCode::upArrow, eventFlags::numericPad | eventFlags::function},
        {keyCode::f5, eventFlags::function},
        {keyCode::deleteForward, eventFlags::function},
        {keyCode::a, 0},
    };
    for (const auto& c : own) {
        EXPECT_EQ(input.createKeyboardEvent(&*isolated, c.key, true)->flags, c.flags) << c.key;
    }

    // Synthetic keys count in the session state only.
    auto down = input.createKeyboardEvent(&*isolated, keyCode::shift, true);
    down->type = EventType::flagsChanged;
    down->flags = eventFlags::shift;
    input.post(EventTapLocation::session, *down);
    EXPECT_TRUE(input.keyState(EventSourceState::combinedSession, keyCode::shift));
    EXPECT_FALSE(input.keyState(EventSourceState::hidSystem, keyCode::shift));
}

TEST_F(FidelityTest, HotKeysMatchChordsOnKeysWithTheirOwnFlagsAndMayTakeTheKeyUp) {
    int pressed = 0;
    ASSERT_TRUE(input.registerHotKey(keyCode::f5, eventFlags::command, [&] { ++pressed; }));
    desktop.userPressKey(keyCode::f5, eventFlags::command);
    settle();
    EXPECT_EQ(pressed, 1);
    auto ups = [&] {
        int count = 0;
        for (const auto& e : notes.receivedEvents()) count += e.type == EventType::keyUp && e.keyCode == keyCode::f5;
        return count;
    };
    EXPECT_EQ(ups(), 1);
    input.setHotKeysTakeKeyUp(true);
    desktop.userPressKey(keyCode::f5, eventFlags::command);
    settle();
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(ups(), 1);
}

TEST_F(FidelityTest, ASourcesSuppressionKeepsTheUsersKeysOutAroundASyntheticChord) {
    input.setSuppressesLocalEvents(true);
    auto source = input.createEventSource(EventSourceState::combinedSession);
    ASSERT_TRUE(source);
    source->localEventsSuppressionInterval = 0.1;
    source->localEventsFilterDuringSuppression = 5; // mouse and system events pass, keys do not
    auto key = input.createKeyboardEvent(&*source, keyCode::rightArrow, true);
    input.post(EventTapLocation::session, *key);
    desktop.userType(QStringLiteral("x"));
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("Dear Ann"));
    clock.advance(100ms);
    desktop.userType(QStringLiteral("y"));
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("Dear Anny"));
}

// MARK: Call log

TEST_F(FidelityTest, TheCallLogTellsWhoAskedWhatFromWhichThread) {
    auto& secret = notes.addSecureField(QStringLiteral("hunter2"));
    access.clearCalls();
    read(field.handle(), ax::value);
    std::thread worker([&] { access.copyAttributeValue(secret.handle(), QString::fromLatin1(ax::role)); });
    worker.join();
    desktop.setAccessibilityGranted(false);
    readError(field.handle(), ax::selectedTextRange);

    const auto calls = access.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].element, field.handle());
    EXPECT_EQ(calls[0].pid, notes.pid());
    EXPECT_EQ(calls[0].attributes, QStringList{QString::fromLatin1(ax::value)});
    EXPECT_TRUE(calls[0].onDesktopThread);
    EXPECT_EQ(calls[0].result, AXError::success);
    EXPECT_EQ(calls[1].element, secret.handle());
    EXPECT_FALSE(calls[1].onDesktopThread);
    EXPECT_NE(calls[1].thread, calls[0].thread);
    EXPECT_EQ(calls[2].result, AXError::apiDisabled);
    // No call read the secure field's value.
    for (const auto& call : calls) {
        EXPECT_FALSE(call.element == secret.handle() && call.attributes.contains(QString::fromLatin1(ax::value)));
    }
}

// MARK: Hung and busy hosts

TEST_F(FidelityTest, HungHostsIgnoreKeysAndBusyHostsAnswerAfterTheirReaction) {
    notes.setHung(true);
    desktop.userType(QStringLiteral("x"));
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("Dear Ann"));
    notes.setHung(false);

    clock.setAutoAdvance(true);
    notes.setPasteDelay(300ms);
    notes.setAnswersBetweenReactions(true);
    hostCopies(QStringLiteral("!"));
    field.setSelection({8, 0});
    desktop.userPressKey(keyCode::v, eventFlags::command);
    settle(); // the key arrives; the paste takes 300 ms
    const auto before = clock.uptime();
    EXPECT_EQ(read(field.handle(), ax::value).toString(), QStringLiteral("Dear Ann!"));
    EXPECT_EQ(clock.uptime() - before, 300ms);
}

TEST_F(FidelityTest, OpeningAnApplicationCompletesWithItsPid) {
    std::vector<std::pair<std::optional<std::int32_t>, bool>> results;
    auto note = [&](std::optional<std::int32_t> pid, std::optional<QString> error) {
        results.emplace_back(pid, error.has_value());
    };
    notes.setActivationDelay(40ms);
    workspace.openApplication(notes.spec().bundlePath, note);
    settle();
    EXPECT_TRUE(results.empty()); // not before it is active
    clock.advance(40ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(std::optional<std::int32_t>(notes.pid()), false));
    EXPECT_EQ(desktop.frontmost(), &notes);

    workspace.installApplication(QStringLiteral("com.example.sheets"), QStringLiteral("/Applications/Sheets.app"));
    workspace.openApplication(QStringLiteral("/Applications/Sheets.app"), note);
    settle();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].first);
    EXPECT_EQ(desktop.host(*results[1].first)->bundleIdentifier(), QStringLiteral("com.example.sheets"));

    workspace.openApplication(QStringLiteral("/Applications/Missing.app"), note);
    settle();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2], std::make_pair(std::optional<std::int32_t>(), true));
}

// MARK: Focus and trust

TEST_F(FidelityTest, FocusOnNothingIsAnnouncedAndReadsAsNoValue) {
    QStringList heard;
    auto observer = access.createObserver(notes.pid(), [&](const AXElement&, const QString& name, const AXDictionary&) {
        heard.push_back(name);
    });
    ASSERT_TRUE(observer.ok());
    ASSERT_EQ(observer.value->addNotification(access.applicationElement(notes.pid()),
                                              QString::fromLatin1(ax::focusedUIElementChanged)),
              AXError::success);
    notes.setFocusedElement(nullptr);
    settle();
    EXPECT_EQ(heard, QStringList{QString::fromLatin1(ax::focusedUIElementChanged)});
    EXPECT_EQ(readError(access.applicationElement(notes.pid()), ax::focusedUIElement), AXError::noValue);
    EXPECT_EQ(readError(access.systemWideElement(), ax::focusedUIElement), AXError::noValue);
}

TEST_F(FidelityTest, RevokingAccessibilityIsAnnouncedAndDoomedTapsBlockInputThenAreDisabled) {
    QStringList announced;
    workspace.addDistributedObserver(QString::fromLatin1(distributedNotification::accessibilityApi),
                                     [&](const QString& name, const QVariantMap&) { announced.append(name); });
    std::vector<EventType> seen;
    const auto id = input.createTap(EventTapLocation::hid, TapPlacement::headInsert, TapOption::defaultTap,
                                    keyEventsMask, [&](EventType type, const InputEvent& event) -> std::optional<InputEvent> {
                                        seen.push_back(type);
                                        return event;
                                    });
    ASSERT_TRUE(id);
    input.setRevokedTapsBlock(20s);
    desktop.setAccessibilityGranted(false);
    settle();
    EXPECT_EQ(announced, QStringList{QString::fromLatin1(distributedNotification::accessibilityApi)});

    desktop.userType(QStringLiteral("x"));
    settle();
    EXPECT_TRUE(input.isTapEnabled(*id)); // keeps its port, enabled
    EXPECT_TRUE(seen.empty());            // sees nothing
    EXPECT_EQ(field.text(), QStringLiteral("Dear Ann")); // and nothing gets through

    clock.advance(20s);
    EXPECT_FALSE(input.isTapEnabled(*id));
    EXPECT_EQ(seen, std::vector<EventType>{EventType::tapDisabledByUserInput});
    desktop.userType(QStringLiteral("y"));
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("Dear Anny"));

    desktop.setAccessibilityGranted(true);
    settle();
    EXPECT_EQ(announced.size(), 2);
}

TEST_F(FidelityTest, SecureInputOfABackgroundProcessHidesKeysFromTaps) {
    int keys = 0;
    ASSERT_TRUE(input.createTap(EventTapLocation::session, TapPlacement::headInsert, TapOption::listenOnly,
                                keyEventsMask, [&](EventType, const InputEvent& event) -> std::optional<InputEvent> {
                                    ++keys;
                                    return event;
                                }));
    input.setBackgroundSecureInput(4242);
    EXPECT_EQ(input.secureInputPid(), 4242);
    desktop.userType(QStringLiteral("z"));
    settle();
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(field.text(), QStringLiteral("Dear Annz"));
    input.setBackgroundSecureInput(std::nullopt);
    EXPECT_EQ(input.secureInputPid(), std::nullopt);
}

} // namespace
} // namespace vesk::platform::sim::test
