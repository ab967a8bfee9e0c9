#include "VeskKit/Paste/HTMLToDeltaChromium.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace vesk::HTMLToDelta {

namespace {

constexpr qsizetype maxHTMLBytes = 80000;
constexpr qsizetype maxTextLength = 40000;
constexpr std::size_t maxElements = 2048;
constexpr std::size_t maxHardBreakParagraphs = 256;

bool isLineSeparator(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool holdsLineSeparator(const QString& text) { return std::any_of(text.begin(), text.end(), isLineSeparator); }

bool allNamed(const std::vector<NativeElement>& elements, const QSet<QString>& names) {
    return elements.size() <= maxElements &&
           std::all_of(elements.begin(), elements.end(), [&](const NativeElement& e) { return names.contains(e.name); });
}

bool plainOps(const QuillDelta& delta) {
    return std::all_of(delta.ops.begin(), delta.ops.end(), [](const QuillOp& op) { return op.attributes.empty(); });
}

QString canonicalDocumentOf(const QString& html) {
    return CanonicalMarkdownProjector::normalizedCanonicalDocument(ConstrainedMarkdown::render(delta(html)));
}

// Elements other than "meta" under `parent` (top level without one), in
// document order.
std::vector<NativeElement> paragraphsUnder(const std::vector<NativeElement>& elements,
                                           std::optional<qsizetype> parent) {
    std::vector<NativeElement> result;
    for (const auto& element : elements) {
        if (element.name != QLatin1String("meta") && element.parentStart == parent) result.push_back(element);
    }
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return result;
}

bool paragraphShape(const std::vector<NativeElement>& paragraphs) {
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        const QString& name = paragraphs[k].name;
        if (name != QLatin1String("p") && !(k == 0 && name == QLatin1String("span"))) return false;
    }
    return true;
}

QString inner(const QString& html, const NativeElement& element) {
    return html.mid(element.contentStart, element.contentEnd - element.contentStart);
}

bool emptyText(const QString& text) { return text.isEmpty() || text == QLatin1String("\n"); }

} // namespace

std::optional<QuillDelta> chromiumParagraphSelectionProjection(const QString& html, const QString& copiedPlainText,
                                                               const QString& selectedAXText) {
    static const QSet<QString> copiedNames{"span", "b",    "strong", "i", "em", "s", "strike", "del",
                                           "code", "a",    "font",   "u", "p",  "br", "meta"};
    if (utf8Length(html) > maxHTMLBytes || copiedPlainText.size() > maxTextLength ||
        selectedAXText.size() > maxTextLength) {
        return std::nullopt;
    }
    if (html.contains(QLatin1String("<!--")) || html.contains(QLatin1String("<style"), Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const auto elements = closedNativeElements(html, true);
    if (!elements || !allNamed(*elements, copiedNames)) return std::nullopt;
    for (const auto& element : *elements) {
        if ((element.name == QLatin1String("p") || element.name == QLatin1String("meta")) && element.parentStart) {
            return std::nullopt;
        }
    }
    Parser parser(html, std::nullopt);
    parser.preservesLeadingBlockWhitespace = true;
    parser.preservesInlineBoundaryWhitespace = true;
    parser.run();
    QuillDelta result{std::move(parser.ops)};
    using PasteTextEquivalenceEngine::nonNewlineUnits;
    const QString plain = result.plainText();
    const auto units = nonNewlineUnits(plain);
    if (selectedAXText.isEmpty() || nonNewlineUnits(selectedAXText) != units) return std::nullopt;
    const auto copied = nonNewlineUnits(copiedPlainText);
    if (copied != units && copied != nonNewlineUnits(QString(plain).replace(QChar(0x00A0), u' '))) return std::nullopt;
    return result;
}

bool chromiumParagraphFragmentHasOwnedBoundaries(const QString& html, const QString& selectedAXText,
                                                 const std::optional<QString>& fullAXValue,
                                                 const std::optional<TextRange>& selectedRange) {
    if (!fullAXValue || !selectedRange) return false;
    const TextRange range = *selectedRange;
    if (range.location < 0 || range.length <= 0 || fullAXValue->size() > maxTextLength ||
        range.end() > fullAXValue->size()) {
        return false;
    }
    if (fullAXValue->mid(range.location, range.length).toUtf8() != selectedAXText.toUtf8()) return false;
    if (utf8Length(html) > maxHTMLBytes) return false;
    const auto elements = closedNativeElements(html, true);
    if (!elements) return false;
    const auto topLevel = paragraphsUnder(*elements, std::nullopt);
    if (topLevel.empty()) return false;
    if (range.end() != fullAXValue->size() && fullAXValue->at(range.end()) != u'\n') return false;
    if (range.location == 0 || fullAXValue->at(range.location - 1) == u'\n') return true;
    return topLevel.front().name == QLatin1String("span");
}

std::optional<QString> chromiumParagraphPreservingReplacement(const QString& html, const QString& copiedPlainText,
                                                              const QString& selectedAXText,
                                                              const QString& replacementHTML,
                                                              const QString& replacementMarkdown) {
    static const QSet<QString> replacementNames{"html", "head", "body", "meta", "p", "span", "br"};
    const auto copied = chromiumParagraphSelectionProjection(html, copiedPlainText, selectedAXText);
    if (!copied || !plainOps(*copied)) return std::nullopt;
    if (replacementMarkdown.size() > maxTextLength || utf8Length(replacementHTML) > maxHTMLBytes) return std::nullopt;
    const auto copiedElements = closedNativeElements(html, true);
    const auto replacementElements = closedNativeElements(replacementHTML, true);
    if (!copiedElements || !replacementElements || !allNamed(*replacementElements, replacementNames)) {
        return std::nullopt;
    }
    if (!plainOps(ConstrainedMarkdown::parse(replacementMarkdown))) return std::nullopt;
    const QString wanted = CanonicalMarkdownProjector::normalizedCanonicalDocument(replacementMarkdown);
    if (canonicalDocumentOf(replacementHTML) != wanted) return std::nullopt;

    const auto copiedParagraphs = paragraphsUnder(*copiedElements, std::nullopt);
    std::optional<qsizetype> body;
    for (const auto& element : *replacementElements) {
        if (element.name == QLatin1String("body")) {
            body = element.start;
            break;
        }
    }
    const auto replacementParagraphs = paragraphsUnder(*replacementElements, body);
    if (copiedParagraphs.size() != replacementParagraphs.size() || copiedParagraphs.size() < 2) return std::nullopt;
    if (!paragraphShape(copiedParagraphs) || !paragraphShape(replacementParagraphs)) return std::nullopt;

    struct Swap {
        qsizetype start;
        qsizetype length;
        QString html;
    };
    std::vector<Swap> swaps;
    for (std::size_t k = 0; k < copiedParagraphs.size(); ++k) {
        const QString copiedInner = inner(html, copiedParagraphs[k]);
        const QString replacementInner = inner(replacementHTML, replacementParagraphs[k]);
        const QString copiedText = delta(copiedInner).plainText();
        const QString replacementText = delta(replacementInner).plainText();
        const bool copiedEmpty = emptyText(copiedText);
        const bool replacementEmpty = emptyText(replacementText);
        if (copiedEmpty && replacementEmpty) continue;
        if (copiedEmpty != replacementEmpty) return std::nullopt;
        if (holdsLineSeparator(copiedText) || holdsLineSeparator(replacementText)) return std::nullopt;
        swaps.push_back({copiedParagraphs[k].contentStart,
                         copiedParagraphs[k].contentEnd - copiedParagraphs[k].contentStart, replacementInner});
    }
    QString result = html;
    for (auto swap = swaps.rbegin(); swap != swaps.rend(); ++swap) result.replace(swap->start, swap->length, swap->html);
    if (utf8Length(result) > maxHTMLBytes || canonicalDocumentOf(result) != wanted) return std::nullopt;
    return result;
}

std::optional<QString> claudePreservingTerminalHardBreaks(const QString& html, bool literalEmptyParagraphBreaks) {
    static const QRegularExpression terminalBreak(QStringLiteral("<br\\s*/?>$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    const auto elements = closedNativeElements(html, false);
    if (!elements) return std::nullopt;
    std::vector<NativeElement> paragraphs;
    for (const auto& element : *elements) {
        if (element.name == QLatin1String("p")) paragraphs.push_back(element);
    }
    if (paragraphs.size() > maxHardBreakParagraphs) return std::nullopt;
    struct Wrap {
        qsizetype start;
        qsizetype length;
    };
    std::vector<Wrap> wraps;
    for (const auto& paragraph : paragraphs) {
        const QString content = inner(html, paragraph);
        const auto match = terminalBreak.match(content);
        if (!match.hasMatch()) continue;
        QString before = content.left(match.capturedStart());
        if (before.isEmpty() && !literalEmptyParagraphBreaks) continue;
        before.replace(anyBreak, QStringLiteral("\n"));
        if (before.contains(u'<')) return std::nullopt;
        wraps.push_back({paragraph.contentStart + match.capturedStart(), match.capturedLength()});
    }
    std::sort(wraps.begin(), wraps.end(), [](const Wrap& a, const Wrap& b) { return a.start > b.start; });
    QString result = html;
    for (const auto& wrap : wraps) {
        result.replace(wrap.start, wrap.length, QStringLiteral("<span>") + html.mid(wrap.start, wrap.length) +
                                                    QStringLiteral("</span>"));
    }
    return result;
}

} // namespace vesk::HTMLToDelta
