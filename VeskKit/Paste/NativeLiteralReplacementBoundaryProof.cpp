#include "VeskKit/Paste/NativeLiteralReplacementBoundaryProof.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/PasteLandingRecords.h"

namespace vesk {

namespace {

// The gates run before any projection work.
constexpr qsizetype kMaximumHTMLBytes = 400000;
constexpr qsizetype kMaximumAXUnits = 40000;
constexpr qsizetype kMaximumCopiedUnits = 80000;

template <typename T>
bool presentAndEqual(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a == *b;
}

} // namespace

NativeLiteralReplacementBoundaryProof::NativeLiteralReplacementBoundaryProof(QString frozenAX, TextRange ownedAXRange,
                                                                             QString sourceAfter,
                                                                             TextRange ownedSourceRangeAfter,
                                                                             QString canonicalAfter, QString htmlAfter)
    : m_frozenAX(std::move(frozenAX)), m_ownedAXRange(ownedAXRange), m_sourceAfter(std::move(sourceAfter)),
      m_ownedSourceRangeAfter(ownedSourceRangeAfter), m_canonicalAfter(std::move(canonicalAfter)),
      m_htmlAfter(std::move(htmlAfter)) {}

std::optional<NativeLiteralReplacementBoundaryProof> NativeLiteralReplacementBoundaryProof::make(
    const QString& sourceHTML, const QString& copiedPlainText, const QString& frozenAX, const TextRange& ownedAXRange,
    const std::optional<QString>& selectedCanonicalMarkdown, const QString& targetLiteral, const PastePayload& payload) {
    if (utf8Length(sourceHTML) > kMaximumHTMLBytes || frozenAX.size() > kMaximumAXUnits ||
        copiedPlainText.size() > kMaximumCopiedUnits)
        return std::nullopt;
    const auto before = CanonicalMarkdownProjector::claudePlainParagraphProjection(sourceHTML, copiedPlainText);
    if (!before || !before->matchesAX(frozenAX)) return std::nullopt;
    if (!payload.html || !payload.canonicalMarkdown) return std::nullopt;
    const auto after = CanonicalMarkdownProjector::claudePlainParagraphProjection(*payload.html, std::nullopt);
    if (!after || payload.plainText != after->literalSource) return std::nullopt;
    // The payload's Markdown must be its literal source without any formatting.
    if (ConstrainedMarkdown::render(QuillDelta{{QuillOp{after->literalSource, {}}}}) != *payload.canonicalMarkdown)
        return std::nullopt;

    std::optional<QString> selectedSource;
    if (selectedCanonicalMarkdown)
        selectedSource = CanonicalMarkdownProjector::claudeLiteralParagraphSource(*selectedCanonicalMarkdown, true);
    std::optional<TextRange> sourceRange;
    if (ownedAXRange.location == 0 && ownedAXRange.length == frozenAX.size() && selectedSource &&
        *selectedSource == before->literalSource)
        sourceRange = TextRange{0, before->literalSource.size()};
    else
        sourceRange = before->literalRowSourceRange(ownedAXRange, frozenAX, selectedSource);
    if (!sourceRange || !sourceRange->isValid(before->literalSource)) return std::nullopt;

    QString sourceAfter = before->literalSource;
    sourceAfter.replace(sourceRange->location, sourceRange->length, targetLiteral);
    if (sourceAfter != after->literalSource) return std::nullopt;
    return NativeLiteralReplacementBoundaryProof(frozenAX, ownedAXRange, sourceAfter,
                                                 TextRange{sourceRange->location, targetLiteral.size()},
                                                 *payload.canonicalMarkdown, *payload.html);
}

std::optional<TextRange> NativeLiteralReplacementBoundaryProof::replacementRangeAfter(
    const QString& frozenAXValue, const TextRange& ownedRangeBefore, const QString& fullValueAfter,
    const QString& fullCanonicalAfter) const {
    const TextRange& range = m_ownedSourceRangeAfter;
    if (m_frozenAX != frozenAXValue || m_ownedAXRange != ownedRangeBefore || m_sourceAfter != fullValueAfter ||
        m_canonicalAfter != fullCanonicalAfter || range.location < 0 || range.length <= 0 ||
        range.location > fullValueAfter.size() || range.length > fullValueAfter.size() - range.location)
        return std::nullopt;
    return range;
}

bool NativeLiteralReplacementBoundaryProof::isBound(const PasteIntegrityLandingEvidence& evidence) const {
    const auto& expected = evidence.expectedSignature;
    if (!expected || expected->appBundleID != CanonicalMarkdownProjector::kClaudeBundleID || !expected->pid ||
        *expected->pid <= 0)
        return false;
    if (!evidence.currentSignature || evidence.currentSignature->pid != expected->pid) return false;
    if (!presentAndEqual(evidence.expectedElementIdentity, evidence.currentElementIdentity)) return false;
    if (!presentAndEqual(evidence.expectedWindowIdentity, evidence.currentWindowIdentity)) return false;
    if (!evidence.adapter.allowsNativeCanonicalReadback || !evidence.canonicalWholeFieldSelectionProven) return false;
    if (!evidence.expectedRange || evidence.expectedRange->location != 0 || evidence.expectedRange->length <= 0)
        return false;
    if (evidence.protectedSemanticRange != m_ownedAXRange) return false;
    if (evidence.before != m_frozenAX || evidence.expectedReplacement != m_sourceAfter) return false;
    return evidence.expectedCanonicalMarkdown == m_canonicalAfter && evidence.expectedSourceHTML == m_htmlAfter;
}

} // namespace vesk
