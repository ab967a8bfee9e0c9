#pragma once

#include "VeskKit/Paste/LastVeskPasteCandidate.h"
#include "VeskKit/Paste/PasteNormalizedText.h"
#include "VeskKit/Paste/PasteSpanVerification.h"
#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vesk {

// Finds a remembered paste in a host field after the user or the host
// changed the text around it, and proves where it landed. All offsets are
// UTF-16 units of the host text; everything is pure.
namespace PasteSpanLocator {

// MARK: Search

// Byte-identical, non-overlapping hits from left to right.
std::vector<TextRange> ranges(const QString& needle, const QString& haystack);
// Hits after normalizing both texts, mapped back to raw haystack ranges.
std::vector<TextRange> normalizedRanges(const QString& needle, const QString& haystack,
                                        PasteTextNormalizationLevel level);
// Lowercased, trimmed, whitespace runs as one space.
QString semanticNormalized(const QString& text);
// Lowercased alphanumeric words of two or more characters.
QStringList tokens(const QString& text);
// The ranges of letter-and-number words of two or more characters.
std::vector<TextRange> tokenSpans(const QString& text);

// MARK: Similarity

using Alignment = std::vector<std::pair<qsizetype, qsizetype>>;

std::set<std::pair<char32_t, char32_t>> characterBigrams(const QString& text);
double characterSimilarity(const QString& a, const QString& b);
Alignment greedyOrderedTokenAlignment(const QStringList& original, const QStringList& current);
// Longest common subsequence; greedy when the table would pass ~4M cells.
Alignment orderedTokenAlignment(const QStringList& original, const QStringList& current);
QStringList tokenWindows(const QStringList& tokens, qsizetype size);
std::map<QString, qsizetype> counts(const QStringList& values);
qsizetype longestIncreasingSubsequenceLength(const std::vector<qsizetype>& values);
std::optional<double> orderedUniqueWindowCoverage(const QStringList& original, const QStringList& current);
// Whether the text standing where the paste was is still that paste.
bool isSafeCurrentSpan(const QString& current, const QString& insertedText);
double pastePrefixScore(const QString& prefix, const QString& inserted);

// MARK: Verification

std::optional<TextRange> rangeFromAnchors(const LastVeskPasteCandidate& candidate, const QString& value);
std::optional<TextRange> inferredEditedPasteSubrange(const LastVeskPasteCandidate& candidate,
                                                     const QString& currentValue,
                                                     const TextRange& boundedRange,
                                                     const std::optional<TextRange>& currentCaretRange);
TextRange semanticReplacementBaseRange(const LastVeskPasteCandidate& candidate,
                                       const TextRange& currentPasteRange,
                                       const QString& currentPasteText);
// Always safe: refusals are decided before. `currentPasteRange` lies inside
// the value.
PasteSpanVerification makeVerification(const LastVeskPasteCandidate& candidate,
                                       const QString& currentValue,
                                       const TextRange& currentPasteRange,
                                       const std::optional<TextRange>& currentCaretRange,
                                       std::optional<qsizetype> anchorLimitedEnd,
                                       PasteProofTier proofTier);

// The locating verification: exact stored range, exact and normalized
// occurrences, the anchored region; refusals "field_mismatch",
// "element_mismatch", "unreadable_field", "bounded_span_changed_too_much",
// "span_not_found", "duplicate_inserted_text".
PasteSpanVerification verify(const LastVeskPasteCandidate& candidate, const HostFieldSignature& currentFieldSignature,
                             const std::optional<QString>& currentValue,
                             const std::optional<TextRange>& currentCaretRange,
                             std::optional<std::uint64_t> currentElementIdentity,
                             std::optional<std::uint64_t> currentWindowIdentity, const PasteIntegrityAdapter& adapter);

// MARK: Ownership of the last paste

// Proves that the last paste is still this application's untouched text in
// the same field, process and window, and where it lies; otherwise a
// "vesk_owned_..." (or related) refusal.
PasteSpanVerification verifyUnmodifiedVeskOwnership(
    const LastVeskPasteCandidate& candidate, const HostFieldSignature& currentFieldSignature,
    const std::optional<QString>& currentValue, const std::optional<TextRange>& currentCaretRange,
    std::optional<std::uint64_t> currentElementIdentity, std::optional<std::uint64_t> currentWindowIdentity,
    const std::optional<QString>& currentRichContentFingerprint,
    const std::optional<NativeContentStructureObservation>& currentNativeStructure,
    const PasteIntegrityAdapter& adapter);
// The paste, stored at 0 without anchors, is the whole field as its canonical
// Markdown renders on this surface.
bool canonicalCandidateOwnsWholeField(const LastVeskPasteCandidate& candidate, const QString& currentValue,
                                      const PasteIntegrityAdapter& adapter);
// The inserted text's range in the after-paste value when the delivered
// Markdown is a literal source shown as it stands.
std::optional<TextRange> exactLiteralAXRangeForVerifiedSource(const LastVeskPasteCandidate& candidate);

// MARK: Landing

struct Landing {
    TextRange range;
    QString text;
    bool operator==(const Landing&) const = default;
};

struct ReplacementDiff {
    TextRange beforeRange;
    TextRange afterRange;
    bool operator==(const ReplacementDiff&) const = default;
};

struct InsertionBoundaries {
    QString leading;
    QString trailing;
    bool operator==(const InsertionBoundaries&) const = default;
};

std::optional<ReplacementDiff> singleReplacementDiff(const QString& before, const QString& after);
std::optional<TextRange> deriveInsertedSpan(const std::optional<QString>& before, const QString& after,
                                            const QString& insertedText,
                                            const std::optional<TextRange>& selectedRangeBefore,
                                            const std::optional<TextRange>& caretRangeBefore,
                                            bool allowUnboundDiffFallback);
std::optional<Landing> deriveObservedLanding(const QString& before, const QString& after,
                                             const QString& plannedInsertedText,
                                             const std::optional<TextRange>& selectedRangeBefore,
                                             const std::optional<TextRange>& caretRangeBefore,
                                             bool allowUnboundDiffFallback);
// A pure insertion proven without a caret; ambiguity is refusal.
std::optional<Landing> uniqueExactInsertion(const QString& before, const QString& after,
                                            const QString& insertedText);
std::optional<InsertionBoundaries> observedInsertionBoundaries(const QString& insertedText,
                                                               const QString& leading,
                                                               const QString& trailing,
                                                               bool allowsHTMLSpaceProjection);
// At most 48 units following the span.
QString suffixAnchor(const QString& value, const TextRange& span);
QString canonicalWithoutAutomaticInsertionBoundaries(const QString& canonical, const QString& semanticText,
                                                     const QString& leading, const QString& trailing);

} // namespace PasteSpanLocator

} // namespace vesk
