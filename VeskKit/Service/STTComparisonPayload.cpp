#include "VeskKit/Service/STTComparisonPayload.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

nlohmann::json STTComparisonPayload::toJson() const {
    nlohmann::json languages = nlohmann::json::array();
    for (const auto& language : legacyDetectedLanguages) languages.push_back(language.toStdString());
    nlohmann::json json = {
        {"current_model", currentModel.toStdString()},
        {"legacy_model", legacyModel.toStdString()},
        {"current_transcript", currentTranscript.toStdString()},
        {"legacy_transcript", legacyTranscript.toStdString()},
        {"legacy_detected_languages", languages},
        {"legacy_latency_ms", legacyLatencyMs},
        {"audio_complete", audioComplete},
    };
    if (legacyRequestID) json["legacy_request_id"] = legacyRequestID->toStdString();
    if (legacyError) json["legacy_error"] = legacyError->toStdString();
    return json;
}

STTComparisonPayload STTComparisonPayload::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "expected an object");
    STTComparisonPayload payload;
    payload.currentModel = requireString(json, "current_model");
    payload.legacyModel = requireString(json, "legacy_model");
    payload.currentTranscript = requireString(json, "current_transcript");
    payload.legacyTranscript = requireString(json, "legacy_transcript");
    payload.legacyRequestID = optionalString(json, "legacy_request_id");
    const auto& languages = requireArray(json, "legacy_detected_languages");
    for (std::size_t i = 0; i < languages.size(); ++i)
        payload.legacyDetectedLanguages.push_back(asString(languages[i], "legacy_detected_languages"));
    payload.legacyLatencyMs = requireDouble(json, "legacy_latency_ms");
    payload.audioComplete = requireBool(json, "audio_complete");
    payload.legacyError = optionalString(json, "legacy_error");
    return payload;
}

} // namespace vesk
