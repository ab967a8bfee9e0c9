#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"
#include "VeskKit/ScreenContext/ElectronBundleIDs.h"

#include <QRegularExpression>
#include <QStringList>

namespace vesk {

namespace {

using K = EditableSurfaceKind;
using B = SurfaceBundle;
using R = FieldRichness;
using A = SurfaceAdapter;

// The public hosts of the web services the resolver knows, in one place.
namespace hosts {
const QString slackWebApp = QStringLiteral("app.slack.com");
const QString slackDomain = QStringLiteral("slack.com");
const QString whatsAppWeb = QStringLiteral("web.whatsapp.com");
const QString discord = QStringLiteral("discord.com");
const QString teams = QStringLiteral("teams.microsoft.com");
const QString teamsConsumer = QStringLiteral("teams.live.com");
const QString googleChat = QStringLiteral("chat.google.com");
const QString gmail = QStringLiteral("mail.google.com");
const QString googleDocs = QStringLiteral("docs.google.com");
const QString notionWebApp = QStringLiteral("www.notion.so");
const QString notionDomain = QStringLiteral("notion.so");
const QString notionSite = QStringLiteral("notion.site");
const QString linear = QStringLiteral("linear.app");
const QString coda = QStringLiteral("coda.io");
} // namespace hosts

const QString kCursorID = QStringLiteral("com.todesktop.230313mzl4w4u92");
const QString kCursorAltID = QStringLiteral("com.todesktop.cursor");
const QString kVSCodeID = QStringLiteral("com.microsoft.vscode");
const QString kVSCodeInsidersID = QStringLiteral("com.microsoft.vscodeinsiders");

bool isCursorID(const QString& lc) { return lc == kCursorID || lc == kCursorAltID; }
bool isVSCodeID(const QString& lc) { return lc == kVSCodeID || lc == kVSCodeInsidersID; }

bool isChatKind(EditableSurfaceKind kind) {
    return kind == K::cursorChatComposer || kind == K::vsCodeChatComposer || kind == K::vsCodeAgentComposer;
}

bool endsWithSubdomainOf(const QString& host, const QString& domain) {
    return host.endsWith(QLatin1Char('.') + domain);
}

SurfaceProfile profile(K kind, B bundle, R richness, bool plain, bool rich, std::vector<A> adapters = {}) {
    return SurfaceProfile(kind, bundle, richness, plain, rich, std::move(adapters), false, false, false);
}

const QStringList& browsers() {
    static const QStringList list{
        "com.google.Chrome",      "com.apple.Safari",        "company.thebrowser.Browser", "company.thebrowser.dia",
        "com.microsoft.edgemac",  "com.brave.Browser",       "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
        "com.kagi.kagimacOS",     "app.zen-browser.zen",     "org.mozilla.firefox",
    };
    return list;
}

const QStringList& chromiumBrowsers() {
    static const QStringList list{
        "com.google.Chrome",     "company.thebrowser.Browser", "company.thebrowser.dia", "com.microsoft.edgemac",
        "com.brave.Browser",     "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
    };
    return list;
}

const QSet<QString>& nativeRichBundleIDs() {
    static const QSet<QString> ids{
        "com.apple.TextEdit",    "com.apple.Notes",          "com.apple.mail",        "com.apple.iWork.Pages",
        "com.apple.iWork.Keynote", "com.microsoft.Word",     "org.libreoffice.script",
    };
    return ids;
}

QString trimmedLower(const std::optional<QString>& text) {
    return text ? text->trimmed().toLower() : QString();
}

bool anyMatch(const QStringList& parts, const QRegularExpression& pattern) {
    for (const QString& part : parts)
        if (pattern.match(part).hasMatch()) return true;
    return false;
}

} // namespace

bool isHeuristic(BrowserDocumentDetection detection) {
    return detection == BrowserDocumentDetection::googleDocsTitleHeuristic ||
           detection == BrowserDocumentDetection::googleSheetsTitleHeuristic ||
           detection == BrowserDocumentDetection::notionTitleHeuristic;
}

const QSet<QString>& SurfaceProfileResolver::terminalBundleIDs() {
    static const QSet<QString> ids{
        "dev.warp.Warp-Stable", "dev.warp.Warp",          "com.apple.Terminal",    "com.googlecode.iterm2",
        "io.alacritty",         "net.kovidgoyal.kitty",   "com.github.wez.wezterm", "com.mitchellh.ghostty",
        "co.zeit.hyper",
    };
    return ids;
}

bool SurfaceProfileResolver::isBrowser(const QString& bundleID) { return browsers().contains(bundleID); }

bool SurfaceProfileResolver::isChromiumBrowser(const QString& bundleID) {
    return chromiumBrowsers().contains(bundleID);
}

bool SurfaceProfileResolver::isElectronApp(const QString& bundleID) { return electronBundleIDs().contains(bundleID); }

bool SurfaceProfileResolver::isLikelyTerminal(const QString& bundleID) {
    if (terminalBundleIDs().contains(bundleID)) return true;
    static const QStringList fragments{"warp", "iterm", "term", "alacritty", "kitty", "wezterm", "ghostty", "konsole"};
    const QString lc = bundleID.toLower();
    for (const QString& fragment : fragments)
        if (lc.contains(fragment)) return true;
    return false;
}

bool SurfaceProfileResolver::isRichMessagingApp(const QString& bundleID) {
    const QString lc = bundleID.toLower();
    return lc == QLatin1String("com.microsoft.teams2") || lc == QLatin1String("com.microsoft.teams") ||
           lc == QLatin1String("com.google.chat") || lc == QLatin1String("org.whispersystems.signal-desktop") ||
           lc.contains(QLatin1String("telegram")) || lc == QLatin1String("com.apple.mobilesms");
}

bool SurfaceProfileResolver::isCursorLike(const QString& bundleID) {
    const QString lc = bundleID.toLower();
    return isCursorID(lc) || isVSCodeID(lc) || lc == QLatin1String("com.exafunction.windsurf");
}

bool SurfaceProfileResolver::isDeferredSurface(const QString& bundleID) {
    static const QStringList fragments{"jetbrains", "sublime", "discord", "teams", "linear", "coda", "confluence"};
    const QString lc = bundleID.toLower();
    for (const QString& fragment : fragments)
        if (lc.contains(fragment)) return true;
    return lc == QLatin1String("com.microsoft.excel") || lc == QLatin1String("com.apple.numbers") ||
           lc == QLatin1String("com.apple.mail");
}

SurfaceProfile SurfaceProfileResolver::resolve(const SurfaceSignals& observed) {
    const QString& id = observed.bundleID;
    const QString lc = id.toLower();

    if (isLikelyTerminal(id)) {
        auto p = profile(K::terminal, B::terminal, R::plainOnly, false, false);
        p.isTerminal = true;
        return p;
    }

    if (isBrowser(id)) {
        const auto& signature = observed.fieldSignature;
        const std::optional<HostFieldSignature> effective =
            signature && signature->appBundleID == id ? signature : std::nullopt;
        const QString role = observed.axRole ? *observed.axRole : effective ? effective->role : QString();
        static const QStringList formRoles{"AXTextField", "AXSearchField", "AXComboBox"};
        if (formRoles.contains(role)) return profile(K::plainTextDocument, B::browserPlain, R::plainOnly, true, false);

        const auto host = observed.docURLHost ? observed.docURLHost : effective ? effective->docURLHost : std::nullopt;
        const auto path = observed.docURLPath ? observed.docURLPath : effective ? effective->docURLPath : std::nullopt;
        const auto title = observed.windowTitle ? observed.windowTitle : signature ? signature->title : std::nullopt;
        const SurfaceProfile base = browserProfile(id, host, path, title, observed.hasTabularSelection);

        SurfaceProfile p(base.surfaceKind == K::generic ? K::browserContentEditable : base.surfaceKind,
                         base.surfaceBundle, base.expectedRichness, base.wholeFieldPlainAllowed,
                         base.wholeFieldRichAllowed, base.adapters, base.isTerminal, true, false);
        p.selectionReleaseRequiresForeground = base.selectionReleaseRequiresForeground;
        if (p.surfaceKind == K::gmailComposer) {
            const bool chrome = id == QLatin1String("com.google.Chrome");
            const bool safari = id == QLatin1String("com.apple.Safari");
            p.listFragmentConsumesFollowingBreak = chrome;
            p.requiresWholeNativeSourceForBlockEdits = chrome || safari;
            p.inlinePasteNeedsProtectedSpaceEnvelope = chrome || safari;
            p.authoredInlineWhitespaceMustNotCollapse = safari;
            p.requiresNeutralWholeRichInsertionPoint = safari;
            p.nativeAXValueOmitsListMarkers = safari;
            p.nativeRichRangeSetterUsesAXValueCoordinates = safari;
            p.prefersNativeKeyForSelectionRelease = safari;
            p.partialAuthoredBlocksInheritHostStyle = safari;
        }
        return p;
    }

    if (id == QLatin1String("com.tinyspeck.slackmacgap")) {
        auto p = profile(K::slackComposer, B::richChat, R::richDetected, false, true, {A::slackTexty});
        p.prefersNativeKeyForSelectionRelease = true;
        return p;
    }
    if (lc == QLatin1String("net.whatsapp.whatsapp"))
        return profile(K::whatsAppComposer, B::richChat, R::unknown, false, false, {A::whatsAppMarkup});
    if (lc.contains(QLatin1String("discord")))
        return profile(K::discordComposer, B::richChat, R::unknown, false, false, {A::discordMarkdown});
    if (id == QLatin1String("com.openai.codex")) return profile(K::codexComposer, B::richChat, R::richDetected, false, true);
    if (id == QLatin1String("com.anthropic.claudefordesktop"))
        return profile(K::claudeComposer, B::richChat, R::richDetected, false, true, {A::claudeProseMirror});
    if (id == QLatin1String("com.apple.mail")) {
        auto p = profile(K::appleMailComposer, B::nativeRich, R::richDetected, true, true);
        p.prefersHTMLClipboard = true;
        return p;
    }
    if (id == QLatin1String("com.microsoft.Word")) return profile(K::wordDocument, B::nativeRich, R::richDetected, true, true);
    if (isRichMessagingApp(id)) return profile(K::generic, B::richChat, R::richDetected, false, false);
    if (lc.contains(QLatin1String("notion")) || id == QLatin1String("notion.id"))
        return profile(K::notionPageEditor, B::blockDocument, R::richDetected, false, true, {A::notionMarkdown});
    if (id == QLatin1String("md.obsidian")) {
        QStringList parts;
        for (const auto& part : {observed.axRole, observed.axSubrole,
                                 observed.fieldSignature ? observed.fieldSignature->title : std::nullopt,
                                 observed.fieldSignature ? observed.fieldSignature->descriptionText : std::nullopt,
                                 observed.fieldSignature ? observed.fieldSignature->identifier : std::nullopt})
            if (part) parts << part->toLower();
        const bool search = parts.join(QLatin1Char(' ')).contains(QLatin1String("search"));
        return profile(search ? K::plainTextDocument : K::obsidianMarkdownEditor, B::browserPlain, R::plainOnly, true,
                       false);
    }
    if (id == QLatin1String("com.barebones.bbedit"))
        return profile(K::plainTextDocument, B::browserPlain, R::plainOnly, true, false);
    if (id == QLatin1String("com.sublimetext.4") || id == QLatin1String("dev.zed.Zed"))
        return profile(K::opaqueTextEditor, B::deferred, R::unknown, false, false);
    if (nativeRichBundleIDs().contains(id)) {
        if (observed.hasTabularSelection) return profile(K::generic, B::table, R::plainOnly, false, false);
        return profile(K::generic, B::nativeRich, R::richDetected, true, true);
    }
    if (isCursorLike(id)) {
        const K kind = developerSurfaceKind(observed);
        const bool chat = isChatKind(kind);
        auto p = profile(kind, chat ? B::richChat : B::codeEditor, R::plainOnly, chat, false,
                         isCursorID(lc) ? std::vector<A>{A::cursorFileTag} : std::vector<A>{});
        p.prefersNativeKeyForSelectionRelease = chat;
        p.selectionReleaseRequiresForeground = chat;
        return p;
    }
    if (isDeferredSurface(id)) return profile(K::generic, B::deferred, R::unknown, false, false);
    if (isElectronApp(id)) return profile(K::generic, B::browserPlain, R::unknown, false, true);
    return profile(K::generic, B::browserPlain, R::unknown, true, false);
}

SurfaceProfile SurfaceProfileResolver::browserProfile(const QString& bundleID, const std::optional<QString>& host,
                                                      const std::optional<QString>& path,
                                                      const std::optional<QString>& title, bool hasTabularSelection) {
    const QString h = host ? host->toLower() : QString();
    if (host) {
        if (h == hosts::slackWebApp || endsWithSubdomainOf(h, hosts::slackDomain))
            return profile(K::slackComposer, B::richChat, R::richDetected, false, false,
                           isChromiumBrowser(bundleID) ? std::vector<A>{A::slackTexty} : std::vector<A>{});
        if (h == hosts::whatsAppWeb)
            return profile(K::whatsAppComposer, B::richChat, R::unknown, false, false, {A::whatsAppMarkup});
        if (h == hosts::discord || endsWithSubdomainOf(h, hosts::discord))
            return profile(K::discordComposer, B::richChat, R::unknown, false, false, {A::discordMarkdown});
        if (h == hosts::teams || endsWithSubdomainOf(h, hosts::teams) || h == hosts::teamsConsumer ||
            h == hosts::googleChat)
            return profile(K::generic, B::richChat, R::richDetected, false, false);
        if (h == hosts::gmail) return profile(K::gmailComposer, B::richChat, R::richDetected, false, true);
    }
    switch (browserDocumentDetection(host, path, title)) {
    case BrowserDocumentDetection::googleDocsAXURL:
    case BrowserDocumentDetection::googleDocsTitleHeuristic:
        return profile(K::generic, B::blockDocument, R::richDetected, false, false);
    case BrowserDocumentDetection::googleSheetsAXURL:
    case BrowserDocumentDetection::googleSheetsTitleHeuristic:
        return profile(K::generic, B::table, R::plainOnly, false, false);
    case BrowserDocumentDetection::notionAXURL:
    case BrowserDocumentDetection::notionTitleHeuristic:
        return profile(K::notionPageEditor, B::blockDocument, R::richDetected, false, true, {A::notionMarkdown});
    case BrowserDocumentDetection::none:
        break;
    }
    if (hasTabularSelection) return profile(K::generic, B::table, R::plainOnly, false, false);
    if (h.endsWith(hosts::linear) || h.endsWith(hosts::coda) || h.contains(QLatin1String("confluence")))
        return profile(K::generic, B::deferred, R::unknown, false, false);
    return profile(K::generic, B::browserPlain, R::unknown, true, true);
}

BrowserDocumentDetection SurfaceProfileResolver::browserDocumentDetection(const std::optional<QString>& host,
                                                                          const std::optional<QString>& path,
                                                                          const std::optional<QString>& title) {
    using D = BrowserDocumentDetection;
    if (host) {
        const QString h = host->toLower();
        const QString p = path ? path->toLower() : QString();
        if (h == hosts::googleDocs && p.startsWith(QLatin1String("/spreadsheets"))) return D::googleSheetsAXURL;
        if (h == hosts::googleDocs) return D::googleDocsAXURL;
        if (h == hosts::notionWebApp || h.endsWith(hosts::notionDomain) || h.endsWith(hosts::notionSite))
            return D::notionAXURL;
    }
    const QString t = title ? title->toLower() : QString();
    if (t.contains(hosts::googleDocs + QLatin1String("/spreadsheets")) || t.contains(QLatin1String("google sheets")))
        return D::googleSheetsTitleHeuristic;
    if (t.contains(hosts::googleDocs) || t.contains(QLatin1String("google docs"))) return D::googleDocsTitleHeuristic;
    if (t.contains(hosts::notionDomain) || t.contains(hosts::notionSite) || t.contains(hosts::notionWebApp) ||
        t.contains(QLatin1String("notion")))
        return D::notionTitleHeuristic;
    return D::none;
}

bool SurfaceProfileResolver::isEmptyAuthorshipValue(const std::optional<QString>& value,
                                                    const std::optional<HostFieldSignature>& fieldSignature) {
    if (!value) return false;
    if (value->isEmpty()) return true;
    if (*value != QLatin1String("\n")) return false;
    if (!fieldSignature || fieldSignature->role != QLatin1String("AXTextArea")) return false;
    if (fieldSignature->subrole == QStringLiteral("AXSecureTextField")) return false;
    const SurfaceProfile p = resolve(SurfaceSignals{
        .bundleID = fieldSignature->appBundleID,
        .axRole = fieldSignature->role,
        .axSubrole = fieldSignature->subrole,
        .docURLHost = fieldSignature->docURLHost,
        .docURLPath = fieldSignature->docURLPath,
        .windowTitle = fieldSignature->title,
        .fieldSignature = fieldSignature,
        .editableValue = value,
        .hasTabularSelection = false,
    });
    if (p.surfaceKind == K::gmailComposer || p.surfaceKind == K::claudeComposer) return true;
    return !p.hasAdapter(A::slackTexty) && isChatKind(p.surfaceKind);
}

// MARK: Developer tools

EditableSurfaceKind SurfaceProfileResolver::developerSurfaceKind(const SurfaceSignals& observed) {
    static const QRegularExpression bulletUntitled(QStringLiteral("•\\s*untitled-[0-9]+\\b"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression wholeUntitled(QStringLiteral("^untitled-[0-9]+$"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);

    const QString b = observed.bundleID.toLower();
    const auto& signature = observed.fieldSignature;

    QStringList parts;
    if (signature) {
        for (const auto& part : {signature->identifier, signature->descriptionText, signature->title}) {
            const QString text = trimmedLower(part);
            if (!text.isEmpty()) parts << text;
        }
    }
    const QString metadata = parts.isEmpty() ? trimmedLower(observed.windowTitle) : parts.join(QLatin1Char(' '));

    const bool agentEvidence =
        containsWord(QStringLiteral("agent"), metadata) ||
        (isVSCodeID(b) && metadata.contains(QLatin1String("chat input. press enter to send out the request")));
    bool chatEvidence = agentEvidence;
    if (!chatEvidence) {
        chatEvidence = containsWord(QStringLiteral("chat"), metadata) ||
                       containsWord(QStringLiteral("composer"), metadata);
        for (const char* phrase : {"ask cursor", "ask a question", "prompt input", "chatinput", "chat-input"})
            chatEvidence = chatEvidence || metadata.contains(QLatin1String(phrase));
    }

    std::vector<std::optional<QString>> hintParts(parts.begin(), parts.end());
    const auto languageHint = CodeDocumentMarkdownCodec::languageHint(hintParts);

    bool editorEvidence = false;
    for (const char* phrase : {"monaco", "code editor", "text editor", "editor group"})
        editorEvidence = editorEvidence || metadata.contains(QLatin1String(phrase));
    editorEvidence = editorEvidence || anyMatch(parts, bulletUntitled) || anyMatch(parts, wholeUntitled);
    if (!editorEvidence) {
        for (const QString& part : parts) {
            if (part.split(whitespace, Qt::SkipEmptyParts).size() == 1 &&
                CodeDocumentMarkdownCodec::languageHint(std::vector<std::optional<QString>>{part})) {
                editorEvidence = true;
                break;
            }
        }
    }
    const bool codeEvidence = editorEvidence || languageHint || highConfidenceCodeBuffer(observed.editableValue);

    if (isCursorID(b)) {
        if (editorEvidence) return K::cursorMonacoEditor;
        if (chatEvidence) return K::cursorChatComposer;
        if (signature && parts.isEmpty() &&
            (signature->role == QLatin1String("AXTextArea") || signature->role == QLatin1String("AXTextField")))
            return K::cursorChatComposer;
        return codeEvidence ? K::cursorMonacoEditor : K::cursorUnknownEditable;
    }
    if (isVSCodeID(b)) {
        if (editorEvidence) return K::vsCodeMonacoEditor;
        if (agentEvidence) return K::vsCodeAgentComposer;
        if (chatEvidence) return K::vsCodeChatComposer;
        if (codeEvidence) return K::vsCodeMonacoEditor;
        return K::vsCodeUnknownEditable;
    }
    return K::generic;
}

bool SurfaceProfileResolver::containsWord(const QString& word, const QString& text) {
    const QRegularExpression pattern(QStringLiteral("\\b") + QRegularExpression::escape(word) + QStringLiteral("\\b"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

bool SurfaceProfileResolver::highConfidenceCodeBuffer(const std::optional<QString>& value) {
    if (!value) return false;
    QString text = *value;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() < 3) return false;
    qsizetype indented = 0;
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("    ")) || line.startsWith(QLatin1Char('\t'))) ++indented;
    return indented >= 2;
}

} // namespace vesk
