#include "VeskKit/Paste/NativeBlockSplice.h"

#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace vesk {

namespace {

constexpr std::size_t maxCandidates = 256;

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedLineBreaks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isLineBreak(text[start])) ++start;
    while (end > start && isLineBreak(text[end - 1])) --end;
    return text.mid(start, end - start);
}

QString slice(const QString& text, qsizetype from, qsizetype to) { return text.mid(from, to - from); }

bool siblings(const HTMLToDelta::NativeElement& a, const HTMLToDelta::NativeElement& b) {
    return a.parentStart == b.parentStart;
}

bool isList(const QString& name) { return name == QLatin1String("ul") || name == QLatin1String("ol"); }

QString markdownOf(const QString& html, NativeBlockInlineProjection projection) {
    using namespace CanonicalMarkdownProjector;
    switch (projection) {
    case NativeBlockInlineProjection::literal:
        return ConstrainedMarkdown::render(HTMLToDelta::delta(html));
    case NativeBlockInlineProjection::claudeLiteralParagraphRows:
        if (const auto p = claudePlainParagraphProjection(QStringLiteral("<meta data-pm-slice=\"0 0 []\">") + html,
                                                          std::nullopt)) {
            return ConstrainedMarkdown::render(QuillDelta{{QuillOp{p->literalSource, {}}}});
        }
        [[fallthrough]];
    case NativeBlockInlineProjection::claudeComposerSource:
        return ConstrainedMarkdown::render(
            ConstrainedMarkdown::interpretingClaudeComposerInlineSource(HTMLToDelta::delta(html)));
    }
    return {};
}

QString inNativeContext(const QString& markdown, int depth) {
    if (depth == 0) return markdown;
    QStringList lines = markdown.split(u'\n');
    const QString indent(2 * depth, u' ');
    for (QString& line : lines) {
        if (!line.isEmpty()) line.prepend(indent);
    }
    return lines.join(u'\n');
}

int containingListDepth(const HTMLToDelta::NativeElement& element,
                        const std::map<qsizetype, HTMLToDelta::NativeElement>& byStart) {
    int depth = 0;
    auto current = element.parentStart;
    while (current) {
        const auto found = byStart.find(*current);
        if (found == byStart.end()) break;
        if (isList(found->second.name)) ++depth;
        current = found->second.parentStart;
    }
    return depth;
}

} // namespace

std::optional<NativeBlockSplice> HTMLToDelta::replacingUniqueNativeBlockRange(
    const QString& html, const QString& selectedMarkdown, const QString& replacementHTML,
    const std::optional<QString>& replacementMarkdown, NativeSelectionMarkdownCoordinates coordinates,
    NativeBlockInlineProjection projection) {
    using CanonicalMarkdownProjector::equivalentDocuments;
    static const QSet<QString> blockNames{"p", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre"};
    const auto elements = closedNativeElements(html, false);
    const auto replacementElements = closedNativeElements(replacementHTML, false);
    if (!elements || !replacementElements) return std::nullopt;
    const auto body = std::find_if(replacementElements->begin(), replacementElements->end(),
                                   [](const NativeElement& e) { return e.name == QLatin1String("body"); });
    if (body == replacementElements->end()) return std::nullopt;
    const QString selection = trimmedLineBreaks(selectedMarkdown);
    if (selection.isEmpty()) return std::nullopt;

    std::vector<NativeElement> candidates;
    for (const auto& element : *elements) {
        if (blockNames.contains(element.name)) candidates.push_back(element);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    if (candidates.empty() && projection == NativeBlockInlineProjection::literal) {
        return replacingUniqueNativeInlineRows(html, selectedMarkdown, replacementHTML, replacementMarkdown);
    }
    if (candidates.size() > maxCandidates) return std::nullopt;
    std::map<qsizetype, NativeElement> byStart;
    for (const auto& element : *elements) byStart.emplace(element.start, element);
    std::vector<QString> own;
    own.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        own.push_back(trimmedLineBreaks(markdownOf(slice(html, candidate.start, candidate.end), projection)));
    }

    std::optional<std::pair<qsizetype, qsizetype>> match;
    for (std::size_t startIndex = 0; startIndex < candidates.size(); ++startIndex) {
        if (own[startIndex].isEmpty()) continue;
        const NativeElement& s = candidates[startIndex];
        qsizetype previousEnd = s.start;
        for (std::size_t k = startIndex; k < candidates.size(); ++k) {
            const NativeElement& e = candidates[k];
            if (!siblings(s, e)) continue;
            if (!trimmedWhitespace(slice(html, previousEnd, e.start)).isEmpty()) break;
            previousEnd = e.end;
            if (own[k].isEmpty()) continue;
            const int depth = containingListDepth(s, byStart);
            const QString spanMarkdown = trimmedLineBreaks(markdownOf(slice(html, s.start, e.end), projection));
            const QString contextMarkdown = inNativeContext(spanMarkdown, depth);
            const bool inContext = equivalentDocuments(contextMarkdown, selection);
            const bool matches = coordinates == NativeSelectionMarkdownCoordinates::document
                                     ? inContext
                                     : inContext || equivalentDocuments(spanMarkdown, selection);
            if (!matches) continue;
            if (depth > 0) {
                std::vector<NativeElement> run;
                for (const auto& element : *elements) {
                    if (siblings(element, s) && element.start >= s.start && element.end <= e.end) run.push_back(element);
                }
                if (!run.empty() && std::all_of(run.begin(), run.end(), [](const auto& x) { return isList(x.name); })) {
                    std::vector<NativeElement> children;
                    for (const auto& element : *replacementElements) {
                        if (element.parentStart == body->start) children.push_back(element);
                    }
                    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
                    if (children.empty() ||
                        !std::all_of(children.begin(), children.end(), [](const auto& x) { return isList(x.name); })) {
                        return std::nullopt;
                    }
                    qsizetype cursor = body->contentStart;
                    for (const auto& child : children) {
                        if (!trimmedWhitespace(slice(replacementHTML, cursor, child.start)).isEmpty()) return std::nullopt;
                        cursor = child.end;
                    }
                    if (!trimmedWhitespace(slice(replacementHTML, cursor, body->contentEnd)).isEmpty()) return std::nullopt;
                }
                if (!replacementMarkdown) return std::nullopt;
                const QString replacementInContext =
                    inNativeContext(trimmedLineBreaks(markdownOf(replacementHTML, projection)), inContext ? depth : 0);
                if (!equivalentDocuments(replacementInContext, trimmedLineBreaks(*replacementMarkdown))) {
                    return std::nullopt;
                }
            }
            if (match) return std::nullopt;
            match = std::make_pair(s.start, e.end);
        }
    }
    if (!match) return std::nullopt;
    const auto [lo, hi] = *match;
    const QString prefix = html.left(lo);
    const QString suffix = html.mid(hi);
    const QString spliced = prefix + slice(replacementHTML, body->contentStart, body->contentEnd) + suffix;
    return NativeBlockSplice{spliced, markdownOf(spliced, projection), markdownOf(slice(html, lo, hi), projection),
                             prefix, suffix};
}

std::optional<TextRange> NativeBlockSplice::nativeReplacementRange(const QString& fullText,
                                                                   const TextRange& core) const {
    if (core.location < 0 || core.length < 1) return std::nullopt;
    if (core.location > fullText.size() || fullText.size() - core.location < core.length) return std::nullopt;
    const qsizetype location = core.location;
    const qsizetype lineStart = location == 0 ? 0 : fullText.lastIndexOf(u'\n', location - 1) + 1;
    if (lineStart == location) return core;
    qsizetype lineEnd = fullText.indexOf(u'\n', location);
    if (lineEnd < 0) lineEnd = fullText.size();
    if (core.end() < lineEnd) return std::nullopt;
    const auto document = PasteStructuralDocument::from(ConstrainedMarkdown::parse(sourceCanonicalMarkdown));
    if (!document || document->blocks.empty()) return std::nullopt;
    const auto& block = document->blocks.front();
    if (slice(fullText, location, lineEnd) != block.text) return std::nullopt;
    const QString marker = slice(fullText, lineStart, location);
    switch (block.kind) {
    case PasteStructuralBlockKind::ordered:
        if (!block.ordinal || marker != QString::number(*block.ordinal) + QStringLiteral(". ")) return std::nullopt;
        break;
    case PasteStructuralBlockKind::bullet: {
        static const QStringList markers{QStringLiteral("\u2022 "), QStringLiteral("\u25E6 "), QStringLiteral("\u25AA "),
                                         QStringLiteral("\u25A0 ")};
        if (!markers.contains(marker)) return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    return TextRange{lineStart, core.end() - lineStart};
}

} // namespace vesk
