#include "VeskKit/Paste/NativeSelectionProjections.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Selection/NativeRichTextProjection.h"

#include <QRegularExpression>

namespace vesk {

namespace {

constexpr qsizetype maxHTMLBytes = 400000;
constexpr qsizetype maxFieldLength = 40000;
constexpr qsizetype maxCopyLength = 80000;

// Not between a high surrogate and the low surrogate after it.
bool isScalarBoundary(const QString& text, std::int64_t offset) {
    if (offset <= 0 || offset >= text.size()) return true;
    return !(text.at(offset - 1).isHighSurrogate() && text.at(offset).isLowSurrogate());
}

bool inside(const TextRange& range, const QString& text) {
    return range.location >= 0 && range.length >= 1 && range.end() <= text.size();
}

QString textAt(const QString& text, const TextRange& range) { return text.mid(range.location, range.length); }

} // namespace

std::optional<TextRange> NativeLiteralCanonicalSelectionProjection::targetRange(
    const QString& sourceHTML, const QString& copiedPlainText, const QString& frozenAXValue,
    const TextRange& verified, const QString& selectedText, const QString& markdown) {
    using namespace CanonicalMarkdownProjector;
    if (utf8Length(sourceHTML) > maxHTMLBytes || frozenAXValue.size() > maxFieldLength ||
        copiedPlainText.size() > maxCopyLength || markdown.size() > maxCopyLength) {
        return std::nullopt;
    }
    if (frozenAXValue.isEmpty() || selectedText.isEmpty()) return std::nullopt;
    if (!inside(verified, frozenAXValue) || !isScalarBoundary(frozenAXValue, verified.location) ||
        !isScalarBoundary(frozenAXValue, verified.end()) || textAt(frozenAXValue, verified) != selectedText) {
        return std::nullopt;
    }
    if (!HTMLToDelta::nativeParagraphHTML(sourceHTML)) return std::nullopt;
    const auto p = claudePlainParagraphProjection(sourceHTML, std::nullopt);
    if (!p) return std::nullopt;
    const QString& literal = p->literalSource;
    if (literal.size() > maxFieldLength) return std::nullopt;
    if (copiedPlainText != p->nativeCopyText && copiedPlainText != literal) return std::nullopt;
    if (ConstrainedMarkdown::render(QuillDelta{{QuillOp{literal, {}}}}) != markdown) return std::nullopt;

    std::optional<TextRange> source;
    if (frozenAXValue == literal ||
        (p->preservesHardBreaks && p->terminalHardBreakMayExposeAXEndMarker && frozenAXValue == literal + u'\n')) {
        source = verified;
    } else {
        source = p->literalRowSourceRange(verified, frozenAXValue, std::nullopt);
    }
    if (!source || literal.isEmpty() || !inside(*source, literal) || !isScalarBoundary(literal, source->location) ||
        !isScalarBoundary(literal, source->end()) || textAt(literal, *source) != selectedText) {
        return std::nullopt;
    }
    std::vector<qsizetype> positions;
    positions.reserve(std::size_t(literal.size()) + 1);
    qsizetype i = 0;
    for (const QChar unit : literal) {
        positions.push_back(i);
        if (i + 1 < markdown.size() && markdown.at(i) == u'\\' && markdown.at(i + 1) == unit) ++i;
        if (i >= markdown.size() || markdown.at(i) != unit) return std::nullopt;
        ++i;
    }
    positions.push_back(i);
    if (i != markdown.size()) return std::nullopt;
    const qsizetype start = positions[std::size_t(source->location)];
    return TextRange{start, positions[std::size_t(source->end())] - start};
}

bool NativePlainSelectionBoundaryProjection::nativeDocumentPreservesPhysicalSelection(const QString& document,
                                                                                     const QString& fullAXValue,
                                                                                     const TextRange& range) {
    if (!inside(range, fullAXValue) || !inside(range, document)) return false;
    const auto projection = NativeRichTextProjection::make(document, fullAXValue, false, {}, {});
    if (!projection) return false;
    const auto slice = projection->selectionSlice(range);
    if (!slice || slice->range != range || !slice->omittedNewlines.empty()) return false;
    return document.left(range.end()).toUtf8() == fullAXValue.left(range.end()).toUtf8();
}

std::optional<QString> NativePlainSelectionBoundaryProjection::claudeParagraphLiteral(
    const QString& copiedPlainText, const QString& sourceHTML, const QString& fullAXValue, const TextRange& range,
    const QString& selectedAXText) {
    static const QRegularExpression slicedParagraph(
        QStringLiteral("\\A<p\\s+data-pm-slice=(?:\"1 1 \\[\\]\"|'1 1 \\[\\]')>[^<]*</p>\\z"),
        QRegularExpression::CaseInsensitiveOption);
    if (selectedAXText.isEmpty() || fullAXValue.size() > maxFieldLength || utf8Length(sourceHTML) > maxHTMLBytes ||
        !inside(range, fullAXValue)) {
        return std::nullopt;
    }
    for (const QChar c : selectedAXText) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) return std::nullopt;
    }
    if (textAt(fullAXValue, range) != selectedAXText || copiedPlainText != selectedAXText + u'\n') return std::nullopt;
    if (range.location != 0 && fullAXValue.at(range.location - 1) != u'\n') return std::nullopt;
    if (range.end() != fullAXValue.size() && fullAXValue.at(range.end()) != u'\n') return std::nullopt;
    if (PasteTextEquivalenceEngine::claudeComposerUniquePartialSelectionRange(copiedPlainText, fullAXValue) != range) {
        return std::nullopt;
    }
    const auto fragments = HTMLToDelta::nativeParagraphHTML(sourceHTML);
    if (!fragments || fragments->size() != 2 || fragments->at(1).toLower() != QLatin1String("<p></p>") ||
        !slicedParagraph.match(fragments->at(0)).hasMatch()) {
        return std::nullopt;
    }
    const auto bare = CanonicalMarkdownProjector::claudePlainParagraphProjection(sourceHTML, std::nullopt);
    if (!bare || bare->preservesHardBreaks || bare->literalSource != copiedPlainText) return std::nullopt;
    const auto copied = CanonicalMarkdownProjector::claudePlainParagraphProjection(sourceHTML, copiedPlainText);
    if (!copied || copied->preservesHardBreaks || copied->literalSource != copiedPlainText ||
        copied->nativeCopyText != copiedPlainText) {
        return std::nullopt;
    }
    return selectedAXText;
}

std::optional<TextRange> NativePlainSelectionBoundaryProjection::contentRangeForPhysicalSelection(
    const std::optional<NativeSelectionReleaseWitness>& witness, const QString& fullAXValue,
    const TextRange& physicalRange, const QString& selectedLiteral) {
    using PasteTextEquivalenceEngine::nonNewlineUnits;
    if (!witness || witness->fullValue != fullAXValue || witness->nativeRange != physicalRange ||
        witness->selectedMarkerText != selectedLiteral || !witness->coordinateDocument) {
        return std::nullopt;
    }
    const QString& document = *witness->coordinateDocument;
    if (document != fullAXValue && witness->coordinateSource != NativeSelectionReleaseWitness::CoordinateSource::nativeMarker) {
        return std::nullopt;
    }
    const auto projection = NativeRichTextProjection::make(document, fullAXValue, false, {}, {});
    if (!projection) return std::nullopt;
    const auto content = projection->contentRange(physicalRange);
    if (!content || content->location < 0 || content->length < 1) return std::nullopt;
    const auto slice = projection->selectionSlice(*content);
    if (!slice || !content->isValid(fullAXValue) || !slice->range.isValid(document)) return std::nullopt;
    const auto literalUnits = nonNewlineUnits(selectedLiteral);
    if (nonNewlineUnits(textAt(fullAXValue, *content)) != literalUnits ||
        nonNewlineUnits(textAt(document, slice->range)) != literalUnits) {
        return std::nullopt;
    }
    if (slice->range != physicalRange || textAt(document, physicalRange) != selectedLiteral) return std::nullopt;
    return content;
}

} // namespace vesk
