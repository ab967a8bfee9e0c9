#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/NativeBlockSplice.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QSet>

#include <algorithm>

namespace vesk::HTMLToDelta {

namespace {

constexpr std::size_t maxElements = 2048;
constexpr qsizetype maxMarkdownBytes = 100000;
constexpr std::size_t maxParents = 32;
constexpr std::size_t maxRows = 256;
constexpr std::size_t maxBlocks = 256;
constexpr qsizetype maxSplicedBytes = 400000;

// Private markers of the row proof: set into a scratch copy only, never into
// anything that leaves the process.
const QString rowStartMarker = QStringLiteral("\uE000VeskRowStart\uE001");
const QString rowEndMarker = QStringLiteral("\uE000VeskRowEnd\uE001");

const QSet<QString>& inlineNames() {
    static const QSet<QString> names{"span", "strong", "b", "em", "i", "s", "strike", "del", "a", "br"};
    return names;
}

bool isContainer(const QString& name) {
    return name == QLatin1String("html") || name == QLatin1String("body") || name == QLatin1String("div");
}

QString sliceOf(const QString& text, qsizetype from, qsizetype to) { return text.mid(from, to - from); }

QString rendered(const QString& html) { return ConstrainedMarkdown::render(delta(html)); }

bool isHTMLWhitespace(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
    });
}

std::vector<NativeElement> childrenOf(const std::vector<NativeElement>& elements, std::optional<qsizetype> parent) {
    std::vector<NativeElement> children;
    for (const auto& element : elements) {
        if (element.parentStart == parent) children.push_back(element);
    }
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return children;
}

std::optional<QString> inlineRowReplacement(const QString& html, const QString& markdown) {
    using Kind = HeyVeskMarkdownBlock::Kind;
    const auto blocks = HeyVeskMarkdownDocument::parse(markdown);
    if (blocks.empty() || blocks.size() > maxBlocks) return std::nullopt;
    if (!std::all_of(blocks.begin(), blocks.end(),
                     [](const auto& b) { return b.kind == Kind::paragraph || b.kind == Kind::spacer; })) {
        return std::nullopt;
    }
    const auto elements = closedNativeElements(html, true);
    if (!elements) return std::nullopt;
    const auto body = std::find_if(elements->begin(), elements->end(),
                                   [](const NativeElement& e) { return e.name == QLatin1String("body"); });
    if (body == elements->end()) return std::nullopt;
    if (ConstrainedMarkdown::render(ConstrainedMarkdown::parseInlineContent(markdown)) != markdown) return std::nullopt;
    const QString content = sliceOf(html, body->contentStart, body->contentEnd);
    if (rendered(content) == markdown) return content;
    const auto children = childrenOf(*elements, body->start);
    if (children.size() != blocks.size() ||
        !std::all_of(children.begin(), children.end(), [](const auto& c) { return c.name == QLatin1String("p"); })) {
        return std::nullopt;
    }
    QStringList rows;
    qsizetype cursor = body->contentStart;
    for (std::size_t k = 0; k < children.size(); ++k) {
        const auto& child = children[k];
        if (!trimmedWhitespace(sliceOf(html, cursor, child.start)).isEmpty()) return std::nullopt;
        const QString inner = sliceOf(html, child.contentStart, child.contentEnd);
        if (blocks[k].kind == Kind::paragraph) {
            if (ConstrainedMarkdown::render(ConstrainedMarkdown::parseInlineContent(blocks[k].text)) != rendered(inner)) {
                return std::nullopt;
            }
            rows.append(inner);
        } else {
            std::vector<NativeElement> within;
            for (const auto& element : *elements) {
                if (element.start >= child.contentStart && element.end <= child.contentEnd) within.push_back(element);
            }
            if (within.empty()) {
                if (!isHTMLWhitespace(inner)) return std::nullopt;
            } else if (within.size() == 1 && within.front().name == QLatin1String("br")) {
                if (!isHTMLWhitespace(sliceOf(html, child.contentStart, within.front().start)) ||
                    !isHTMLWhitespace(sliceOf(html, within.front().end, child.contentEnd))) {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
            rows.append(QString());
        }
        cursor = child.end;
    }
    if (!trimmedWhitespace(sliceOf(html, cursor, body->contentEnd)).isEmpty()) return std::nullopt;
    const QString joined = rows.join(QStringLiteral("<br>"));
    if (rendered(joined) != markdown) return std::nullopt;
    return joined;
}

struct Row {
    qsizetype start = 0;
    qsizetype end = 0;
    bool empty = true;
};

} // namespace

std::optional<NativeBlockSplice> replacingUniqueNativeInlineRows(const QString& html, const QString& selectedMarkdown,
                                                                 const QString& replacementHTML,
                                                                 const std::optional<QString>& replacementMarkdown) {
    const auto elements = closedNativeElements(html, true);
    if (!elements || elements->size() > maxElements) return std::nullopt;
    for (const auto& element : *elements) {
        if (!inlineNames().contains(element.name) && !isContainer(element.name) && element.name != QLatin1String("head") &&
            element.name != QLatin1String("meta")) {
            return std::nullopt;
        }
    }
    const qsizetype selectedBytes = utf8Length(selectedMarkdown);
    if (selectedBytes < 1 || selectedBytes > maxMarkdownBytes || !replacementMarkdown) return std::nullopt;
    const qsizetype replacementBytes = utf8Length(*replacementMarkdown);
    if (replacementBytes < 1 || replacementBytes > maxMarkdownBytes) return std::nullopt;
    const auto rowsHTML = inlineRowReplacement(replacementHTML, *replacementMarkdown);
    if (!rowsHTML) return std::nullopt;
    const auto rowsElements = closedNativeElements(*rowsHTML, true);
    if (!rowsElements || !std::all_of(rowsElements->begin(), rowsElements->end(),
                                      [](const auto& e) { return inlineNames().contains(e.name); })) {
        return std::nullopt;
    }
    const QuillDelta documentDelta = delta(html);
    const QuillDelta rowsDelta = delta(*rowsHTML);
    const QString documentText = documentDelta.plainText();

    std::vector<std::optional<qsizetype>> parents;
    for (const auto& element : *elements) {
        if (isContainer(element.name)) parents.push_back(element.start);
    }
    parents.push_back(std::nullopt);
    if (parents.size() > maxParents) return std::nullopt;

    std::optional<std::pair<qsizetype, qsizetype>> match;
    for (const auto& parent : parents) {
        const auto children = childrenOf(*elements, parent);
        std::vector<Row> rows;
        std::optional<qsizetype> rowStart;
        std::optional<qsizetype> rowEnd;
        const auto finishRow = [&] {
            if (rowStart && rowEnd) {
                rows.push_back({*rowStart, *rowEnd, false});
            } else {
                rows.push_back({});
            }
            rowStart.reset();
            rowEnd.reset();
        };
        std::optional<qsizetype> previousEnd;
        bool stray = false;
        for (const auto& child : children) {
            if (previousEnd && !trimmedWhitespace(sliceOf(html, *previousEnd, child.start)).isEmpty()) {
                rows.clear();
                rowStart.reset();
                rowEnd.reset();
                stray = true;
                break;
            }
            previousEnd = child.end;
            if (child.name == QLatin1String("br")) {
                finishRow();
            } else if (inlineNames().contains(child.name)) {
                for (const auto& inner : *elements) {
                    if (inner.start > child.start && inner.end < child.end && !inlineNames().contains(inner.name)) {
                        return std::nullopt;
                    }
                }
                if (!rowStart) rowStart = child.start;
                rowEnd = child.end;
            } else {
                finishRow();
                rows.push_back({});
            }
        }
        if (!stray) finishRow();
        if (rows.size() > maxRows) return std::nullopt;
        for (std::size_t a = 0; a < rows.size(); ++a) {
            if (rows[a].empty) continue;
            const QString first = rendered(sliceOf(html, rows[a].start, rows[a].end));
            if (first != selectedMarkdown && !selectedMarkdown.startsWith(first + u'\n')) continue;
            for (std::size_t b = a; b < rows.size(); ++b) {
                if (rows[b].empty) continue;
                const qsizetype lo = rows[a].start;
                const qsizetype hi = rows[b].end;
                const bool blockInside = std::any_of(elements->begin(), elements->end(), [&](const NativeElement& e) {
                    return e.parentStart == parent && e.start >= lo && e.end <= hi && !inlineNames().contains(e.name);
                });
                if (blockInside) continue;
                if (rendered(sliceOf(html, lo, hi)) != selectedMarkdown) continue;
                if (match) return std::nullopt;
                match = std::make_pair(lo, hi);
            }
        }
    }
    if (!match) return std::nullopt;
    const auto [lo, hi] = *match;
    const QString spanText = delta(sliceOf(html, lo, hi)).plainText();
    if (spanText.isEmpty()) return std::nullopt;

    for (const QString& marker : {rowStartMarker, rowEndMarker}) {
        if (html.contains(marker) || documentText.contains(marker)) return std::nullopt;
    }
    const QString marked = html.left(lo) + rowStartMarker + sliceOf(html, lo, hi) + rowEndMarker + html.mid(hi);
    const QString markedText = delta(marked).plainText();
    const qsizetype startAt = markedText.indexOf(rowStartMarker);
    const qsizetype endAt = markedText.indexOf(rowEndMarker);
    if (startAt < 0 || endAt < 0 || endAt < startAt + rowStartMarker.size()) return std::nullopt;
    const QString before = markedText.left(startAt);
    const QString between = sliceOf(markedText, startAt + rowStartMarker.size(), endAt);
    const QString after = markedText.mid(endAt + rowEndMarker.size());
    if (between != spanText || before + spanText + after != documentText) return std::nullopt;

    const qsizetype location = documentText.indexOf(spanText);
    if (location < 0 || location != before.size() || documentText.indexOf(spanText, location + 1) >= 0) {
        return std::nullopt;
    }
    const qsizetype spanEnd = location + spanText.size();
    if ((location != 0 && documentText.at(location - 1) != u'\n') ||
        (spanEnd != documentText.size() && documentText.at(spanEnd) != u'\n')) {
        return std::nullopt;
    }
    const auto prefix = NativeLiteralInsertionSource::slice(documentDelta, 0, location);
    const auto span = NativeLiteralInsertionSource::slice(documentDelta, location, spanText.size());
    const auto suffix = NativeLiteralInsertionSource::slice(documentDelta, spanEnd, documentText.size() - spanEnd);
    if (!prefix || !span || !suffix || ConstrainedMarkdown::render(*span) != selectedMarkdown) return std::nullopt;
    QuillDelta expected = *prefix;
    expected.ops.insert(expected.ops.end(), rowsDelta.ops.begin(), rowsDelta.ops.end());
    expected.ops.insert(expected.ops.end(), suffix->ops.begin(), suffix->ops.end());

    const QString spliced = html.left(lo) + *rowsHTML + html.mid(hi);
    if (utf8Length(spliced) > maxSplicedBytes) return std::nullopt;
    const QuillDelta splicedDelta = delta(spliced);
    const QString splicedMarkdown = ConstrainedMarkdown::render(splicedDelta);
    if (splicedDelta.plainText() != expected.plainText() || splicedMarkdown != ConstrainedMarkdown::render(expected)) {
        return std::nullopt;
    }
    return NativeBlockSplice{spliced, splicedMarkdown, selectedMarkdown, html.left(lo), html.mid(hi)};
}

} // namespace vesk::HTMLToDelta
