#include "VeskKit/Service/ServerMessage.h"

#include "VeskKit/Core/Json.h"

#include <cmath>
#include <limits>

namespace vesk {

namespace ServerMessageDecoder {

namespace {

using nlohmann::json;

const json* find(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString toQString(const json& value) { return QString::fromStdString(value.get<std::string>()); }

std::optional<QString> stringField(const json& object, const char* key) {
    const json* value = find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return toQString(*value);
}

QString stringOr(const json& object, const char* key, const QString& fallback = {}) {
    return stringField(object, key).value_or(fallback);
}

std::optional<bool> boolField(const json& object, const char* key) {
    const json* value = find(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<QStringList> stringList(const json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    QStringList list;
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        list.push_back(toQString(element));
    }
    return list;
}

// Doubles at or beyond 2^63 do not fit a signed 64-bit value.
constexpr double kTwoPow63 = 9223372036854775808.0;

std::optional<std::int64_t> truncatedSigned(double value) {
    const double t = std::trunc(value);
    if (!(t >= -kTwoPow63 && t < kTwoPow63)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::uint32_t> generation(const json& object) {
    auto value = uint64Value(find(object, "socket_generation"));
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<PrivacyAck> decodePrivacyAck(const json& object) {
    static const char* const keys[] = {"zdr_active", "privacy_mode", "data_retention_enabled",
                                       "learning_disabled", "enforced_by_org", "incognito"};
    bool any = false;
    for (const char* key : keys) any = any || object.contains(key);
    if (!any) return std::nullopt;
    PrivacyAck ack;
    ack.zdrActive = boolField(object, "zdr_active").value_or(false);
    ack.privacyMode = boolField(object, "privacy_mode").value_or(false);
    ack.dataRetentionEnabled = boolField(object, "data_retention_enabled").value_or(true);
    ack.learningDisabled = boolField(object, "learning_disabled").value_or(false);
    ack.enforcedByOrg = boolField(object, "enforced_by_org").value_or(false);
    ack.incognito = boolField(object, "incognito").value_or(false);
    return ack;
}

AudioAcknowledgement decodeAudioAcknowledgement(const json& object) {
    AudioAcknowledgement ack;
    if (const json* ranges = find(object, "missing_ranges"); ranges && ranges->is_array()) {
        QList<AudioSequenceRange> list;
        bool usable = true;
        for (const auto& entry : *ranges) {
            if (!entry.is_object()) {
                usable = false;
                break;
            }
            auto first = uint64Value(find(entry, "first"));
            auto last = uint64Value(find(entry, "last"));
            if (first && last && *last >= *first) list.push_back({*first, *last});
        }
        if (usable) ack.missingRanges = list;
    }
    ack.highestContiguousSequence = uint64Value(find(object, "highest_contiguous_sequence"));
    ack.highestSeenSequence = uint64Value(find(object, "highest_seen_sequence"));
    ack.acceptedFrameCount = uint64Value(find(object, "accepted_frame_count")).value_or(0);
    ack.duplicateFrameCount = uint64Value(find(object, "duplicate_frame_count")).value_or(0);
    return ack;
}

ServerMessage decodeAction(const json& object) {
    const json* intent = find(object, "intent");
    if (intent && intent->is_object()) {
        if (auto query = VeskQuery::decode(*intent)) return server::AppQuery{*query};
    }
    return server::ActionParsed{ParsedAction::decode(intent)};
}

std::optional<ServerMessage> decodeObject(const json& object) {
    if (!object.is_object() || object.empty()) return std::nullopt;
    const json* typeValue = find(object, "type");
    if (!typeValue || !typeValue->is_string()) return std::nullopt;
    const std::string type = typeValue->get<std::string>();

    if (type == "ack")
        return server::Ack{stringOr(object, "session_id"), decodePrivacyAck(object),
                           stringList(find(object, "audio_protocols")).value_or(QStringList{})};
    if (type == "ready")
        return server::Ready{stringOr(object, "session_id"), stringField(object, "audio_protocol"), generation(object),
                             uint64Value(find(object, "replay_from_sequence"))};
    if (type == "audio_ack")
        return server::AudioAck{generation(object).value_or(0), decodeAudioAcknowledgement(object)};
    if (type == "audio_incomplete")
        return server::AudioIncomplete{generation(object).value_or(0), decodeAudioAcknowledgement(object)};
    if (type == "audio_complete")
        return server::AudioComplete{generation(object).value_or(0),
                                     uint64Value(find(object, "frame_count")).value_or(0),
                                     stringOr(object, "pcm_sha256")};
    if (type == "interim")
        return server::Interim{intValue(find(object, "segment_idx")).value_or(0), stringOr(object, "text"),
                               doubleValue(find(object, "latency_ms")),
                               boolField(object, "is_final").value_or(true)};
    if (type == "speech_start") return server::SpeechStart{};
    if (type == "screen_context_request") {
        auto requestID = stringField(object, "request_id");
        if (!requestID) return std::nullopt;
        auto maxNodes = intValue(find(object, "max_nodes")).value_or(200);
        return server::ScreenContextRequest{*requestID, std::max<std::int64_t>(maxNodes, 1)};
    }
    if (type == "stt_comparison") {
        const json* comparison = find(object, "comparison");
        if (!comparison || !comparison->is_object()) return server::Unknown{QString::fromStdString(type)};
        return server::SttComparison{decodeComparison(*comparison)};
    }
    if (type == "route_hint") return server::RouteHint{stringOr(object, "route"), stringField(object, "raw_transcript")};
    if (type == "final") return server::Final{decodeFinal(object)};
    if (type == "eos_ack")
        return server::EosAck{intValue(find(object, "raw_words")), doubleValue(find(object, "expected_format_ms"))};
    if (type == "formatting_progress")
        return server::FormattingProgress{doubleValue(find(object, "elapsed_ms")),
                                          doubleValue(find(object, "expected_format_ms"))};
    if (type == "error")
        return server::Error{ServiceErrorCode::fromWire(stringOr(object, "code")), stringField(object, "message")};
    if (type == "language_mismatch")
        return server::LanguageMismatch{stringOr(object, "selected"), stringOr(object, "detected"),
                                        stringField(object, "message")};
    if (type == "action.parsed" || type == "action_parsed") return decodeAction(object);
    if (type == "memory_build_result")
        return server::MemoryBuildResult{intValue(find(object, "snippets_processed")).value_or(0),
                                         intValue(find(object, "corrections_processed")).value_or(0)};
    if (type == "auth_refresh_ack") return server::AuthRefreshAck{boolField(object, "ok").value_or(false)};
    if (type == "pong") return server::Pong{};
    return server::Unknown{QString::fromStdString(type)};
}

} // namespace

std::optional<std::uint64_t> uint64Value(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (value->is_number_float()) {
        auto t = truncatedSigned(value->get<double>());
        if (!t || *t < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*t);
    }
    return std::nullopt;
}

std::optional<std::int64_t> intValue(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) return truncatedSigned(value->get<double>());
    return std::nullopt;
}

std::optional<double> doubleValue(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

std::optional<bool> boolValue(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return std::nullopt;
}

std::optional<ServerMessage> decode(const QByteArray& utf8) {
    json object;
    try {
        object = decodeJson(utf8);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return decodeObject(object);
}

std::optional<ServerMessage> decode(const QString& text) {
    // Lone surrogates cannot become UTF-8 without loss.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return decode(text.toUtf8());
}

FinalPayload decodeFinal(const json& top) {
    static const json empty = json::object();
    auto sideObject = [&](const char* key) -> const json& {
        const json* value = find(top, key);
        return value && value->is_object() ? *value : empty;
    };
    const json& metadata = sideObject("metadata");
    const json& formattingMeta = sideObject("formatting_meta");

    FinalPayload payload;
    payload.requestID = stringOr(top, "request_id");
    payload.formattedText = stringOr(top, "formatted_text");
    payload.rawTranscript = stringOr(top, "raw_transcript");
    payload.route = stringOr(top, "route");
    payload.detectedLanguage = stringField(top, "detected_language");
    payload.resolvedPersona = stringField(top, "resolved_persona");
    payload.resolvedPreset = stringField(top, "resolved_preset");
    payload.contentKind = stringField(top, "content_kind");
    payload.insertionReplaceBefore = stringField(top, "insertion_replace_before");
    payload.detectedLanguages = stringList(find(top, "detected_languages")).value_or(QStringList{});

    if (const json* latency = find(top, "latency"); latency && latency->is_object()) {
        FinalPayload::LatencyInfo info;
        if (const json* segments = find(*latency, "stt_segments_ms"); segments && segments->is_array())
            for (const auto& segment : *segments)
                if (auto ms = doubleValue(&segment)) info.sttSegmentsMs.push_back(*ms);
        info.formattingMs = doubleValue(find(*latency, "formatting_ms"));
        info.totalMs = doubleValue(find(*latency, "total_ms"));
        payload.latency = info;
    }
    if (const json* usage = find(top, "usage"); usage && usage->is_object()) {
        if (auto words = intValue(find(*usage, "billable_word_count")))
            payload.usage = FinalPayload::UsageInfo{*words, intValue(find(*usage, "monthly_word_limit"))};
    }
    // Only an object or a list is a document of its own; other values leave the field absent.
    auto opaque = [&](const char* key) -> std::optional<QByteArray> {
        const json* value = find(top, key);
        if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
        try {
            return encodeJson(*value, JsonEncoding{.pretty = false, .escapeSlashes = false});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    payload.runtimePack = opaque("runtime_pack");
    payload.styleContext = opaque("style_context");

    std::int64_t slices = 0;
    if (auto top_ = intValue(find(top, "formatting_degraded_slices")))
        slices = *top_;
    else if (auto meta = intValue(find(metadata, "formatting_degraded_slices")))
        slices = *meta;
    auto isTrue = [](const json& object, const char* key) { return boolValue(find(object, key)) == true; };
    payload.formattingDegraded = isTrue(top, "formatting_degraded") || isTrue(metadata, "formatting_degraded") ||
                                 isTrue(formattingMeta, "formatting_degraded") ||
                                 isTrue(metadata, "raw_ladder_exhausted") || slices >= 1;
    payload.outputSuspect = payload.formattingDegraded || isTrue(top, "output_suspect") ||
                            isTrue(metadata, "output_suspect") || isTrue(formattingMeta, "output_suspect");
    payload.serverDurable = boolValue(find(top, "server_durable"));
    return payload;
}

STTComparisonPayload decodeComparison(const json& object) {
    STTComparisonPayload payload;
    payload.currentModel = stringOr(object, "current_model", QStringLiteral("tovesin"));
    payload.legacyModel = stringOr(object, "legacy_model", QStringLiteral("quelmo:v3-realtime"));
    payload.currentTranscript = stringOr(object, "current_transcript");
    payload.legacyTranscript = stringOr(object, "legacy_transcript");
    payload.legacyRequestID = stringField(object, "legacy_request_id");
    payload.legacyDetectedLanguages = stringList(find(object, "legacy_detected_languages")).value_or(QStringList{});
    payload.legacyLatencyMs = doubleValue(find(object, "legacy_latency_ms")).value_or(0);
    payload.audioComplete = boolField(object, "audio_complete").value_or(false);
    payload.legacyError = stringField(object, "legacy_error");
    return payload;
}

} // namespace ServerMessageDecoder

ParsedAction ParsedAction::decode(const nlohmann::json* value) {
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& object = value && value->is_object() ? *value : empty;
    ParsedAction action;
    auto text = [&](const char* key) -> std::optional<QString> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    action.kind = text("kind").value_or(text("intent").value_or(QStringLiteral("unknown")));
    if (auto it = object.find("payload"); it != object.end() && it->is_object()) {
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            const auto& v = entry.value();
            action.payload.insert(QString::fromStdString(entry.key()),
                                  v.is_string() ? QString::fromStdString(v.get<std::string>())
                                                : QString::fromStdString(v.dump()));
        }
    }
    if (auto it = object.find("confidence"); it != object.end() && it->is_number()) action.confidence = it->get<double>();
    if (auto it = object.find("unresolved_entities"); it != object.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_string()) action.unresolvedEntities.push_back(QString::fromStdString(element.get<std::string>()));
    return action;
}

} // namespace vesk
