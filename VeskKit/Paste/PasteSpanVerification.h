#pragma once

#include "VeskKit/Paste/PasteTransactionOutcome.h"
#include "VeskKit/Selection/EditContext.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// `safe`, or `rejected` with a snake_case reason.
struct PasteSpanVerificationStatus {
    std::optional<QString> rejectionReason;

    static PasteSpanVerificationStatus safe() { return {}; }
    static PasteSpanVerificationStatus rejected(QString reason) { return {std::move(reason)}; }
    bool isSafe() const { return !rejectionReason; }
    bool operator==(const PasteSpanVerificationStatus&) const = default;
};

// Whether a remembered paste may be edited now, and where it lies.
struct PasteSpanVerification {
    PasteSpanVerificationStatus status;
    std::optional<TextRange> replacementRange;
    std::optional<QString> currentTargetText;
    std::optional<TextRange> currentPasteRange;
    std::optional<QString> currentVeskPasteText;
    std::optional<QString> postPasteTrailingText;
    std::optional<EditContext> context;
    PasteProofTier proofTier = PasteProofTier::none;

    bool operator==(const PasteSpanVerification&) const = default;

    static PasteSpanVerification rejected(QString reason) {
        PasteSpanVerification verification;
        verification.status = PasteSpanVerificationStatus::rejected(std::move(reason));
        return verification;
    }
};

} // namespace vesk
