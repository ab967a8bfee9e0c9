#include "VeskKit/Service/ClientMessageEncoder.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

void setString(nlohmann::json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = s(*value);
}

QString write(const nlohmann::json& json) {
    return QString::fromUtf8(encodeJson(json, JsonEncoding{.pretty = false, .escapeSlashes = false}));
}

} // namespace

nlohmann::json AudioManifestWire::toJson() const {
    return {{"socket_generation", socketGeneration}, {"final_frame_sequence", finalFrameSequence},
            {"frame_count", frameCount},             {"pcm_byte_count", pcmByteCount},
            {"sample_rate_hz", sampleRateHz},        {"channels", channels},
            {"bits_per_sample", bitsPerSample},      {"pcm_sha256", s(pcmSHA256)}};
}

nlohmann::json CursorContextWire::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    setString(json, "text_before", textBefore);
    setString(json, "text_after", textAfter);
    return json;
}

nlohmann::json EndOfSpeechMessage::toJson() const {
    nlohmann::json json = {{"type", "end_of_speech"}};
    setString(json, "trace_id", traceID);
    if (generalAppStylePreset) json["general_app_style_preset"] = s(rawValue(*generalAppStylePreset));
    setString(json, "language_hint", languageHint);
    if (screenTerms) {
        nlohmann::json terms = nlohmann::json::array();
        for (const auto& term : *screenTerms) terms.push_back({{"category", s(term.category)}, {"term", s(term.term)}});
        json["screen_terms"] = terms;
    }
    setString(json, "screen_summary", screenSummary);
    if (focusedField) json["focused_field"] = focusedField->toJson();
    if (screenNodes) {
        nlohmann::json nodes = nlohmann::json::array();
        for (const auto& node : *screenNodes) nodes.push_back(node.toJson());
        json["screen_nodes"] = nodes;
    }
    setString(json, "primary_surface_id", primarySurfaceID);
    if (!surfaceContexts.isEmpty()) {
        nlohmann::json surfaces = nlohmann::json::array();
        for (const auto& surface : surfaceContexts) surfaces.push_back(surface.toJson());
        json["surface_contexts"] = surfaces;
    }
    if (!evidenceCaptureEnabled) json["evidence_capture_enabled"] = false;
    if (cursorContext) json["cursor_context"] = cursorContext->toJson();
    if (audioManifest) json["audio_manifest"] = audioManifest->toJson();
    return json;
}

namespace ClientMessageEncoder {

QString encode(const ContextMessage& message, bool stylesPathOn) { return write(message.toJson(stylesPathOn)); }

QString encode(const EndOfSpeechMessage& message) { return write(message.toJson()); }

QString cancel(std::optional<TakeCancelReason> reason) {
    if (!reason) return QStringLiteral(R"({"type":"cancel"})");
    return QStringLiteral(R"({"reason":"%1","type":"cancel"})").arg(rawValue(*reason));
}

QString screenContext(const QString& requestID, const QList<ScreenNodeWire>& nodes) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& node : nodes) list.push_back(node.toJson());
    return write({{"type", "screen_context"}, {"request_id", s(requestID)}, {"screen_nodes", list}});
}

QString authRefresh(const QString& token) { return write({{"type", "auth_refresh"}, {"token", s(token)}}); }

QString ping() { return QStringLiteral(R"({"type":"ping"})"); }

} // namespace ClientMessageEncoder

} // namespace vesk
