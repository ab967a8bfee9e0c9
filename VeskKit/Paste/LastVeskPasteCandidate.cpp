#include "VeskKit/Paste/LastVeskPasteCandidate.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

std::optional<QString> NativeContentStructureObservation::provenFingerprint() const {
    if (!fingerprint || fingerprint->isEmpty()) return std::nullopt;
    return fingerprint;
}

bool NativeContentStructureObservation::matchesForReuse(
    const std::optional<NativeContentStructureObservation>& other) const {
    const auto mine = provenFingerprint();
    const auto theirs = other ? other->provenFingerprint() : std::nullopt;
    return mine && theirs && *mine == *theirs;
}

nlohmann::json NativeContentStructureObservation::toJson() const {
    if (fingerprint) return nlohmann::json{{"fingerprint", {{"_0", fingerprint->toStdString()}}}};
    return nlohmann::json{{"unavailable", nlohmann::json::object()}};
}

NativeContentStructureObservation NativeContentStructureObservation::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "structure observation is not an object");
    const bool hasFingerprint = json.contains("fingerprint");
    if (hasFingerprint == json.contains("unavailable")) {
        throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "Invalid number of keys found, expected one.");
    }
    if (!hasFingerprint) {
        if (!json.at("unavailable").is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "unavailable", "not an object");
        return {};
    }
    const auto& payload = json.at("fingerprint");
    if (!payload.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "fingerprint", "not an object");
    return NativeContentStructureObservation{requireString(payload, "_0")};
}

bool LastVeskPasteCandidate::isRecoverableKnownEmptyAuthorship() const {
    if (isProvisional != true || !fullValueBefore || !fullValueBefore->isEmpty()) return false;
    if (selectedRangeBefore && selectedRangeBefore->length > 0) return false;
    if (caretRangeBefore && caretRangeBefore->location != 0) return false;
    if (storedRange.location != 0 || !prefixAnchor.isEmpty() || !suffixAnchor.isEmpty()) return false;
    if (fullValueAfter != insertedText || storedRange.length != insertedText.size()) return false;
    const bool delivered = (deliveredLiteralSourceText && !deliveredLiteralSourceText->isEmpty())
                           || (deliveredCanonicalMarkdown && !deliveredCanonicalMarkdown->isEmpty());
    return delivered;
}

bool LastVeskPasteCandidate::isRecoverablePostedBasicSelectedEdit() const {
    if (isProvisional != true || !postedBasicTransactionID || !fieldSignature.pid || !elementIdentity
        || !windowIdentity) {
        return false;
    }
    if (!fullValueBefore || !fullValueAfter || *fullValueBefore == *fullValueAfter) return false;
    if (!selectedRangeBefore || !selectedRangeBefore->isValid(*fullValueBefore)) return false;
    if (!storedRange.isValid(*fullValueAfter)) return false;
    const bool plainSemantic = BasicSelectedReplacementAdmission::basicPlainText(semanticText).has_value();
    return plainSemantic && !deliveredCanonicalMarkdown && deliveredLiteralSourceText.has_value();
}

} // namespace vesk
