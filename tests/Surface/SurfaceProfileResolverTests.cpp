#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using K = EditableSurfaceKind;
using B = SurfaceBundle;
using R = FieldRichness;
using A = SurfaceAdapter;

SurfaceSignals app(const QString& bundleID) {
    return SurfaceSignals{.bundleID = bundleID};
}

SurfaceSignals browser(const QString& bundleID, std::optional<QString> host, std::optional<QString> path = {},
                       std::optional<QString> title = {}) {
    auto s = app(bundleID);
    s.docURLHost = std::move(host);
    s.docURLPath = std::move(path);
    s.windowTitle = std::move(title);
    return s;
}

HostFieldSignature field(const QString& bundleID, const QString& role, std::optional<QString> title = {},
                         std::optional<QString> description = {}, std::optional<QString> identifier = {}) {
    HostFieldSignature signature;
    signature.appBundleID = bundleID;
    signature.role = role;
    signature.title = std::move(title);
    signature.descriptionText = std::move(description);
    signature.identifier = std::move(identifier);
    return signature;
}

SurfaceSignals withField(SurfaceSignals s, HostFieldSignature signature, std::optional<QString> value = {}) {
    s.fieldSignature = std::move(signature);
    s.editableValue = std::move(value);
    return s;
}

struct Expected {
    K kind;
    B bundle;
    R richness;
    bool plain;
    bool rich;
    std::vector<A> adapters;
};

void expectProfile(const SurfaceProfile& p, const Expected& e, const std::string& label) {
    EXPECT_EQ(rawValue(p.surfaceKind).toStdString(), rawValue(e.kind).toStdString()) << label;
    EXPECT_EQ(rawValue(p.surfaceBundle).toStdString(), rawValue(e.bundle).toStdString()) << label;
    EXPECT_EQ(rawValue(p.expectedRichness).toStdString(), rawValue(e.richness).toStdString()) << label;
    EXPECT_EQ(p.wholeFieldPlainAllowed, e.plain) << label;
    EXPECT_EQ(p.wholeFieldRichAllowed, e.rich) << label;
    EXPECT_EQ(p.adapters, e.adapters) << label;
}

} // namespace

TEST(SurfaceProfileResolver, DecisionListForApplications) {
    struct Case {
        const char* bundleID;
        Expected expected;
    };
    const std::vector<Case> cases{
        {"com.apple.Terminal", {K::terminal, B::terminal, R::plainOnly, false, false, {}}},
        {"com.googlecode.iterm2", {K::terminal, B::terminal, R::plainOnly, false, false, {}}},
        // "term" anywhere marks a terminal, even inside a longer word.
        {"com.example.determination", {K::terminal, B::terminal, R::plainOnly, false, false, {}}},
        {"com.tinyspeck.slackmacgap", {K::slackComposer, B::richChat, R::richDetected, false, true, {A::slackTexty}}},
        {"net.whatsapp.WhatsApp", {K::whatsAppComposer, B::richChat, R::unknown, false, false, {A::whatsAppMarkup}}},
        {"com.hnc.Discord", {K::discordComposer, B::richChat, R::unknown, false, false, {A::discordMarkdown}}},
        {"com.openai.codex", {K::codexComposer, B::richChat, R::richDetected, false, true, {}}},
        {"com.anthropic.claudefordesktop",
         {K::claudeComposer, B::richChat, R::richDetected, false, true, {A::claudeProseMirror}}},
        {"com.apple.mail", {K::appleMailComposer, B::nativeRich, R::richDetected, true, true, {}}},
        {"com.microsoft.Word", {K::wordDocument, B::nativeRich, R::richDetected, true, true, {}}},
        {"com.microsoft.teams2", {K::generic, B::richChat, R::richDetected, false, false, {}}},
        {"ru.keepcoder.Telegram", {K::generic, B::richChat, R::richDetected, false, false, {}}},
        {"notion.id", {K::notionPageEditor, B::blockDocument, R::richDetected, false, true, {A::notionMarkdown}}},
        {"md.obsidian", {K::obsidianMarkdownEditor, B::browserPlain, R::plainOnly, true, false, {}}},
        {"com.barebones.bbedit", {K::plainTextDocument, B::browserPlain, R::plainOnly, true, false, {}}},
        {"com.sublimetext.4", {K::opaqueTextEditor, B::deferred, R::unknown, false, false, {}}},
        {"com.sublimetext.3", {K::generic, B::deferred, R::unknown, false, false, {}}},
        {"dev.zed.Zed", {K::opaqueTextEditor, B::deferred, R::unknown, false, false, {}}},
        {"com.apple.TextEdit", {K::generic, B::nativeRich, R::richDetected, true, true, {}}},
        {"com.exafunction.windsurf", {K::generic, B::codeEditor, R::plainOnly, false, false, {}}},
        {"com.jetbrains.intellij", {K::generic, B::deferred, R::unknown, false, false, {}}},
        {"com.microsoft.Excel", {K::generic, B::deferred, R::unknown, false, false, {}}},
        {"com.figma.Desktop", {K::generic, B::browserPlain, R::unknown, false, true, {}}},
        {"com.example.notes", {K::generic, B::browserPlain, R::unknown, true, false, {}}},
    };
    for (const auto& c : cases) expectProfile(SurfaceProfileResolver::resolve(app(c.bundleID)), c.expected, c.bundleID);

    const auto terminal = SurfaceProfileResolver::resolve(app("com.apple.Terminal"));
    EXPECT_TRUE(terminal.isTerminal);
    EXPECT_TRUE(SurfaceProfileResolver::resolve(app("com.tinyspeck.slackmacgap")).prefersNativeKeyForSelectionRelease);
    EXPECT_TRUE(SurfaceProfileResolver::resolve(app("com.apple.mail")).prefersHTMLClipboard);
    EXPECT_FALSE(SurfaceProfileResolver::resolve(app("com.microsoft.Word")).prefersHTMLClipboard);

    auto table = app("com.apple.Notes");
    table.hasTabularSelection = true;
    expectProfile(SurfaceProfileResolver::resolve(table), {K::generic, B::table, R::plainOnly, false, false, {}}, "notes table");
    // Mail is decided before the native-rich table rule.
    table.bundleID = "com.apple.mail";
    EXPECT_EQ(SurfaceProfileResolver::resolve(table).surfaceKind, K::appleMailComposer);
}

TEST(SurfaceProfileResolver, ObsidianSearchFieldIsPlainText) {
    auto s = withField(app("md.obsidian"), field("md.obsidian", "AXTextField", std::nullopt, "Search files"));
    EXPECT_EQ(SurfaceProfileResolver::resolve(s).surfaceKind, K::plainTextDocument);
    s.fieldSignature->descriptionText = "Editor";
    EXPECT_EQ(SurfaceProfileResolver::resolve(s).surfaceKind, K::obsidianMarkdownEditor);
    s.axSubrole = "AXSEARCHField";
    EXPECT_EQ(SurfaceProfileResolver::resolve(s).surfaceKind, K::plainTextDocument);
}

TEST(SurfaceProfileResolver, BrowserPages) {
    const QString chrome = "com.google.Chrome";
    const QString safari = "com.apple.Safari";
    const QString firefox = "org.mozilla.firefox";
    const QString arc = "company.thebrowser.Browser";
    struct Case {
        SurfaceSignals observed;
        Expected expected;
        const char* label;
    };
    const std::vector<Case> cases{
        {browser(arc, "app.slack.com"), {K::slackComposer, B::richChat, R::richDetected, false, false, {A::slackTexty}}, "arc slack"},
        {browser(safari, "acme.slack.com"), {K::slackComposer, B::richChat, R::richDetected, false, false, {}}, "safari slack"},
        {browser(chrome, "web.whatsapp.com"), {K::whatsAppComposer, B::richChat, R::unknown, false, false, {A::whatsAppMarkup}}, "whatsapp"},
        {browser(chrome, "ptb.discord.com"), {K::discordComposer, B::richChat, R::unknown, false, false, {A::discordMarkdown}}, "discord"},
        {browser(chrome, "teams.live.com"), {K::browserContentEditable, B::richChat, R::richDetected, false, false, {}}, "teams"},
        {browser(chrome, "mail.google.com"), {K::gmailComposer, B::richChat, R::richDetected, false, true, {}}, "gmail"},
        {browser(chrome, "docs.google.com", "/document/d/1"), {K::browserContentEditable, B::blockDocument, R::richDetected, false, false, {}}, "docs"},
        {browser(chrome, "DOCS.google.com", "/SpreadSheets/d/1"), {K::browserContentEditable, B::table, R::plainOnly, false, false, {}}, "sheets"},
        {browser(chrome, "www.notion.so"), {K::notionPageEditor, B::blockDocument, R::richDetected, false, true, {A::notionMarkdown}}, "notion"},
        {browser(chrome, std::nullopt, std::nullopt, "Budget - Google Sheets"), {K::browserContentEditable, B::table, R::plainOnly, false, false, {}}, "sheets title"},
        {browser(chrome, std::nullopt, std::nullopt, "Plan - Google Docs"), {K::browserContentEditable, B::blockDocument, R::richDetected, false, false, {}}, "docs title"},
        {browser(chrome, std::nullopt, std::nullopt, "My NOTION page"), {K::notionPageEditor, B::blockDocument, R::richDetected, false, true, {A::notionMarkdown}}, "notion title"},
        // A recognised host wins over the title.
        {browser(chrome, "docs.google.com", "/document", "Google Sheets"), {K::browserContentEditable, B::blockDocument, R::richDetected, false, false, {}}, "host over title"},
        {browser(chrome, "linear.app"), {K::browserContentEditable, B::deferred, R::unknown, false, false, {}}, "linear"},
        {browser(chrome, "acme.atlassian.net", "/wiki", "confluence"), {K::browserContentEditable, B::browserPlain, R::unknown, true, true, {}}, "title only confluence"},
        {browser(chrome, "example.com"), {K::browserContentEditable, B::browserPlain, R::unknown, true, true, {}}, "unknown page"},
        {browser(chrome, std::nullopt), {K::browserContentEditable, B::browserPlain, R::unknown, true, true, {}}, "no host"},
    };
    for (const auto& c : cases) {
        const auto p = SurfaceProfileResolver::resolve(c.observed);
        expectProfile(p, c.expected, c.label);
        EXPECT_TRUE(p.prefersHTMLClipboard) << c.label;
    }

    auto tabular = browser(chrome, "example.com");
    tabular.hasTabularSelection = true;
    expectProfile(SurfaceProfileResolver::resolve(tabular), {K::browserContentEditable, B::table, R::plainOnly, false, false, {}}, "tabular");

    auto search = browser(chrome, "mail.google.com");
    search.axRole = "AXSearchField";
    const auto form = SurfaceProfileResolver::resolve(search);
    expectProfile(form, {K::plainTextDocument, B::browserPlain, R::plainOnly, true, false, {}}, "form field");
    EXPECT_FALSE(form.prefersHTMLClipboard);

    // A signature of another application gives no role, host or path, but its
    // title still names the page.
    auto foreign = withField(browser(chrome, std::nullopt), field("com.other", "AXSearchField", "Roadmap - Google Docs"));
    foreign.fieldSignature->docURLHost = "mail.google.com";
    expectProfile(SurfaceProfileResolver::resolve(foreign), {K::browserContentEditable, B::blockDocument, R::richDetected, false, false, {}}, "foreign signature");
    auto own = withField(browser(chrome, std::nullopt), field(chrome, "AXTextArea"));
    own.fieldSignature->docURLHost = "mail.google.com";
    EXPECT_EQ(SurfaceProfileResolver::resolve(own).surfaceKind, K::gmailComposer);
}

TEST(SurfaceProfileResolver, GmailQuirksDependOnTheBrowser) {
    const auto chrome = SurfaceProfileResolver::resolve(browser("com.google.Chrome", "mail.google.com"));
    EXPECT_TRUE(chrome.listFragmentConsumesFollowingBreak);
    EXPECT_TRUE(chrome.requiresWholeNativeSourceForBlockEdits);
    EXPECT_TRUE(chrome.inlinePasteNeedsProtectedSpaceEnvelope);
    EXPECT_FALSE(chrome.authoredInlineWhitespaceMustNotCollapse || chrome.requiresNeutralWholeRichInsertionPoint ||
                 chrome.nativeAXValueOmitsListMarkers || chrome.nativeRichRangeSetterUsesAXValueCoordinates ||
                 chrome.prefersNativeKeyForSelectionRelease || chrome.partialAuthoredBlocksInheritHostStyle);

    const auto safari = SurfaceProfileResolver::resolve(browser("com.apple.Safari", "mail.google.com"));
    EXPECT_FALSE(safari.listFragmentConsumesFollowingBreak);
    EXPECT_TRUE(safari.requiresWholeNativeSourceForBlockEdits && safari.inlinePasteNeedsProtectedSpaceEnvelope &&
                safari.authoredInlineWhitespaceMustNotCollapse && safari.requiresNeutralWholeRichInsertionPoint &&
                safari.nativeAXValueOmitsListMarkers && safari.nativeRichRangeSetterUsesAXValueCoordinates &&
                safari.prefersNativeKeyForSelectionRelease && safari.partialAuthoredBlocksInheritHostStyle);

    auto firefox = SurfaceProfileResolver::resolve(browser("org.mozilla.firefox", "mail.google.com"));
    EXPECT_TRUE(firefox.prefersHTMLClipboard);
    firefox.prefersHTMLClipboard = false;
    EXPECT_EQ(firefox, SurfaceProfile(K::gmailComposer, B::richChat, R::richDetected, false, true, {}, false, false, false));
}

TEST(SurfaceProfileResolver, DeveloperSurfaces) {
    const QString cursor = "com.todesktop.230313mzl4w4u92";
    const QString vscode = "com.microsoft.VSCode";
    const QString threeLinesTwoIndented = "def f():\n    a = 1\n    return a";
    struct Case {
        SurfaceSignals observed;
        K expected;
        const char* label;
    };
    const std::vector<Case> cases{
        {withField(app(cursor), field(cursor, "AXTextArea", std::nullopt, "Chat")), K::cursorChatComposer, "chat description"},
        {withField(app(cursor), field(cursor, "AXTextArea", "monaco", "chat")), K::cursorMonacoEditor, "editor wins"},
        {withField(app(cursor), field(cursor, "AXTextArea"), "x\ny\nz"), K::cursorChatComposer, "bare text area"},
        {withField(app(cursor), field(cursor, "AXGroup"), threeLinesTwoIndented), K::cursorMonacoEditor, "code value"},
        {withField(app(cursor), field(cursor, "AXGroup"), "a\n    b\nc"), K::cursorUnknownEditable, "one indented line"},
        {withField(app(cursor), field(cursor, "AXTextArea", "Settings")), K::cursorUnknownEditable, "no evidence"},
        {withField(app(vscode), field(vscode, "AXTextArea", std::nullopt, "Chat Input. Press Enter to send out the request")),
         K::vsCodeAgentComposer, "vscode agent phrase"},
        {withField(app(cursor), field(cursor, "AXTextArea", std::nullopt, "Chat Input. Press Enter to send out the request")),
         K::cursorChatComposer, "cursor same phrase"},
        {withField(app(vscode), field(vscode, "AXTextArea", std::nullopt, "Agents overview")), K::vsCodeUnknownEditable, "agents plural"},
        {withField(app(vscode), field(vscode, "AXTextArea", std::nullopt, "Agent mode")), K::vsCodeAgentComposer, "agent word"},
        {withField(app(vscode), field(vscode, "AXTextArea", "main.py")), K::vsCodeMonacoEditor, "file title"},
        {withField(app(vscode), field(vscode, "AXTextArea", "notes.md")), K::vsCodeMonacoEditor, "markdown title"},
        {withField(app(cursor), field(cursor, "AXTextArea", "Untitled-3")), K::cursorMonacoEditor, "untitled"},
        {withField(app(vscode), field(vscode, "AXTextArea", "• Untitled-12 edited")), K::vsCodeMonacoEditor, "bullet untitled"},
        {withField(app(vscode), field(vscode, "AXTextArea", std::nullopt, "Composer")), K::vsCodeChatComposer, "vscode chat"},
        {withField(app(vscode), field(vscode, "AXTextArea", "open main.py now")), K::vsCodeMonacoEditor, "language hint is code evidence"},
        {withField(app("com.microsoft.VSCodeInsiders"), field("x", "AXTextArea", "ask a question")), K::vsCodeChatComposer, "insiders"},
    };
    for (const auto& c : cases) EXPECT_EQ(rawValue(SurfaceProfileResolver::resolve(c.observed).surfaceKind).toStdString(), rawValue(c.expected).toStdString()) << c.label;

    // Without field text the window title feeds the words, but not the
    // untitled patterns or the file-name test.
    auto titled = app(vscode);
    titled.windowTitle = "Agent";
    EXPECT_EQ(SurfaceProfileResolver::resolve(titled).surfaceKind, K::vsCodeAgentComposer);
    titled.windowTitle = "Untitled-3";
    EXPECT_EQ(SurfaceProfileResolver::resolve(titled).surfaceKind, K::vsCodeUnknownEditable);
    titled.windowTitle = "main.py";
    EXPECT_EQ(SurfaceProfileResolver::resolve(titled).surfaceKind, K::vsCodeUnknownEditable);

    const auto chat = SurfaceProfileResolver::resolve(withField(app(cursor), field(cursor, "AXTextArea", std::nullopt, "Chat")));
    expectProfile(chat, {K::cursorChatComposer, B::richChat, R::plainOnly, true, false, {A::cursorFileTag}}, "cursor chat profile");
    EXPECT_TRUE(chat.prefersNativeKeyForSelectionRelease && chat.selectionReleaseRequiresForeground);
    const auto editor = SurfaceProfileResolver::resolve(withField(app(vscode), field(vscode, "AXTextArea", "main.py")));
    expectProfile(editor, {K::vsCodeMonacoEditor, B::codeEditor, R::plainOnly, false, false, {}}, "vscode editor profile");
    EXPECT_FALSE(editor.prefersNativeKeyForSelectionRelease || editor.selectionReleaseRequiresForeground);
}

TEST(SurfaceProfileResolver, BundleQuestions) {
    EXPECT_TRUE(SurfaceProfileResolver::isBrowser("org.mozilla.firefox"));
    EXPECT_FALSE(SurfaceProfileResolver::isBrowser("com.google.chrome"));
    EXPECT_TRUE(SurfaceProfileResolver::isElectronApp("com.microsoft.VSCode"));
    EXPECT_FALSE(SurfaceProfileResolver::isElectronApp("com.microsoft.vscode"));
    EXPECT_EQ(SurfaceProfileResolver::terminalBundleIDs().size(), 9);
    EXPECT_TRUE(SurfaceProfileResolver::isLikelyTerminal("org.kde.Konsole"));
    EXPECT_FALSE(SurfaceProfileResolver::isLikelyTerminal("com.apple.Notes"));

    using D = BrowserDocumentDetection;
    EXPECT_EQ(SurfaceProfileResolver::browserDocumentDetection("acme.notion.site", std::nullopt, std::nullopt), D::notionAXURL);
    EXPECT_EQ(SurfaceProfileResolver::browserDocumentDetection(std::nullopt, std::nullopt, "docs.google.com/spreadsheets/x"),
              D::googleSheetsTitleHeuristic);
    EXPECT_EQ(SurfaceProfileResolver::browserDocumentDetection("example.com", "/spreadsheets", "inbox"), D::none);
    EXPECT_TRUE(isHeuristic(D::notionTitleHeuristic));
    EXPECT_FALSE(isHeuristic(D::googleDocsAXURL));
}

TEST(SurfaceProfileResolver, EmptyAuthorshipValue) {
    auto gmail = field("com.google.Chrome", "AXTextArea");
    gmail.docURLHost = "mail.google.com";
    auto secure = gmail;
    secure.subrole = "AXSecureTextField";
    const auto cursorChat = field("com.todesktop.230313mzl4w4u92", "AXTextArea", std::nullopt, "Chat");
    const auto slack = field("com.tinyspeck.slackmacgap", "AXTextArea");
    const auto claude = field("com.anthropic.claudefordesktop", "AXTextArea");
    const auto claudeField = field("com.anthropic.claudefordesktop", "AXTextField");
    const std::optional<QString> lf = QStringLiteral("\n");

    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(std::nullopt, gmail));
    EXPECT_TRUE(SurfaceProfileResolver::isEmptyAuthorshipValue(QString(), std::nullopt));
    EXPECT_TRUE(SurfaceProfileResolver::isEmptyAuthorshipValue(QString(), gmail));
    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, std::nullopt));
    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, secure));
    EXPECT_TRUE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, gmail));
    EXPECT_TRUE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, claude));
    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, claudeField));
    EXPECT_TRUE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, cursorChat));
    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(lf, slack));
    EXPECT_FALSE(SurfaceProfileResolver::isEmptyAuthorshipValue(QStringLiteral(" "), gmail));
}
