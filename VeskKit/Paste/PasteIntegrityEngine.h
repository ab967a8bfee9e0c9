#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// Landing proofs of a paste against the field's frozen value.
namespace PasteIntegrityEngine {

// The range of the one occurrence of the copied text in the frozen value;
// nothing when either is absent, the copy is empty, or it occurs twice
// (overlapping occurrences count).
std::optional<TextRange> contentRangeForExactNativeSelection(const std::optional<QString>& copiedText,
                                                             const std::optional<QString>& frozenValue);

} // namespace PasteIntegrityEngine

} // namespace vesk
