#pragma once

// The least of the Obsidian live-preview projection that span verification
// calls: texts compared with line breaks, and zero-width spaces next to
// them, left out.

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk::ObsidianLivePreviewProjection {

// At most two occurrences, as raw haystack ranges; none past 40,000 units.
std::vector<TextRange> ranges(const QString& needle, const QString& haystack);
// Where `replacement` landed in `after` when `before` with `range` replaced
// projects to the same text and the replacement occurs there once.
std::optional<TextRange> insertionRange(const QString& before, const TextRange& range, const QString& replacement,
                                        const QString& after);

} // namespace vesk::ObsidianLivePreviewProjection
