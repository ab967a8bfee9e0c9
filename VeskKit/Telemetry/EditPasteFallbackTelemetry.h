#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PasteTransactionOutcome.h"
#include "VeskKit/Paste/SurfaceBundle.h"
#include "VeskKit/Selection/EditTargetKind.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

enum class EditPasteFallbackReason {
    dictationNoTarget,
    dictationPasteFailed,
    dictationPasteUnverified,
    editNoExternalTarget,
    editLastPasteVerifyRejected,
    editBlindHostCannotReplace,
    editNonEditableSelection,
    editSelectionPreparationFailed,
    editSelectionPasteFailed,
    editLastPasteOversizedWholeField,
    editWholeFieldRichRefused,
    editWholeFieldUnclassified,
    wholeFieldRefused,
    editWholeFieldCopyMismatch,
    weakTargetProof,
    codeEditorEditsDisabled,
    richStructuralFallback,
    formulaGuard,
    pasteMismatch,
    unsupportedSurface,
    editPasteLandFailed,
    editPasteLandedUnverified,
    doubleWriteSuppressed,
    richCopyProbeMismatch,
    editLastPastePreparationFailed,
    editLastPastePasteFailed,
    editOrbTextFallback,
    secureInput,
};

// Where the text was left for the user.
enum class EditPasteFallbackRecoverySurface { none, manualCopy, veskClipboard, orbClipboard, orbText };

enum class EditPasteReplacementMode { selectedRichPaste, selectedPlainPaste, wholeFieldPlain, wholeFieldRich, orbClipboard };

QString rawValue(EditPasteFallbackReason value);
QString rawValue(EditPasteFallbackRecoverySurface value);
QString rawValue(EditPasteReplacementMode value);
template <>
std::optional<EditPasteFallbackReason> fromRaw<EditPasteFallbackReason>(QStringView raw);
template <>
std::optional<EditPasteFallbackRecoverySurface> fromRaw<EditPasteFallbackRecoverySurface>(QStringView raw);
template <>
std::optional<EditPasteReplacementMode> fromRaw<EditPasteReplacementMode>(QStringView raw);

// Why a dictation or voice edit could not be written as planned, where its
// text was left, and what was known of the target and the landing. The six
// texts are never blank: empty or whitespace-only text is stored as absent.
struct EditPasteFallbackTelemetry {
    EditPasteFallbackReason reason = EditPasteFallbackReason::dictationNoTarget;
    EditPasteFallbackRecoverySurface recoverySurface = EditPasteFallbackRecoverySurface::none;
    std::optional<EditPasteReplacementMode> replacementMode{};
    std::optional<EditTargetKind> targetKind{};
    std::optional<QString> appBundleID{};
    std::optional<QString> appName{};
    std::optional<QString> fieldRole{};
    std::optional<QString> fieldSubrole{};
    std::optional<QString> verificationStatus{};
    std::optional<PasteProofTier> proofTier{};
    std::optional<PasteTransactionOutcome> transactionOutcome{};
    std::optional<SurfaceBundle> surfaceBundle{};
    std::optional<QString> detail{};
    std::optional<std::int64_t> sourceTextLength{};
    std::optional<std::int64_t> resultTextLength{};

    bool operator==(const EditPasteFallbackTelemetry&) const = default;

    // The optional fields that both makers take alike.
    struct Extras {
        std::optional<EditPasteReplacementMode> replacementMode{};
        std::optional<EditTargetKind> targetKind{};
        std::optional<QString> verificationStatus{};
        std::optional<PasteProofTier> proofTier{};
        std::optional<PasteTransactionOutcome> transactionOutcome{};
        std::optional<SurfaceBundle> surfaceBundle{};
        std::optional<QString> detail{};
        std::optional<std::int64_t> sourceTextLength{};
        std::optional<std::int64_t> resultTextLength{};
    };

    static EditPasteFallbackTelemetry make(EditPasteFallbackReason reason, EditPasteFallbackRecoverySurface surface,
                                           const std::optional<QString>& appBundleID,
                                           const std::optional<QString>& appName,
                                           const std::optional<QString>& fieldRole,
                                           const std::optional<QString>& fieldSubrole, Extras extras);
    // The application and field texts from the signature, when there is one.
    static EditPasteFallbackTelemetry make(EditPasteFallbackReason reason, EditPasteFallbackRecoverySurface surface,
                                           const std::optional<HostFieldSignature>& fieldSignature, Extras extras);

    // Absent when empty or only whitespace and newlines; else unchanged.
    static std::optional<QString> nonBlank(const std::optional<QString>& text);

    // "reason" and "recovery_surface" always; other keys only when present.
    nlohmann::json toJson() const;
    // Throws JsonDecodeError; unknown raw values do not decode.
    static EditPasteFallbackTelemetry fromJson(const nlohmann::json& json);
};

} // namespace vesk
