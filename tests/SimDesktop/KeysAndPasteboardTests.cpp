#include "DesktopFixture.h"

namespace vesk::platform::sim::test {
namespace {

class KeysTest : public DesktopTest {
protected:
    HostApp& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));

    PasteboardItem item(std::initializer_list<std::pair<const char*, QByteArray>> reps) {
        PasteboardItem result;
        for (const auto& [type, data] : reps) result.setData(type, data);
        return result;
    }
};

TEST_F(KeysTest, CommandVInsertsThePastedTextAtTheSelectionAfterThePasteDelay) {
    auto& field = notes.addTextField(QStringLiteral("abcd"));
    desktop.focus(field);
    field.setSelection({2, 0});
    notes.setPasteDelay(40ms);
    board.publish({item({{pasteboardType::string, "XY"}})});

    press(keyCode::v, eventFlags::command);
    clock.advance(39ms);
    EXPECT_EQ(field.text(), QStringLiteral("abcd"));
    clock.advance(1ms);
    EXPECT_EQ(field.text(), QStringLiteral("abXYcd"));
    EXPECT_EQ(field.selection(), (AXRange{4, 0}));

    // Over a selection, the paste replaces it.
    field.setSelection({0, 2});
    press(keyCode::v, eventFlags::command);
    clock.advance(40ms);
    EXPECT_EQ(field.text(), QStringLiteral("XYXYcd"));
}

TEST_F(KeysTest, EachFieldPastesItsPreferredFlavour) {
    RichText bold = RichText::plain(QStringLiteral("bold"));
    for (auto& style : bold.styles) style.bold = true;
    board.publish({item({{pasteboardType::string, "plain"},
                         {pasteboardType::html, "<b>markup</b>"},
                         {pasteboardType::rtf, rtfFromRichText(bold)}})});
    auto& field = notes.addTextField();
    auto& area = notes.addTextArea();
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& editable = chrome.addWebArea(QUrl(QStringLiteral("https://example.com"))).addContentEditable();

    for (FieldElement* target : {static_cast<FieldElement*>(&field), static_cast<FieldElement*>(&area),
                                 static_cast<FieldElement*>(&editable)}) {
        desktop.focus(*target);
        press(keyCode::v, eventFlags::command);
        settle(); // keys reach whatever has the focus when they arrive
    }
    // Command-Shift-V pastes the plain text even into rich text.
    auto& second = notes.addTextArea();
    desktop.focus(second);
    press(keyCode::v, eventFlags::command | eventFlags::shift);
    settle();

    EXPECT_EQ(field.text(), QStringLiteral("plain"));
    EXPECT_EQ(area.text(), QStringLiteral("bold"));
    EXPECT_TRUE(area.richText().styles.front().bold);
    EXPECT_EQ(editable.text(), QStringLiteral("markup"));
    EXPECT_EQ(second.text(), QStringLiteral("plain"));
}

TEST_F(KeysTest, SelectAllThenCopyWritesTheFlavoursAfterTheirDelays) {
    auto& area = notes.addTextArea(QStringLiteral("Dear Ann"));
    desktop.focus(area);
    notes.setSelectAllDelay(50ms);
    notes.setCopyDelay(700ms); // later than the 0.6 s some callers wait
    const auto before = board.changeCount();

    press(keyCode::a, eventFlags::command);
    press(keyCode::c, eventFlags::command);
    clock.advance(50ms);
    EXPECT_EQ(area.selection(), (AXRange{0, 8}));
    clock.advance(699ms);
    EXPECT_EQ(board.changeCount(), before);
    clock.advance(1ms);
    // One host copy is one change of ownership.
    EXPECT_EQ(board.changeCount(), before + 1);
    const auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (QStringList{QString::fromLatin1(pasteboardType::rtf),
                                             QString::fromLatin1(pasteboardType::string),
                                             QString::fromLatin1(pasteboardType::utf16ExternalPlainText)}));
    EXPECT_EQ(board.string(), QStringLiteral("Dear Ann"));
    EXPECT_EQ(board.data(pasteboardType::utf16ExternalPlainText), utf16WithByteOrderMark(QStringLiteral("Dear Ann")));

    // An empty selection copies nothing.
    area.setSelection({3, 0});
    press(keyCode::c, eventFlags::command);
    clock.advance(1s);
    EXPECT_EQ(board.changeCount(), before + 1);
}

TEST_F(KeysTest, AHostWorksThroughItsKeysInOrder) {
    // A quick copy queued behind a slow select-all still copies everything.
    auto& field = notes.addTextField(QStringLiteral("all of it"));
    desktop.focus(field);
    field.setSelection({0, 3});
    notes.setSelectAllDelay(80ms);
    notes.setCopyDelay(10ms);
    press(keyCode::a, eventFlags::command);
    press(keyCode::c, eventFlags::command);
    clock.advance(85ms);
    EXPECT_EQ(board.string(), std::nullopt);
    clock.advance(5ms);
    EXPECT_EQ(board.string(), QStringLiteral("all of it"));
}

TEST_F(KeysTest, EditingKeysAndTyping) {
    auto& area = notes.addTextArea(QStringLiteral("ab😀cd"));
    desktop.focus(area);
    struct Step {
        std::uint16_t key;
        std::uint64_t flags;
        QString typed;
        AXRange selectionBefore;
        QString expected;
        AXRange selectionAfter;
    };
    const Step steps[] = {
        {keyCode::deleteBackward, 0, {}, {4, 0}, QStringLiteral("abcd"), {2, 0}}, // a whole emoji
        {keyCode::deleteForward, 0, {}, {0, 0}, QStringLiteral("bcd"), {0, 0}},
        {keyCode::deleteBackward, 0, {}, {0, 2}, QStringLiteral("d"), {0, 0}},
        {keyCode::returnKey, 0, {}, {1, 0}, QStringLiteral("d\n"), {2, 0}},
        {keyCode::rightArrow, 0, {}, {0, 1}, QStringLiteral("d\n"), {1, 0}},
        {keyCode::rightArrow, 0, {}, {1, 0}, QStringLiteral("d\n"), {2, 0}},
        {keyCode::v, eventFlags::shift, {}, {2, 0}, QStringLiteral("d\nV"), {3, 0}},
        {0, 0, QStringLiteral("é"), {3, 0}, QStringLiteral("d\nVé"), {4, 0}},
    };
    for (const auto& step : steps) {
        area.setSelection(step.selectionBefore);
        const auto source = input.createEventSource(EventSourceState::combinedSession);
        auto event = input.createKeyboardEvent(&*source, step.key, true);
        event->flags = step.flags;
        event->unicodeText = step.typed;
        input.post(EventTapLocation::session, *event);
        settle();
        EXPECT_EQ(area.text(), step.expected) << step.key;
        EXPECT_EQ(area.selection(), step.selectionAfter) << step.key;
    }

    // A single-line field takes Return without a newline.
    auto& field = notes.addTextField(QStringLiteral("one line"));
    desktop.focus(field);
    desktop.userPressKey(keyCode::returnKey);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("one line"));
}

TEST_F(KeysTest, ShortcutsFollowTheKeyboardLayout) {
    const auto dvorak = KeyboardLayout::dvorak();
    EXPECT_EQ(dvorak.keyCodeFor(QStringLiteral("v"), eventFlags::command), 47);
    EXPECT_EQ(KeyboardLayout::usQwerty().keyCodeFor(QStringLiteral("v"), eventFlags::command), 9);
    EXPECT_EQ(KeyboardLayout::dvorakQwertyCommand().keyCodeFor(QStringLiteral("v"), eventFlags::command), 9);
    EXPECT_EQ(KeyboardLayout::dvorakQwertyCommand().keyCodeFor(QStringLiteral("v")), 47);
    EXPECT_EQ(KeyboardLayout::frenchAzerty().keyCodeFor(QStringLiteral("a"), eventFlags::command), 12);
    EXPECT_EQ(dvorak.translate(9, eventFlags::shift), QStringLiteral("K"));

    int layoutChanges = 0;
    input.addKeyboardLayoutObserver([&] { ++layoutChanges; });
    input.setKeyboardLayout(dvorak);
    settle();
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_EQ(input.currentKeyboardLayoutId(), QStringLiteral("com.apple.keylayout.Dvorak"));

    auto& field = notes.addTextField();
    desktop.focus(field);
    board.publish({item({{pasteboardType::string, "pasted"}})});
    press(9, eventFlags::command); // the QWERTY position of V types K here: no paste
    settle();
    EXPECT_EQ(field.text(), QString());
    press(47, eventFlags::command);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("pasted"));
}

TEST_F(KeysTest, PostingReportsNothingOnlyTheHostReactionTells) {
    auto& field = notes.addTextField();
    desktop.focus(field);
    board.publish({item({{pasteboardType::string, "x"}})});

    // A host that does not hear the annotated session location.
    auto spec = HostSpec::nativeApp(QStringLiteral("com.example.deaf"));
    spec.heardLocations = {EventTapLocation::hid, EventTapLocation::session};
    auto& deaf = desktop.launch(spec);
    auto& deafField = deaf.addTextField();
    desktop.focus(deafField);
    press(keyCode::v, eventFlags::command, EventTapLocation::annotatedSession);
    settle();
    EXPECT_EQ(deafField.text(), QString());
    EXPECT_EQ(deaf.receivedEvents().size(), 2u); // it received them and did nothing
    press(keyCode::v, eventFlags::command, EventTapLocation::session);
    settle();
    EXPECT_EQ(deafField.text(), QStringLiteral("x"));

    // Without the right to post, events vanish silently.
    desktop.setPostingAllowed(false);
    EXPECT_FALSE(input.preflightPostEventAccess());
    press(keyCode::v, eventFlags::command, EventTapLocation::session);
    settle();
    EXPECT_EQ(deafField.text(), QStringLiteral("x"));
    EXPECT_EQ(input.postedEvents().size(), 6u);

    // A post to a process reaches it even when it is not in front.
    desktop.setPostingAllowed(true);
    auto down = input.createKeyboardEvent(nullptr, keyCode::v, true);
    down->flags = eventFlags::command;
    input.postToPid(notes.pid(), *down);
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("x"));
    EXPECT_EQ(deafField.text(), QStringLiteral("x"));
}

// MARK: Pasteboard

TEST_F(KeysTest, PasteboardCountsOwnershipChangesNotWrites) {
    const auto start = board.changeCount();
    EXPECT_EQ(board.clearContents(), start + 1);
    EXPECT_TRUE(board.setString(QStringLiteral("one")));
    EXPECT_TRUE(board.setData(QByteArray(), QStringLiteral("org.nspasteboard.TransientType")));
    EXPECT_EQ(board.changeCount(), start + 1);
    const auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (QStringList{QString::fromLatin1(pasteboardType::string),
                                             QStringLiteral("org.nspasteboard.TransientType")}));
    EXPECT_EQ(board.name(), QStringLiteral("Apple CFPasteboard general"));

    board.clearContents();
    EXPECT_TRUE(board.writeItems({item({{pasteboardType::string, "a"}}), item({{pasteboardType::string, "b"}})}));
    EXPECT_EQ(board.items().size(), 2u);
    EXPECT_EQ(board.string(), QStringLiteral("a"));
    EXPECT_EQ(board.changeCount(), start + 2);

    board.setWritesFail(true);
    board.clearContents();
    EXPECT_FALSE(board.writeItems({item({{pasteboardType::string, "c"}})}));
    EXPECT_TRUE(board.items().empty());
}

TEST_F(KeysTest, PasteboardDerivesUTF16BesideRTFAndCanHideDeclaredData) {
    const auto rtf = rtfFromRichText(RichText::plain(QStringLiteral("Grüße 😀")));
    board.clearContents();
    board.writeItems({item({{pasteboardType::rtf, rtf}, {"dev.tarnel.vesk.voice-note", QByteArray()}})});
    auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    const auto utf16 = items[0].data(pasteboardType::utf16ExternalPlainText);
    ASSERT_TRUE(utf16);
    EXPECT_TRUE(utf16->startsWith("\xFF\xFE"));
    EXPECT_EQ(*utf16, utf16WithByteOrderMark(QStringLiteral("Grüße 😀")));
    EXPECT_EQ(items[0].representations.size(), 3u);

    // Only one, and none when the writer gave its own.
    board.clearContents();
    board.writeItems({item({{pasteboardType::rtf, rtf}, {pasteboardType::utf16ExternalPlainText, "mine"}})});
    EXPECT_EQ(board.items()[0].representations.size(), 2u);
    board.setDerivesUTF16FromRTF(false);
    board.clearContents();
    board.writeItems({item({{pasteboardType::rtf, rtf}})});
    EXPECT_EQ(board.items()[0].representations.size(), 1u);

    // A declared type whose data cannot be read.
    board.setUnreadableTypes({QString::fromLatin1(pasteboardType::rtf)});
    items = board.items();
    ASSERT_EQ(items[0].representations.size(), 1u);
    EXPECT_EQ(items[0].types(), QStringList{QString::fromLatin1(pasteboardType::rtf)});
    EXPECT_EQ(items[0].representations[0].data, std::nullopt);
    EXPECT_EQ(board.data(pasteboardType::rtf), std::nullopt);
}

// MARK: Text model conversions

TEST(FieldModelTest, RtfRoundTripKeepsTextAndStyles) {
    RichText rich = RichText::plain(QStringLiteral("Plain {braces} \\ and\nbold é 😀 italic\ttab"));
    for (int i = 21; i < 25; ++i) rich.styles[std::size_t(i)].bold = true;
    for (int i = 31; i < 37; ++i) rich.styles[std::size_t(i)].italic = true;
    rich.styles[0].foreground = AXColor{1, 0, 0, 1};
    rich.styles[1].fontSize = 18;
    const auto back = richTextFromRtf(rtfFromRichText(rich));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, rich.text);
    EXPECT_EQ(back->styles, rich.styles);
    EXPECT_FALSE(richTextFromRtf("not rtf"));
    // What other writers produce: \par, hex escapes, skipped destinations.
    EXPECT_EQ(richTextFromRtf("{\\rtf1{\\*\\generator x;}{\\info{\\title t}}caf\\'e9\\par \\b Z\\b0 !}")->text,
              QStringLiteral("café\nZ!"));
}

TEST(FieldModelTest, HtmlBecomesPlainText) {
    EXPECT_EQ(plainTextFromHtml(QStringLiteral("<meta charset=\"utf-8\"><head><style>p{}</style></head>"
                                               "<p>One &amp; <b>two</b></p><div>three&nbsp;&#x1F600;</div>")),
              QStringLiteral("One & two\nthree\u00A0😀"));
    EXPECT_EQ(plainTextFromHtml(htmlFromRichText(RichText::plain(QStringLiteral("a < b\nc")))),
              QStringLiteral("a < b\nc"));
}

TEST(FieldModelTest, AttributedRunsFollowStyles) {
    FieldModel model(QStringLiteral("abcd"));
    RichText bold = RichText::plain(QStringLiteral("XY"));
    for (auto& s : bold.styles) s.bold = true;
    model.replace(AXRange{1, 2}, bold);
    EXPECT_EQ(model.text(), QStringLiteral("aXYd"));
    EXPECT_EQ(model.selection(), (AXRange{3, 0}));
    const auto attributed = model.attributed({0, 4});
    ASSERT_EQ(attributed.runs.size(), 3u);
    EXPECT_EQ(attributed.runs[1].range, (AXRange{1, 2}));
    const AXValue attributes(attributed.runs[1].attributes);
    EXPECT_EQ(attributes.find(ax::font)->find(ax::fontBold)->toBool(), true);
    EXPECT_EQ(attributes.find(ax::font)->find(ax::fontName)->toString(), QStringLiteral("Helvetica-Bold"));
    // Typing after bold text continues in bold.
    model.replace(model.selection(), QStringLiteral("Z"));
    EXPECT_TRUE(model.rich().styles[3].bold);
}

} // namespace
} // namespace vesk::platform::sim::test
