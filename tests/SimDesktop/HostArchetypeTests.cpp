#include "DesktopFixture.h"

#include "Platform/Sim/HostsEditors.h"

namespace vesk::platform::sim::test {
namespace {

class HostArchetypeTest : public DesktopTest {
protected:
    QString readString(const AXElement& element, const char* attribute) {
        return read(element, attribute).toString().value_or(QStringLiteral("<not text>"));
    }

    std::optional<QString> customEntry(const QString& key) {
        const auto data = board.data(QString::fromLatin1(chromiumWebCustomDataType));
        const auto entries = data ? ChromiumWebCustomData::decode(*data) : std::nullopt;
        if (!entries || !entries->contains(key)) return std::nullopt;
        return entries->at(key);
    }
};

TEST_F(HostArchetypeTest, CodeEditorHidesItsSelectionButCountsItInTheStatusBar) {
    auto& code = desktop.launch(HostSpec::vsCode());
    EXPECT_EQ(code.bundleIdentifier(), QStringLiteral("com.microsoft.VSCode"));
    auto& editor = CodeEditor::addEditorWindow(code, QStringLiteral("main.ts"),
                                               QStringLiteral("let a = 1;\nlet b = 2;\n"), QStringLiteral("typescript"));
    desktop.focus(editor);
    const auto h = editor.handle();
    EXPECT_EQ(readString(h, ax::value), QStringLiteral("let a = 1;\nlet b = 2;\n"));
    EXPECT_EQ(readError(h, ax::selectedTextRange), AXError::attributeUnsupported);
    EXPECT_EQ(readError(h, ax::selectedText), AXError::attributeUnsupported);

    struct Case {
        AXRange selection;
        QString status;
    };
    const Case cases[] = {
        {{0, 0}, QStringLiteral("Ln 1, Col 1")},
        {{4, 5}, QStringLiteral("Ln 1, Col 10 (5 selected)")},
        {{11, 10}, QStringLiteral("Ln 2, Col 11 (10 selected)")},
        {{0, 22}, QStringLiteral("Ln 3, Col 1 (22 selected)")},
    };
    for (const auto& c : cases) {
        editor.setSelection(c.selection);
        EXPECT_EQ(readString(editor.statusLabel()->handle(), ax::value), c.status);
    }

    // A copy of a selection, and of the caret's line when nothing is selected.
    struct Copy {
        AXRange selection;
        QString text;
        const char* metadata;
    };
    const Copy copies[] = {
        {{4, 5}, QStringLiteral("a = 1"),
         R"({"version":1,"isFromEmptySelection":false,"multicursorText":null,"mode":"typescript"})"},
        {{13, 0}, QStringLiteral("let b = 2;\n"),
         R"({"version":1,"isFromEmptySelection":true,"multicursorText":null,"mode":"typescript"})"},
    };
    for (const auto& c : copies) {
        editor.setSelection(c.selection);
        press(keyCode::c, eventFlags::command);
        settle();
        EXPECT_EQ(board.string(), c.text);
        EXPECT_EQ(customEntry(QStringLiteral("vscode-editor-data")), QString::fromLatin1(c.metadata));
    }
}

TEST_F(HostArchetypeTest, BlockPageHasTheFocusWhileEachBlockHoldsItsOwnValue) {
    auto& notion = desktop.launch(HostSpec::notion());
    EXPECT_EQ(notion.bundleIdentifier(), QStringLiteral("notion.id"));
    auto& page = notion.add<BlockPage>(QStringList{QStringLiteral("Title"), QStringLiteral("First block"),
                                                   QStringLiteral("Second block")});
    desktop.focus(page);
    const auto h = page.handle();
    EXPECT_EQ(readString(h, ax::role), QString::fromLatin1(ax::roleWebArea));
    EXPECT_EQ(readString(h, ax::value), QStringLiteral("Title\nFirst block\nSecond block"));

    auto blocks = page.blockElements();
    ASSERT_EQ(blocks.size(), 3u);
    const auto second = blocks[1]->handle();
    EXPECT_EQ(readString(second, ax::role), QString::fromLatin1(ax::roleTextArea));
    EXPECT_EQ(readString(second, ax::value), QStringLiteral("First block"));

    // A page selection inside one block is that block's own selection too.
    page.setSelection({12, 5});
    EXPECT_EQ(read(h, ax::selectedTextRange), AXValue(AXRange{12, 5}));
    EXPECT_EQ(read(second, ax::selectedTextRange), AXValue(AXRange{6, 5}));
    EXPECT_EQ(readString(second, ax::selectedText), QStringLiteral("block"));
    EXPECT_EQ(readError(blocks[2]->handle(), ax::selectedTextRange), AXError::noValue);

    // Return starts a block; the existing blocks keep their elements.
    page.setSelection({17, 0});
    desktop.userPressKey(keyCode::returnKey);
    desktop.userType(QStringLiteral("New"));
    settle();
    EXPECT_EQ(page.blocks(), (QStringList{QStringLiteral("Title"), QStringLiteral("First block"), QStringLiteral("New"),
                                          QStringLiteral("Second block")}));
    ASSERT_EQ(page.blockElements().size(), 4u);
    EXPECT_EQ(page.blockElements()[1]->handle(), second);
    EXPECT_EQ(readString(page.blockElements()[2]->handle(), ax::value), QStringLiteral("New"));
}

TEST_F(HostArchetypeTest, TerminalWithSecureKeyboardEntryHoldsSecureInputWhileFrontmost) {
    auto& terminal = desktop.launch<TerminalHost>(HostSpec::terminal());
    auto& view = terminal.addTerminal();
    auto& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes")));
    auto& note = notes.addTextField();
    int tapped = 0;
    ASSERT_TRUE(input.createTap(EventTapLocation::hid, TapPlacement::headInsert, TapOption::listenOnly, keyEventsMask,
                                [&](EventType, const InputEvent& event) -> std::optional<InputEvent> {
                                    ++tapped;
                                    return event;
                                }));
    struct Case {
        bool secureEntry;
        HostElement* focused;
        std::optional<std::int32_t> holder;
        bool tapsSeeKeys;
    };
    const Case cases[] = {
        {false, &view, std::nullopt, true},
        {true, &view, terminal.pid(), false},
        {true, &note, std::nullopt, true}, // only while the terminal is in front
    };
    for (const auto& c : cases) {
        terminal.setSecureKeyboardEntry(c.secureEntry);
        desktop.focus(*c.focused);
        EXPECT_EQ(input.secureInputPid(), c.holder);
        tapped = 0;
        desktop.userType(QStringLiteral("x"));
        settle();
        EXPECT_EQ(tapped > 0, c.tapsSeeKeys);
    }

    // Input goes to the command line at the end, wherever the selection is.
    terminal.setSecureKeyboardEntry(false);
    desktop.focus(view);
    view.setSelection({0, 0});
    desktop.userType(QStringLiteral("ls\n"));
    settle();
    EXPECT_EQ(view.commands(), (std::vector<QString>{QStringLiteral("xxls")}));
    EXPECT_EQ(view.text(), QStringLiteral("~ % xxls\n~ % "));
    EXPECT_EQ(access.isAttributeSettable(view.handle(), QString::fromLatin1(ax::value)).value, false);
}

TEST_F(HostArchetypeTest, ElectronTreeStaysSparseUntilManualAccessibilityIsSet) {
    auto& slack = desktop.launch<ElectronHost>(HostSpec::slack());
    auto& field = slack.addTextArea(QStringLiteral("draft"));
    desktop.focus(field);
    slack.setTreeBuildDelay(300ms);
    const auto app = access.applicationElement(slack.pid());
    const auto manual = QString::fromLatin1(ax::manualAccessibility);

    struct Step {
        Duration after;
        bool windows;
    };
    EXPECT_EQ(read(app, ax::manualAccessibility), AXValue(false));
    EXPECT_EQ(read(app, ax::windows), AXValue(AXArray{}));
    EXPECT_EQ(readError(app, ax::focusedUIElement), AXError::noValue);
    EXPECT_EQ(access.isAttributeSettable(app, manual).value, true);
    EXPECT_EQ(access.setAttributeValue(app, manual, AXValue(1)), AXError::illegalArgument);
    EXPECT_EQ(access.setAttributeValue(app, manual, AXValue(true)), AXError::success);
    EXPECT_EQ(read(app, ax::manualAccessibility), AXValue(true));
    for (const auto& step : {Step{0ms, false}, Step{299ms, false}, Step{1ms, true}}) {
        clock.advance(step.after);
        EXPECT_EQ(!read(app, ax::windows).get<AXArray>()->empty(), step.windows);
    }
    EXPECT_EQ(read(app, ax::focusedUIElement), AXValue(field.handle()));
}

// MARK: The pid and paste gaps

TEST_F(HostArchetypeTest, TapsOfAnExitedProcessDoNotPassToAReusedPid) {
    auto& first = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.first")));
    const auto pid = first.pid();
    int heard = 0;
    const auto tap = input.createTapForPid(pid, TapPlacement::tailAppend, TapOption::listenOnly, keyEventsMask,
                                           [&](EventType, const InputEvent& event) -> std::optional<InputEvent> {
                                               ++heard;
                                               return event;
                                           });
    ASSERT_TRUE(tap);
    desktop.quit(first);
    EXPECT_FALSE(input.isTapEnabled(*tap));

    auto spec = HostSpec::nativeApp(QStringLiteral("com.example.second"));
    spec.pid = pid;
    auto& second = desktop.launch(spec);
    desktop.focus(second.addTextField());
    desktop.userType(QStringLiteral("k"));
    settle();
    EXPECT_EQ(heard, 0);
}

TEST_F(HostArchetypeTest, FieldsPasteTheirPreferredFlavourAsText) {
    auto& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes")));
    PasteboardItem html;
    html.setData(pasteboardType::string, "plain form");
    html.setData(pasteboardType::html, "<p>markup &amp; form</p>");
    struct Case {
        FieldElement* field;
        QString expected;
    };
    const Case cases[] = {
        {&notes.addTextField(), QStringLiteral("plain form")},
        {&notes.addTextArea(), QStringLiteral("markup & form")},
    };
    for (const auto& c : cases) {
        board.publish({html});
        desktop.focus(*c.field);
        press(keyCode::v, eventFlags::command);
        settle();
        EXPECT_EQ(c.field->text(), c.expected);
    }
}

} // namespace
} // namespace vesk::platform::sim::test
