#pragma once

// The least of landing verification's text equivalence that span
// verification needs; the surface-specific allowances come with it.

#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <vector>

namespace vesk::PasteTextEquivalenceEngine {

// The UTF-16 units of `text` without LF, VT, CR, NEL, U+2028 and U+2029.
std::vector<char16_t> nonNewlineUnits(const QString& text);
// Whether `observed` is an acceptable rendering of `expected`: canonically
// equal after line-end normalization, or, where the adapter accepts prose
// newline readback, equal but for line breaks.
bool equivalent(const QString& expected, const QString& observed, const PasteIntegrityAdapter& adapter);
// At most `maximumMatches` occurrences compared without line breaks, as raw
// haystack ranges; empty past 40,000 units.
std::vector<TextRange> newlineProjectedRanges(const QString& needle, const QString& haystack, int maximumMatches);
// The one range of the Claude composer's value that a copied partial
// selection occupies (its copy ends with the paragraph's line feed);
// nothing when it is absent or occurs twice.
std::optional<TextRange> claudeComposerUniquePartialSelectionRange(const QString& copiedText, const QString& axValue);
// Whether a developer chat composer's accessibility text shows exactly this
// native source, line breaks rendered as the composer likes.
bool developerChatWholeSourceMatchesAXField(const QString& source, const QString& axText);
// The range of `after` holding `replacement` when `before` with `range`
// replaced and `after` agree but for line breaks: from the replacement's
// first to its last unit that is not a line break.
std::optional<TextRange> newlineEquivalentReplacementRange(const QString& before, const TextRange& range,
                                                           const QString& replacement, const QString& after);

} // namespace vesk::PasteTextEquivalenceEngine
