#pragma once

// Whether two renderings of a text are the same text for a surface, and
// where a text stands in a field apart from its line breaks. Every function
// is pure and may run on any thread.

#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteLandingRecords.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::PasteTextEquivalenceEngine {

// LF, VT, CR, NEL, U+2028 and U+2029; the form feed is not one.
bool isNewlineUnit(char16_t unit);
// "\r\n", then "\r", become "\n"; the result is composed to NFC.
QString lineNormalized(const QString& text);

// The UTF-16 units of `text` without its newline units, in order.
std::vector<char16_t> nonNewlineUnits(const QString& text);
bool equivalentIgnoringNewlines(const QString& a, const QString& b);

// Whether `observed` (the field's text) is `expected` (the source) as the
// adapter's surface renders it.
bool equivalent(const QString& expected, const QString& observed, const PasteIntegrityAdapter& adapter);
// How two whole-field texts match without any surface rendering; nothing
// when they do not.
std::optional<PasteIntegrityMatchKind> equivalentFullField(const QString& expected, const QString& observed,
                                                           const PasteIntegrityAdapter& adapter);

// At most `maximumMatches` occurrences compared without newline units, as
// ranges of `haystack` in ascending order; empty past 40,000 units. Linear.
std::vector<TextRange> newlineProjectedRanges(const QString& needle, const QString& haystack, int maximumMatches);
// The range of `after` that holds `replacement` put at `range` of `before`,
// when `after` is that result apart from newline units.
std::optional<TextRange> newlineEquivalentReplacementRange(const QString& before, const TextRange& range,
                                                           const QString& replacement, const QString& after);
// Whether a prose surface's selection covers all of the field but newlines.
bool proseSelectionCoversField(const PasteIntegrityAdapter& adapter, const QString& selectedText,
                               const QString& fullValue, const TextRange& range);

// MARK: Developer chat and Claude composers

// A reported selection range may differ from the one found by text by this
// many units at each end.
inline constexpr qsizetype kSelectionToleranceUnits = 16;

// Whether a developer chat field holds the whole source, as the composer
// renders it (soft breaks folded, list rows run together, breaks shortened).
bool developerChatWholeSourceMatchesAXField(const QString& source, const QString& axText);
// The one range of `axValue` a copied selection occupies, when it agrees
// with the reported range.
std::optional<TextRange> developerChatUniqueSelectionRange(const QString& copiedText, const QString& axValue,
                                                           const TextRange& reportedRange);
bool developerChatSelectionMatchesReportedRange(const QString& copiedText, const QString& axValue,
                                                const TextRange& reportedRange);
// A partial selection of the Claude composer, located line by line and
// byte for byte; absent unless exactly one place matches.
std::optional<TextRange> claudeComposerUniquePartialSelectionRange(const QString& copiedText, const QString& axValue);
bool claudeComposerSelectionMatchesReportedRange(const QString& copiedText, const QString& axValue,
                                                 const TextRange& reportedRange);

// MARK: Slack list rendering

// A text with the composer's list markers folded to one comparable form.
QString normalizedSlackText(const QString& text);
// An ordered list numbered 1, 2, ... as a selection of it reads back: the
// first row loses its marker and the row breaks vanish.
std::optional<QString> flattenedOrderedSelection(const QString& text);

} // namespace vesk::PasteTextEquivalenceEngine
