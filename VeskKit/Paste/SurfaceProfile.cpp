#include "VeskKit/Paste/SurfaceProfile.h"

#include "VeskKit/Core/Text.h"

#include <algorithm>

namespace vesk {

namespace {

using K = EditableSurfaceKind;
constexpr detail::RawTable<K, 22> kKinds{{
    {K::generic, "generic"},
    {K::slackComposer, "slack_composer"},
    {K::cursorMonacoEditor, "cursor_monaco_editor"},
    {K::cursorChatComposer, "cursor_chat_composer"},
    {K::cursorUnknownEditable, "cursor_unknown_editable"},
    {K::vsCodeMonacoEditor, "vscode_monaco_editor"},
    {K::vsCodeChatComposer, "vscode_chat_composer"},
    {K::vsCodeAgentComposer, "vscode_agent_composer"},
    {K::vsCodeUnknownEditable, "vscode_unknown_editable"},
    {K::codexComposer, "codex_composer"},
    {K::claudeComposer, "claude_composer"},
    {K::whatsAppComposer, "whatsapp_composer"},
    {K::discordComposer, "discord_composer"},
    {K::gmailComposer, "gmail_composer"},
    {K::appleMailComposer, "apple_mail_composer"},
    {K::notionPageEditor, "notion_page_editor"},
    {K::wordDocument, "word_document"},
    {K::obsidianMarkdownEditor, "obsidian_markdown_editor"},
    {K::plainTextDocument, "plain_text_document"},
    {K::opaqueTextEditor, "opaque_text_editor"},
    {K::browserContentEditable, "browser_contenteditable"},
    {K::terminal, "terminal"},
}};

constexpr detail::RawTable<SurfaceAdapter, 6> kAdapters{{
    {SurfaceAdapter::slackTexty, "slackTexty"},
    {SurfaceAdapter::claudeProseMirror, "claudeProseMirror"},
    {SurfaceAdapter::whatsAppMarkup, "whatsAppMarkup"},
    {SurfaceAdapter::discordMarkdown, "discordMarkdown"},
    {SurfaceAdapter::notionMarkdown, "notionMarkdown"},
    {SurfaceAdapter::cursorFileTag, "cursorFileTag"},
}};

using D = AuthoredContentDelivery;
constexpr detail::RawTable<D, 8> kDeliveries{{
    {D::slackRichText, "slack_rich_text"},
    {D::whatsAppMarkup, "whatsapp_markup"},
    {D::discordMarkdown, "discord_markdown"},
    {D::htmlAndRTF, "html_rtf"},
    {D::tabularText, "tabular_text"},
    {D::markdownSource, "markdown_source"},
    {D::codeDocument, "code_document"},
    {D::visiblePlainText, "visible_plain_text"},
}};

constexpr detail::RawTable<FieldRichness, 3> kRichness{{
    {FieldRichness::plainOnly, "plainOnly"},
    {FieldRichness::richDetected, "richDetected"},
    {FieldRichness::unknown, "unknown"},
}};

} // namespace

QString rawValue(EditableSurfaceKind kind) { return detail::rawOf(kKinds, kind); }
QString rawValue(SurfaceAdapter adapter) { return detail::rawOf(kAdapters, adapter); }
QString rawValue(AuthoredContentDelivery delivery) { return detail::rawOf(kDeliveries, delivery); }
QString rawValue(FieldRichness richness) { return detail::rawOf(kRichness, richness); }

template <>
std::optional<EditableSurfaceKind> fromRaw<EditableSurfaceKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}
template <>
std::optional<SurfaceAdapter> fromRaw<SurfaceAdapter>(QStringView raw) {
    return detail::parseRaw(kAdapters, raw);
}
template <>
std::optional<AuthoredContentDelivery> fromRaw<AuthoredContentDelivery>(QStringView raw) {
    return detail::parseRaw(kDeliveries, raw);
}
template <>
std::optional<FieldRichness> fromRaw<FieldRichness>(QStringView raw) {
    return detail::parseRaw(kRichness, raw);
}

SurfaceProfile::SurfaceProfile(EditableSurfaceKind surfaceKind, SurfaceBundle surfaceBundle,
                               FieldRichness expectedRichness, bool wholeFieldPlainAllowed,
                               bool wholeFieldRichAllowed, std::vector<SurfaceAdapter> adapters, bool isTerminal,
                               bool prefersHTMLClipboard, bool listFragmentConsumesFollowingBreak)
    : surfaceKind(surfaceKind), surfaceBundle(surfaceBundle), expectedRichness(expectedRichness),
      wholeFieldPlainAllowed(wholeFieldPlainAllowed), wholeFieldRichAllowed(wholeFieldRichAllowed),
      adapters(std::move(adapters)), isTerminal(isTerminal), prefersHTMLClipboard(prefersHTMLClipboard),
      listFragmentConsumesFollowingBreak(listFragmentConsumesFollowingBreak) {}

bool SurfaceProfile::hasAdapter(SurfaceAdapter adapter) const {
    return std::find(adapters.begin(), adapters.end(), adapter) != adapters.end();
}

AuthoredContentDelivery SurfaceProfile::authoredContentDelivery(bool allowPrivateAdapters) const {
    if (allowPrivateAdapters && hasAdapter(SurfaceAdapter::slackTexty)) return D::slackRichText;
    if (hasAdapter(SurfaceAdapter::whatsAppMarkup)) return D::whatsAppMarkup;
    if (hasAdapter(SurfaceAdapter::discordMarkdown)) return D::discordMarkdown;
    switch (surfaceKind) {
    case K::cursorChatComposer:
    case K::vsCodeChatComposer:
    case K::vsCodeAgentComposer:
    case K::obsidianMarkdownEditor:
    case K::plainTextDocument:
    case K::terminal:
        return D::markdownSource;
    case K::cursorMonacoEditor:
    case K::cursorUnknownEditable:
    case K::vsCodeMonacoEditor:
    case K::vsCodeUnknownEditable:
        return D::codeDocument;
    default:
        break;
    }
    switch (surfaceBundle) {
    case SurfaceBundle::table:
        return D::tabularText;
    case SurfaceBundle::codeEditor:
    case SurfaceBundle::terminal:
        return D::markdownSource;
    default:
        return D::htmlAndRTF;
    }
}

std::optional<qsizetype> SurfaceProfile::maximumTextPasteUTF8Length() const {
    if (hasAdapter(SurfaceAdapter::claudeProseMirror)) return claudeTextTransportUTF8Limit;
    return std::nullopt;
}

std::optional<qsizetype> SurfaceProfile::maximumTextPasteUTF16Length() const {
    if (surfaceKind == K::discordComposer) return discordTextTransportUTF16Limit;
    return std::nullopt;
}

bool SurfaceProfile::textPasteStaysWithinTransportLimit(const QString& text) const {
    if (surfaceKind == K::discordComposer && text.size() > discordTextTransportUTF16Limit) return false;
    if (hasAdapter(SurfaceAdapter::claudeProseMirror)) return utf8Length(text) <= claudeTextTransportUTF8Limit;
    return true;
}

bool SurfaceProfile::literalHTMLNeedsPlainFlavorOmitted(const QString& text) const {
    if (hasAdapter(SurfaceAdapter::claudeProseMirror)) return utf8Length(text) > claudeTextTransportUTF8Limit;
    if (surfaceKind == K::cursorChatComposer) return text.endsWith(QLatin1Char('\n'));
    return false;
}

bool SurfaceProfile::plainProseAuthorshipPrefersTextOnlyClipboard() const {
    return surfaceKind == K::gmailComposer || surfaceKind == K::appleMailComposer ||
           surfaceKind == K::codexComposer || surfaceBundle == SurfaceBundle::nativeRich;
}

PasteSpanWriteCapability SurfaceProfile::preferredPasteSpanWriteCapability(bool selectionOwnsWholeField) const {
    if (surfaceKind == K::obsidianMarkdownEditor) return PasteSpanWriteCapability::wholeFieldSplice;
    if (hasAdapter(SurfaceAdapter::claudeProseMirror)) return PasteSpanWriteCapability::wholeFieldSplice;
    if (hasAdapter(SurfaceAdapter::slackTexty))
        return selectionOwnsWholeField ? PasteSpanWriteCapability::atomicRange
                                       : PasteSpanWriteCapability::wholeFieldSplice;
    return PasteSpanWriteCapability::atomicRange;
}

bool SurfaceProfile::isConcreteCodeEditor() const {
    return surfaceKind == K::cursorMonacoEditor || surfaceKind == K::vsCodeMonacoEditor;
}

SurfaceProfile::CaretBoundary SurfaceProfile::caretBoundarySource(const std::optional<QString>& axValue,
                                                                  const std::optional<TextRange>& range,
                                                                  const QString& role) const {
    static const QString emptyComposer = QStringLiteral(u"\uFEFF\n");
    if (surfaceKind == K::discordComposer && role == QLatin1String("AXTextArea") && axValue == emptyComposer &&
        range && range->length == 0 && range->location >= 0 && range->location < 3)
        return {QStringLiteral("\n"), TextRange{0, 0}};
    return {axValue, range};
}

bool SurfaceProfile::isGoogleDocs() const {
    return surfaceBundle == SurfaceBundle::blockDocument && !wholeFieldPlainAllowed && !wholeFieldRichAllowed &&
           adapters.empty();
}

bool SurfaceProfile::canProveCanonicalEmptyFieldAuthorship() const {
    return hasAdapter(SurfaceAdapter::slackTexty) || hasAdapter(SurfaceAdapter::claudeProseMirror) ||
           surfaceKind == K::gmailComposer;
}

} // namespace vesk
