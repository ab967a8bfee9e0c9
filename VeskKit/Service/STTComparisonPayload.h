#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

// The service's comparison of the current speech model and a legacy model on
// a take's audio, carried by the stream's "stt_comparison" message.
struct STTComparisonPayload {
    QString currentModel;
    QString legacyModel;
    QString currentTranscript;
    QString legacyTranscript;
    std::optional<QString> legacyRequestID;
    QStringList legacyDetectedLanguages;
    double legacyLatencyMs = 0;
    bool audioComplete = false;
    std::optional<QString> legacyError;

    // The two optional members are left out when absent.
    nlohmann::json toJson() const;
    // Throws JsonDecodeError; only the two optional members may be missing.
    static STTComparisonPayload fromJson(const nlohmann::json& json);

    bool operator==(const STTComparisonPayload&) const = default;
};

} // namespace vesk
