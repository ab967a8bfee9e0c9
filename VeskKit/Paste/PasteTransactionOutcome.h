#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// How strongly a paste was proved to have landed.
enum class PasteProofTier { none, weak, strong, exact };

// How one paste transaction ended.
enum class PasteTransactionOutcome {
    verified,
    postedUnverified,
    preparationInterrupted,
    mismatchedOrb,
    abortedFocus,
    abortedProof,
    abortedClipboard,
    orbRouted,
    doubleWriteSuppressed,
    debugHarnessRejected,
};

QString rawValue(PasteProofTier tier);
QString rawValue(PasteTransactionOutcome outcome);
template <>
std::optional<PasteProofTier> fromRaw<PasteProofTier>(QStringView raw);
template <>
std::optional<PasteTransactionOutcome> fromRaw<PasteTransactionOutcome>(QStringView raw);

} // namespace vesk
