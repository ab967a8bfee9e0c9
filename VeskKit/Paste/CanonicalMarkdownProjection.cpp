#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include "Platform/AttributedText.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/AttributedToDelta.h"
#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/HTMLToDeltaGmail.h"
#include "VeskKit/Paste/MessagingMarkupCodec.h"
#include "VeskKit/Paste/RichPastePayloadBuilder.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SlackTextyProjections.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <QRegularExpression>

namespace vesk::CanonicalMarkdownProjector {

namespace {

using Source = CanonicalMarkdownSource;

QString singleParagraph(const QString& text) {
    if (text.isEmpty()) return ConstrainedMarkdown::render(QuillDelta{});
    return ConstrainedMarkdown::render(QuillDelta{{QuillOp{text, {}}}});
}

QString normalizedLineBreaks(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

bool nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

std::optional<QuillDelta> slackTextyDelta(const std::vector<AppSpecificPasteboardPayload>& payloads) {
    for (const auto& payload : payloads) {
        if (payload.type != QLatin1String(ChromiumWebCustomData::pasteboardType)) continue;
        const auto entries = ChromiumWebCustomData::decode(payload.data);
        if (!entries) continue;
        const auto texty = entries->find(QStringLiteral("slack/texty"));
        if (texty == entries->end()) continue;
        if (auto delta = QuillDelta::decode(texty->second)) return delta;
    }
    return std::nullopt;
}

bool matchesVisible(const QuillDelta& delta, const CanonicalMarkdownCaptureInput& input, bool claude = false) {
    return deltaMatchesVisibleText(delta, input.visibleText, input.bundleID, claude);
}

std::optional<CanonicalMarkdownProjection> surfaceProjection(const CanonicalMarkdownCaptureInput& input) {
    if (!input.surfaceKind) return std::nullopt;
    switch (*input.surfaceKind) {
    case EditableSurfaceKind::cursorMonacoEditor:
    case EditableSurfaceKind::cursorUnknownEditable:
    case EditableSurfaceKind::vsCodeMonacoEditor:
    case EditableSurfaceKind::vsCodeUnknownEditable:
        if (nonEmpty(input.priorAuthoredMarkdown)) {
            const auto literal = CodeDocumentMarkdownCodec::literalSource(*input.priorAuthoredMarkdown);
            if (literal && canonicallyEquivalent(*literal, input.visibleText)) {
                return CanonicalMarkdownProjection{*input.priorAuthoredMarkdown, Source::priorAuthoredMarkdown};
            }
        }
        return CanonicalMarkdownProjection{
            CodeDocumentMarkdownCodec::canonicalMarkdown(input.visibleText, input.codeLanguage), Source::codeDocument};
    case EditableSurfaceKind::cursorChatComposer:
    case EditableSurfaceKind::vsCodeChatComposer:
    case EditableSurfaceKind::vsCodeAgentComposer:
    case EditableSurfaceKind::discordComposer:
    case EditableSurfaceKind::obsidianMarkdownEditor:
    case EditableSurfaceKind::plainTextDocument:
        return CanonicalMarkdownProjection{normalizedLineBreaks(input.visibleText), Source::markdownSource};
    case EditableSurfaceKind::whatsAppComposer: {
        if (nonEmpty(input.priorAuthoredMarkdown)) {
            SurfaceSignals observed;
            observed.bundleID = input.bundleID;
            observed.axRole = QStringLiteral("AXTextArea");
            SurfaceProfile profile = SurfaceProfileResolver::resolve(observed);
            profile.surfaceKind = EditableSurfaceKind::whatsAppComposer;
            const auto payload = RichPastePayloadBuilder::authoredPayload(*input.priorAuthoredMarkdown, profile, true,
                                                                          QString(), QString(), false);
            if (canonicallyEquivalent(payload.plainText, input.visibleText)) {
                return CanonicalMarkdownProjection{*input.priorAuthoredMarkdown, Source::priorAuthoredMarkdown};
            }
        }
        return CanonicalMarkdownProjection{
            MessagingMarkupCodec::canonicalMarkdown(input.visibleText, MessagingMarkupCodec::Dialect::whatsApp),
            Source::messagingMarkup};
    }
    default:
        return std::nullopt;
    }
}

std::optional<CanonicalMarkdownProjection> slackProjection(const CanonicalMarkdownCaptureInput& input) {
    const auto document = slackTextyDelta(input.appSpecificPayloads);
    if (!document) return std::nullopt;
    if (input.bundleID == kSlackBundleID) {
        if (const auto inlineSource = SlackTextyInlineSelection::project(*document, input.visibleText)) {
            return CanonicalMarkdownProjection{ConstrainedMarkdown::render(*inlineSource), Source::slackTexty};
        }
        const auto literal = SlackLiteralTextyProjection::copied(*document, input.sourcePlainText);
        if (literal && literal->fullAX == input.visibleText) {
            return CanonicalMarkdownProjection{ConstrainedMarkdown::render(literal->source), Source::slackTexty};
        }
        if (input.sourcePlainText) {
            const auto copied = SlackTextySourceProjection::copiedSource(*document, *input.sourcePlainText);
            if (copied && SlackTextySourceProjection::make(*document, input.visibleText)) {
                return CanonicalMarkdownProjection{ConstrainedMarkdown::render(*copied), Source::slackTexty};
            }
        }
    }
    if (matchesVisible(*document, input)) {
        return CanonicalMarkdownProjection{ConstrainedMarkdown::render(*document), Source::slackTexty};
    }
    return std::nullopt;
}

bool gmailMatches(const HTMLToDelta::GmailInlineEmojiProjection& g, const CanonicalMarkdownCaptureInput& input) {
    const QString& visible = input.visibleText;
    const auto equalOrWithBreak = [&](const QString& text) {
        return canonicallyEquivalent(visible, text) || canonicallyEquivalent(visible + u'\n', text);
    };
    if (equalOrWithBreak(g.fullAXText) || equalOrWithBreak(g.selectedAXText)) return true;
    if (!input.sourcePlainText && equalOrWithBreak(g.copiedPlainText)) return true;
    const QString flattened = QString(visible).remove(u'\n');
    const auto streams = g.axStreams(input.bundleID == kSafariBundleID);
    for (QString stream : streams) {
        if (canonicallyEquivalent(stream.remove(QChar(0xFFFC)), flattened)) return true;
    }
    if (streams.contains(flattened)) return true;
    if (!input.sourcePlainText && matchesVisible(g.copiedPlainDelta, input)) return true;
    return matchesVisible(g.delta, input);
}

bool endsInEmptyParagraph(const QString& html) {
    static const QRegularExpression trailing(
        QStringLiteral("<p(?:\\s[^>]*)?>\\s*(?:<br\\s*/?>)?\\s*</p>\\s*(?:</body>\\s*</html>\\s*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return trailing.match(html).hasMatch();
}

// Steps that end the projection on a Claude surface give a result either way.
std::optional<CanonicalMarkdownProjection> htmlProjection(const CanonicalMarkdownCaptureInput& input) {
    const QString& html = *input.sourceHTML;
    const bool claude = input.surfaceKind == EditableSurfaceKind::claudeComposer;
    if (claude) {
        const auto bare = claudePlainParagraphProjection(html, std::nullopt);
        if (bare && !bare->preservesHardBreaks && input.sourcePlainText) {
            const auto p = claudePlainParagraphProjection(html, input.sourcePlainText);
            if (p && (p->matchesAX(input.visibleText) || canonicallyEquivalent(input.visibleText, p->nativeCopyText))) {
                return CanonicalMarkdownProjection{singleParagraph(p->literalSource), Source::html};
            }
            return CanonicalMarkdownProjection{singleParagraph(input.visibleText), Source::plainText};
        }
        if (bare && bare->preservesHardBreaks) {
            const auto p = claudePlainParagraphProjection(html, input.sourcePlainText);
            if (p && p->matchesAX(input.visibleText)) {
                return CanonicalMarkdownProjection{singleParagraph(p->literalSource), Source::html};
            }
            return CanonicalMarkdownProjection{singleParagraph(input.visibleText), Source::plainText};
        }
    }
    if (input.surfaceKind == EditableSurfaceKind::gmailComposer) {
        if (const auto g = HTMLToDelta::gmailInlineEmojiProjection(html); g && gmailMatches(*g, input)) {
            return CanonicalMarkdownProjection{ConstrainedMarkdown::render(g->delta), Source::html};
        }
    }
    QuillDelta d = HTMLToDelta::delta(html);
    if (matchesVisible(d, input)) {
        if (claude) d = ConstrainedMarkdown::interpretingClaudeComposerInlineSource(d);
        QString markdown = ConstrainedMarkdown::render(d);
        if (claude && html.contains(QLatin1String("data-pm-slice="), Qt::CaseInsensitive) && endsInEmptyParagraph(html) &&
            markdown.endsWith(QLatin1String("\n\n"))) {
            markdown.chop(1);
        }
        return CanonicalMarkdownProjection{markdown, Source::html};
    }
    if (claude) {
        const auto p = claudePlainParagraphProjection(html, input.sourcePlainText);
        if (p && p->matchesAX(input.visibleText)) {
            return CanonicalMarkdownProjection{singleParagraph(p->literalSource), Source::html};
        }
    }
    return std::nullopt;
}

std::optional<CanonicalMarkdownProjection> rtfProjection(const CanonicalMarkdownCaptureInput& input) {
    const auto decoded = QByteArray::fromBase64Encoding(input.sourceRTFBase64->toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const auto attributed = platform::AttributedText::fromRTF(*decoded);
    if (!attributed) return std::nullopt;
    const QuillDelta delta = AttributedToDelta::delta(*attributed);
    if (!matchesVisible(delta, input)) return std::nullopt;
    return CanonicalMarkdownProjection{ConstrainedMarkdown::render(delta), Source::rtf};
}

} // namespace

CanonicalMarkdownProjection project(const CanonicalMarkdownCaptureInput& input) {
    if (input.canonicalWholeFieldVisibleText) {
        CanonicalMarkdownCaptureInput whole = input;
        whole.visibleText = *input.canonicalWholeFieldVisibleText;
        whole.priorAuthoredMarkdown.reset();
        whole.priorAuthoredLiteralText.reset();
        whole.canonicalWholeFieldVisibleText.reset();
        const auto projection = project(whole);
        const bool rich = projection.source == Source::slackTexty || projection.source == Source::html ||
                          projection.source == Source::rtf;
        if (rich && projection.markdown == input.visibleText) return projection;
    }
    if (input.priorAuthoredLiteralText) {
        CanonicalMarkdownCaptureInput literal;
        literal.visibleText = *input.priorAuthoredLiteralText;
        literal.bundleID = input.bundleID;
        literal.surfaceKind = input.surfaceKind;
        literal.codeLanguage = input.codeLanguage;
        return CanonicalMarkdownProjection{project(literal).markdown, Source::priorAuthoredLiteralText};
    }
    if (auto projection = surfaceProjection(input)) return *projection;
    if (nonEmpty(input.priorAuthoredMarkdown)) {
        const bool claude = input.surfaceKind == EditableSurfaceKind::claudeComposer;
        if (matchesVisible(ConstrainedMarkdown::parse(*input.priorAuthoredMarkdown), input, claude)) {
            return CanonicalMarkdownProjection{*input.priorAuthoredMarkdown, Source::priorAuthoredMarkdown};
        }
    }
    if (auto projection = slackProjection(input)) return *projection;
    if (nonEmpty(input.sourceHTML)) {
        if (auto projection = htmlProjection(input)) return *projection;
    }
    if (nonEmpty(input.sourceRTFBase64)) {
        if (auto projection = rtfProjection(input)) return *projection;
    }
    const QString text = input.bundleID == kSlackBundleID
                             ? SlackTextyAXListDialect::replacingMarkersWithLineBreaks(input.visibleText)
                             : input.visibleText;
    return CanonicalMarkdownProjection{singleParagraph(text), Source::plainText};
}

bool candidateMatchesVisibleText(const QString& markdown, const QString& visibleText, const QString& bundleID,
                                 const std::optional<QString>& sourceHTML) {
    const bool claude = bundleID == kClaudeBundleID;
    if (claude && sourceHTML) {
        if (utf8Length(*sourceHTML) > kMaxCandidateHTMLBytes) return false;
        CanonicalMarkdownCaptureInput input;
        input.visibleText = visibleText;
        input.bundleID = bundleID;
        input.surfaceKind = EditableSurfaceKind::claudeComposer;
        input.sourceHTML = sourceHTML;
        const auto projection = project(input);
        const QString wanted = normalizedCanonicalDocument(markdown);
        if (projection.source == Source::html && normalizedCanonicalDocument(projection.markdown) == wanted) return true;
        const auto p = claudePlainParagraphProjection(*sourceHTML, std::nullopt);
        if (!p || normalizedCanonicalDocument(singleParagraph(p->literalSource)) != wanted) return false;
        return claudeAXRowsMatchLiteralSource(visibleText, p->literalSource);
    }
    const QuillDelta parsed = ConstrainedMarkdown::parse(markdown);
    if (claude) {
        const auto literal = claudeLiteralParagraphSource(markdown, false);
        if (literal && claudeAXRowsMatchLiteralSource(visibleText, *literal)) return true;
    }
    return deltaMatchesVisibleText(parsed, visibleText, bundleID, claude);
}

} // namespace vesk::CanonicalMarkdownProjector
