#pragma once

#include "VeskKit/Search/VeskQuery.h"
#include "VeskKit/Service/AudioSequenceRange.h"
#include "VeskKit/Service/FinalPayload.h"
#include "VeskKit/Service/STTComparisonPayload.h"
#include "VeskKit/Service/ServiceErrorCode.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>

namespace vesk {

// The privacy settings the service confirms in "ack".
struct PrivacyAck {
    bool zdrActive = false;
    bool privacyMode = false;
    bool dataRetentionEnabled = true;
    bool learningDisabled = false;
    bool enforcedByOrg = false;
    bool incognito = false;
    bool operator==(const PrivacyAck&) const = default;
};

// The service's view of the addressed frames of one socket generation.
struct AudioAcknowledgement {
    std::optional<std::uint64_t> highestContiguousSequence{};
    std::optional<std::uint64_t> highestSeenSequence{};
    QList<AudioSequenceRange> missingRanges{};
    std::uint64_t acceptedFrameCount = 0;
    std::uint64_t duplicateFrameCount = 0;
    bool operator==(const AudioAcknowledgement&) const = default;
};

// A voice action the service recognised.
struct ParsedAction {
    QString kind{};
    QMap<QString, QString> payload{};
    double confidence = 0;
    QStringList unresolvedEntities{};
    bool operator==(const ParsedAction&) const = default;

    // Never fails: a value that is not an object reads as an empty one.
    static ParsedAction decode(const nlohmann::json* value);
};

// One message of the service on the dictation stream.
namespace server {
struct Ack {
    QString sessionID{};
    std::optional<PrivacyAck> privacy{};
    QStringList audioProtocols{};
    bool operator==(const Ack&) const = default;
};
struct Ready {
    QString sessionID{};
    std::optional<QString> audioProtocol{};
    std::optional<std::uint32_t> socketGeneration{};
    std::optional<std::uint64_t> replayFromSequence{};
    bool operator==(const Ready&) const = default;
};
struct AudioAck {
    std::uint32_t socketGeneration = 0;
    AudioAcknowledgement acknowledgement{};
    bool operator==(const AudioAck&) const = default;
};
struct AudioIncomplete {
    std::uint32_t socketGeneration = 0;
    AudioAcknowledgement acknowledgement{};
    bool operator==(const AudioIncomplete&) const = default;
};
struct AudioComplete {
    std::uint32_t socketGeneration = 0;
    std::uint64_t frameCount = 0;
    QString pcmSHA256{};
    bool operator==(const AudioComplete&) const = default;
};
struct Interim {
    std::int64_t segmentIdx = 0;
    QString text{};
    std::optional<double> latencyMs{};
    bool isFinal = true;
    bool operator==(const Interim&) const = default;
};
struct ScreenContextRequest {
    QString requestID{};
    std::int64_t maxNodes = 200;
    bool operator==(const ScreenContextRequest&) const = default;
};
struct SttComparison {
    STTComparisonPayload comparison{};
    bool operator==(const SttComparison&) const = default;
};
struct RouteHint {
    QString route{};
    std::optional<QString> rawTranscript{};
    bool operator==(const RouteHint&) const = default;
};
struct Final {
    FinalPayload payload{};
    bool operator==(const Final&) const = default;
};
struct EosAck {
    std::optional<std::int64_t> rawWords{};
    std::optional<double> expectedFormatMs{};
    bool operator==(const EosAck&) const = default;
};
struct FormattingProgress {
    std::optional<double> elapsedMs{};
    std::optional<double> expectedFormatMs{};
    bool operator==(const FormattingProgress&) const = default;
};
struct Error {
    ServiceErrorCode code{ServiceErrorCode::Kind::other};
    std::optional<QString> message{};
    bool operator==(const Error&) const = default;
};
struct LanguageMismatch {
    QString selected{};
    QString detected{};
    std::optional<QString> message{};
    bool operator==(const LanguageMismatch&) const = default;
};
struct ActionParsed {
    ParsedAction action{};
    bool operator==(const ActionParsed&) const = default;
};
struct AppQuery {
    VeskQuery query{};
    bool operator==(const AppQuery&) const = default;
};
struct MemoryBuildResult {
    std::int64_t snippetsProcessed = 0;
    std::int64_t correctionsProcessed = 0;
    bool operator==(const MemoryBuildResult&) const = default;
};
struct AuthRefreshAck {
    bool ok = false;
    bool operator==(const AuthRefreshAck&) const = default;
};
struct Unknown {
    QString type{};
    bool operator==(const Unknown&) const = default;
};
struct SpeechStart {
    bool operator==(const SpeechStart&) const = default;
};
struct Pong {
    bool operator==(const Pong&) const = default;
};
} // namespace server

using ServerMessage = std::variant<server::Ack, server::Ready, server::AudioAck, server::AudioIncomplete,
                                   server::AudioComplete, server::Interim, server::ScreenContextRequest,
                                   server::SttComparison, server::RouteHint, server::Final, server::EosAck,
                                   server::FormattingProgress, server::Error, server::LanguageMismatch,
                                   server::ActionParsed, server::AppQuery, server::MemoryBuildResult,
                                   server::AuthRefreshAck, server::Unknown, server::SpeechStart, server::Pong>;

// Reads the service's text frames. Lenient: apart from a few conditions that
// reject a whole frame, a missing or ill-typed key takes a fixed default, and
// an unknown type still yields `Unknown`. Never throws, never logs.
namespace ServerMessageDecoder {

std::optional<ServerMessage> decode(const QByteArray& utf8);
std::optional<ServerMessage> decode(const QString& text);

// The lenient value readers shared by every server message. None accepts a
// number written as a string, nor null; true and false count as 1 and 0.
std::optional<std::uint64_t> uint64Value(const nlohmann::json* value);
std::optional<std::int64_t> intValue(const nlohmann::json* value);
std::optional<double> doubleValue(const nlohmann::json* value);
std::optional<bool> boolValue(const nlohmann::json* value);

// The final payload sits beside "type" in the message object.
FinalPayload decodeFinal(const nlohmann::json& object);
// The wire form of "comparison", with its defaults.
STTComparisonPayload decodeComparison(const nlohmann::json& object);

} // namespace ServerMessageDecoder

} // namespace vesk
