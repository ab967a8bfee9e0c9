#include "VeskKit/Paste/PasteIntegrityEngine.h"

namespace vesk::PasteIntegrityEngine {

std::optional<TextRange> contentRangeForExactNativeSelection(const std::optional<QString>& copiedText,
                                                             const std::optional<QString>& frozenValue) {
    if (!copiedText || !frozenValue || copiedText->isEmpty()) return std::nullopt;
    const qsizetype first = frozenValue->indexOf(*copiedText);
    if (first < 0) return std::nullopt;
    // One character on, so that an overlapping second occurrence counts.
    const qsizetype step = frozenValue->at(first).isHighSurrogate() && first + 1 < frozenValue->size() ? 2 : 1;
    if (frozenValue->indexOf(*copiedText, first + step) >= 0) return std::nullopt;
    return TextRange{first, copiedText->size()};
}

} // namespace vesk::PasteIntegrityEngine
