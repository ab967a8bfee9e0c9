#include "VeskKit/Paste/RichPastePayloadBuilder.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"

#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

QString escapedHTML(const QString& text, bool escapeQuotes) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    if (escapeQuotes) out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

// Unformatted text as constrained Markdown: every character that Markdown
// could read as syntax is escaped.
QString plainMarkdown(const QString& text) {
    static const QString significant = QStringLiteral("\\`*_[]<>#~|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (significant.contains(c)) out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return out;
}

} // namespace

std::optional<PastePayload> RichPastePayloadBuilder::claudeLiteralTextPayload(const QString& text) {
    if (text.isEmpty() || text.contains(QLatin1Char('\r'))) return std::nullopt;
    const QString html = QStringLiteral("<meta charset=\"utf-8\"><p data-pm-slice=\"1 1 []\">") +
                         escapedHTML(text, false) + QStringLiteral("</p>");
    return PastePayload(text, html, std::nullopt, std::nullopt, plainMarkdown(text),
                        PasteNativeContentScope::inlineFragment, std::nullopt);
}

std::optional<PastePayload> RichPastePayloadBuilder::literalDictationPayload(const QString& text,
                                                                             const SurfaceProfile& profile) {
    if (text.isEmpty() || text.contains(QLatin1Char('\r'))) return std::nullopt;
    if (profile.surfaceKind == EditableSurfaceKind::cursorChatComposer && profile.literalHTMLNeedsPlainFlavorOmitted(text))
        return claudeLiteralTextPayload(text);
    if (profile.authoredInlineWhitespaceMustNotCollapse && profile.prefersHTMLClipboard &&
        (text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ')))) {
        const QString html = QStringLiteral("<meta charset=\"utf-8\"><span style=\"white-space:pre-wrap\">") +
                             escapedHTML(text, true) + QStringLiteral("</span>");
        return PastePayload(text, html, std::nullopt, std::nullopt, plainMarkdown(text),
                            PasteNativeContentScope::inlineFragment, std::nullopt);
    }
    if (profile.hasAdapter(SurfaceAdapter::claudeProseMirror) &&
        (text.contains(QLatin1Char('\n')) || utf8Length(text) >= 4096))
        return claudeLiteralTextPayload(text);
    return std::nullopt;
}

PastePayload RichPastePayloadBuilder::authoredPayload(const QString& markdown, const SurfaceProfile&, bool,
                                                      const QString&, const QString&, bool) {
    return PastePayload::plain(ConstrainedMarkdown::parse(markdown).plainText());
}

} // namespace vesk
