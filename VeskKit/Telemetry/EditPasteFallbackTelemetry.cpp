#include "VeskKit/Telemetry/EditPasteFallbackTelemetry.h"

#include <QList>

namespace vesk {

namespace {

using R = EditPasteFallbackReason;
constexpr detail::RawTable<R, 28> kReasons{{
    {R::dictationNoTarget, "dictation_no_target"},
    {R::dictationPasteFailed, "dictation_paste_failed"},
    {R::dictationPasteUnverified, "dictation_paste_unverified"},
    {R::editNoExternalTarget, "edit_no_external_target"},
    {R::editLastPasteVerifyRejected, "edit_last_paste_verify_rejected"},
    {R::editBlindHostCannotReplace, "edit_blind_host_cannot_replace"},
    {R::editNonEditableSelection, "edit_non_editable_selection"},
    {R::editSelectionPreparationFailed, "edit_selection_preparation_failed"},
    {R::editSelectionPasteFailed, "edit_selection_paste_failed"},
    {R::editLastPasteOversizedWholeField, "edit_last_paste_oversized_whole_field"},
    {R::editWholeFieldRichRefused, "edit_whole_field_rich_refused"},
    {R::editWholeFieldUnclassified, "edit_whole_field_unclassified"},
    {R::wholeFieldRefused, "whole_field_refused"},
    {R::editWholeFieldCopyMismatch, "edit_whole_field_copy_mismatch"},
    {R::weakTargetProof, "weak_target_proof"},
    {R::codeEditorEditsDisabled, "code_editor_edits_disabled"},
    {R::richStructuralFallback, "rich_structural_fallback"},
    {R::formulaGuard, "formula_guard"},
    {R::pasteMismatch, "paste_mismatch"},
    {R::unsupportedSurface, "unsupported_surface"},
    {R::editPasteLandFailed, "edit_paste_land_failed"},
    {R::editPasteLandedUnverified, "edit_paste_landed_unverified"},
    {R::doubleWriteSuppressed, "double_write_suppressed"},
    {R::richCopyProbeMismatch, "rich_copy_probe_mismatch"},
    {R::editLastPastePreparationFailed, "edit_last_paste_preparation_failed"},
    {R::editLastPastePasteFailed, "edit_last_paste_paste_failed"},
    {R::editOrbTextFallback, "edit_orb_text_fallback"},
    {R::secureInput, "secure_input"},
}};

using S = EditPasteFallbackRecoverySurface;
constexpr detail::RawTable<S, 5> kSurfaces{{
    {S::none, "none"},
    {S::manualCopy, "manual_copy"},
    {S::veskClipboard, "vesk_clipboard"},
    {S::orbClipboard, "orb_clipboard"},
    {S::orbText, "orb_text"},
}};

using M = EditPasteReplacementMode;
constexpr detail::RawTable<M, 5> kModes{{
    {M::selectedRichPaste, "selected_rich_paste"},
    {M::selectedPlainPaste, "selected_plain_paste"},
    {M::wholeFieldPlain, "whole_field_plain"},
    {M::wholeFieldRich, "whole_field_rich"},
    {M::orbClipboard, "orb_clipboard"},
}};

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

template <typename E>
void putRaw(nlohmann::json& json, const char* key, const std::optional<E>& value) {
    if (value) json[key] = rawValue(*value);
}

const nlohmann::json* present(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

template <typename E>
std::optional<E> readRaw(const nlohmann::json& json, const char* key) {
    if (const auto* value = present(json, key)) return decodeRaw<E>(*value, key);
    return std::nullopt;
}

} // namespace

QString rawValue(EditPasteFallbackReason value) {
    return detail::rawOf(kReasons, value);
}
QString rawValue(EditPasteFallbackRecoverySurface value) {
    return detail::rawOf(kSurfaces, value);
}
QString rawValue(EditPasteReplacementMode value) {
    return detail::rawOf(kModes, value);
}
template <>
std::optional<EditPasteFallbackReason> fromRaw<EditPasteFallbackReason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}
template <>
std::optional<EditPasteFallbackRecoverySurface> fromRaw<EditPasteFallbackRecoverySurface>(QStringView raw) {
    return detail::parseRaw(kSurfaces, raw);
}
template <>
std::optional<EditPasteReplacementMode> fromRaw<EditPasteReplacementMode>(QStringView raw) {
    return detail::parseRaw(kModes, raw);
}

std::optional<QString> EditPasteFallbackTelemetry::nonBlank(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    for (const char32_t scalar : text->toUcs4())
        if (!isWhitespaceOrNewline(scalar)) return text;
    return std::nullopt;
}

EditPasteFallbackTelemetry EditPasteFallbackTelemetry::make(EditPasteFallbackReason reason,
                                                            EditPasteFallbackRecoverySurface surface,
                                                            const std::optional<QString>& appBundleID,
                                                            const std::optional<QString>& appName,
                                                            const std::optional<QString>& fieldRole,
                                                            const std::optional<QString>& fieldSubrole, Extras extras) {
    EditPasteFallbackTelemetry record;
    record.reason = reason;
    record.recoverySurface = surface;
    record.replacementMode = extras.replacementMode;
    record.targetKind = extras.targetKind;
    record.appBundleID = nonBlank(appBundleID);
    record.appName = nonBlank(appName);
    record.fieldRole = nonBlank(fieldRole);
    record.fieldSubrole = nonBlank(fieldSubrole);
    record.verificationStatus = nonBlank(extras.verificationStatus);
    record.proofTier = extras.proofTier;
    record.transactionOutcome = extras.transactionOutcome;
    record.surfaceBundle = extras.surfaceBundle;
    record.detail = nonBlank(extras.detail);
    record.sourceTextLength = extras.sourceTextLength;
    record.resultTextLength = extras.resultTextLength;
    return record;
}

EditPasteFallbackTelemetry EditPasteFallbackTelemetry::make(EditPasteFallbackReason reason,
                                                            EditPasteFallbackRecoverySurface surface,
                                                            const std::optional<HostFieldSignature>& fieldSignature,
                                                            Extras extras) {
    if (!fieldSignature) return make(reason, surface, std::nullopt, std::nullopt, std::nullopt, std::nullopt, extras);
    return make(reason, surface, fieldSignature->appBundleID, fieldSignature->appName, fieldSignature->role,
                fieldSignature->subrole, extras);
}

nlohmann::json EditPasteFallbackTelemetry::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["reason"] = rawValue(reason);
    json["recovery_surface"] = rawValue(recoverySurface);
    putRaw(json, "replacement_mode", replacementMode);
    putRaw(json, "target_kind", targetKind);
    setIfPresent(json, "app_bundle_id", appBundleID);
    setIfPresent(json, "app_name", appName);
    setIfPresent(json, "field_role", fieldRole);
    setIfPresent(json, "field_subrole", fieldSubrole);
    setIfPresent(json, "verification_status", verificationStatus);
    putRaw(json, "proof_tier", proofTier);
    putRaw(json, "transaction_outcome", transactionOutcome);
    putRaw(json, "surface_bundle", surfaceBundle);
    setIfPresent(json, "detail", detail);
    setIfPresent(json, "source_text_length", sourceTextLength);
    setIfPresent(json, "result_text_length", resultTextLength);
    return json;
}

EditPasteFallbackTelemetry EditPasteFallbackTelemetry::fromJson(const nlohmann::json& json) {
    EditPasteFallbackTelemetry record;
    record.reason = decodeRaw<EditPasteFallbackReason>(requireValue(json, "reason"), "reason");
    record.recoverySurface =
        decodeRaw<EditPasteFallbackRecoverySurface>(requireValue(json, "recovery_surface"), "recovery_surface");
    record.replacementMode = readRaw<EditPasteReplacementMode>(json, "replacement_mode");
    record.targetKind = readRaw<EditTargetKind>(json, "target_kind");
    record.appBundleID = optionalString(json, "app_bundle_id");
    record.appName = optionalString(json, "app_name");
    record.fieldRole = optionalString(json, "field_role");
    record.fieldSubrole = optionalString(json, "field_subrole");
    record.verificationStatus = optionalString(json, "verification_status");
    record.proofTier = readRaw<PasteProofTier>(json, "proof_tier");
    record.transactionOutcome = readRaw<PasteTransactionOutcome>(json, "transaction_outcome");
    record.surfaceBundle = readRaw<SurfaceBundle>(json, "surface_bundle");
    record.detail = optionalString(json, "detail");
    record.sourceTextLength = optionalInt64(json, "source_text_length");
    record.resultTextLength = optionalInt64(json, "result_text_length");
    return record;
}

} // namespace vesk
