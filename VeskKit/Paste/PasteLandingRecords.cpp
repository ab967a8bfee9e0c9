#include "VeskKit/Paste/PasteLandingRecords.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

constexpr detail::RawTable<PasteLandingOutcome, 3> kOutcomes{{
    {PasteLandingOutcome::landed, "landed"},
    {PasteLandingOutcome::mismatched, "mismatched"},
    {PasteLandingOutcome::unverifiable, "unverifiable"},
}};

constexpr detail::RawTable<PasteMutationTruth, 4> kMutationTruths{{
    {PasteMutationTruth::untouched, "untouched"},
    {PasteMutationTruth::changedAsExpected, "changed_as_expected"},
    {PasteMutationTruth::changedIncorrectly, "changed_incorrectly"},
    {PasteMutationTruth::unknown, "unknown"},
}};

constexpr detail::RawTable<PasteIntegrityMatchKind, 10> kMatchKinds{{
    {PasteIntegrityMatchKind::exact, "exact"},
    {PasteIntegrityMatchKind::normalizedLineEndings, "normalized_line_endings"},
    {PasteIntegrityMatchKind::terminalNewline, "terminal_newline"},
    {PasteIntegrityMatchKind::newlineOnly, "newline_only"},
    {PasteIntegrityMatchKind::structural, "structural"},
    {PasteIntegrityMatchKind::structuralUnobservable, "structural_unobservable"},
    {PasteIntegrityMatchKind::fieldUnchanged, "field_unchanged"},
    {PasteIntegrityMatchKind::wrongMutation, "wrong_mutation"},
    {PasteIntegrityMatchKind::unreadable, "unreadable"},
    {PasteIntegrityMatchKind::targetMismatch, "target_mismatch"},
}};

constexpr detail::RawTable<PasteSelectionProofOrigin, 3> kProofOrigins{{
    {PasteSelectionProofOrigin::freshCopy, "fresh_copy"},
    {PasteSelectionProofOrigin::invocationBoundRange, "invocation_bound_range"},
    {PasteSelectionProofOrigin::strictSlackAXWholeField, "strict_slack_ax_whole_field"},
}};

// Null and a missing key both read as absent.
const nlohmann::json* presentValue(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

nlohmann::json structureJson(const NativeContentStructureObservation& structure) {
    nlohmann::json json = nlohmann::json::object();
    setIfPresent(json, "fingerprint", structure.fingerprint);
    return json;
}

NativeContentStructureObservation structureFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "nativeStructure", "expected an object");
    return NativeContentStructureObservation{optionalString(json, "fingerprint")};
}

} // namespace

QString rawValue(PasteLandingOutcome value) { return detail::rawOf(kOutcomes, value); }
QString rawValue(PasteMutationTruth value) { return detail::rawOf(kMutationTruths, value); }
QString rawValue(PasteIntegrityMatchKind value) { return detail::rawOf(kMatchKinds, value); }
QString rawValue(PasteSelectionProofOrigin value) { return detail::rawOf(kProofOrigins, value); }

template <>
std::optional<PasteLandingOutcome> fromRaw<PasteLandingOutcome>(QStringView raw) {
    return detail::parseRaw(kOutcomes, raw);
}
template <>
std::optional<PasteMutationTruth> fromRaw<PasteMutationTruth>(QStringView raw) {
    return detail::parseRaw(kMutationTruths, raw);
}
template <>
std::optional<PasteIntegrityMatchKind> fromRaw<PasteIntegrityMatchKind>(QStringView raw) {
    return detail::parseRaw(kMatchKinds, raw);
}
template <>
std::optional<PasteSelectionProofOrigin> fromRaw<PasteSelectionProofOrigin>(QStringView raw) {
    return detail::parseRaw(kProofOrigins, raw);
}

bool PasteLandingVerifiedReadback::provesWholeFieldCanonical(const std::optional<QString>& canonicalMarkdown) const {
    return canonicalMarkdown && !canonicalMarkdown->isEmpty() && verifiedWholeFieldCanonicalMarkdown &&
           canonicallyEquivalent(*canonicalMarkdown, *verifiedWholeFieldCanonicalMarkdown);
}

nlohmann::json PasteLandingVerifiedReadback::toJson() const {
    nlohmann::json json{{"fieldSignature", fieldSignature.toJson()},
                        {"elementIdentity", elementIdentity},
                        {"fullValueAfter", fullValueAfter}};
    setIfPresent(json, "windowIdentity", windowIdentity);
    if (selectedRangeAfter) json["selectedRangeAfter"] = selectedRangeAfter->toJson();
    if (caretRangeAfter) json["caretRangeAfter"] = caretRangeAfter->toJson();
    setIfPresent(json, "verifiedWholeFieldCanonicalMarkdown", verifiedWholeFieldCanonicalMarkdown);
    if (verifiedNativeSourceTarget) json["verifiedNativeSourceTarget"] = verifiedNativeSourceTarget->toJson();
    setIfPresent(json, "richContentFingerprint", richContentFingerprint);
    if (nativeStructure) json["nativeStructure"] = structureJson(*nativeStructure);
    return json;
}

PasteLandingVerifiedReadback PasteLandingVerifiedReadback::fromJson(const nlohmann::json& json) {
    PasteLandingVerifiedReadback readback;
    readback.fieldSignature = HostFieldSignature::fromJson(requireObject(json, "fieldSignature"));
    readback.elementIdentity = requireUInt64(json, "elementIdentity");
    readback.windowIdentity = optionalUInt64(json, "windowIdentity");
    readback.fullValueAfter = requireString(json, "fullValueAfter");
    if (const auto* v = presentValue(json, "selectedRangeAfter")) readback.selectedRangeAfter = TextRange::fromJson(*v);
    if (const auto* v = presentValue(json, "caretRangeAfter")) readback.caretRangeAfter = TextRange::fromJson(*v);
    readback.verifiedWholeFieldCanonicalMarkdown = optionalString(json, "verifiedWholeFieldCanonicalMarkdown");
    if (const auto* v = presentValue(json, "verifiedNativeSourceTarget"))
        readback.verifiedNativeSourceTarget = DiscordEmojiReadback::InsertedTarget::fromJson(*v);
    readback.richContentFingerprint = optionalString(json, "richContentFingerprint");
    if (const auto* v = presentValue(json, "nativeStructure")) readback.nativeStructure = structureFromJson(*v);
    return readback;
}

nlohmann::json PasteLandingReport::toJson() const {
    nlohmann::json json{{"outcome", rawValue(outcome)}, {"method", method}, {"latencyMs", latencyMs}};
    setIfPresent(json, "integrityReason", integrityReason);
    if (verifiedReadback) json["verifiedReadback"] = verifiedReadback->toJson();
    return json;
}

PasteLandingReport PasteLandingReport::fromJson(const nlohmann::json& json) {
    PasteLandingReport report;
    report.outcome = decodeRaw<PasteLandingOutcome>(requireValue(json, "outcome"), "outcome");
    report.method = requireString(json, "method");
    report.latencyMs = requireInt64(json, "latencyMs");
    report.integrityReason = optionalString(json, "integrityReason");
    if (const auto* v = presentValue(json, "verifiedReadback"))
        report.verifiedReadback = PasteLandingVerifiedReadback::fromJson(*v);
    return report;
}

} // namespace vesk
