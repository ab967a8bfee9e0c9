#include "VeskKit/Service/ServerMessage.h"

#include <gtest/gtest.h>

using namespace vesk;
using nlohmann::json;
namespace D = ServerMessageDecoder;

namespace {

std::optional<ServerMessage> decode(const char* text) { return D::decode(QByteArray(text)); }

template <typename T>
T decodeAs(const char* text) {
    auto message = decode(text);
    EXPECT_TRUE(message.has_value()) << text;
    if (!message) return T{};
    EXPECT_TRUE(std::holds_alternative<T>(*message)) << text << " index " << message->index();
    return std::holds_alternative<T>(*message) ? std::get<T>(*message) : T{};
}

} // namespace

TEST(ServerValueReaders, NumbersBooleansAndStrings) {
    auto j = [](const char* text) { return json::parse(text); };
    json v;
    EXPECT_EQ(D::intValue(&(v = j("12.9"))), 12);
    EXPECT_EQ(D::intValue(&(v = j("-12.9"))), -12);
    EXPECT_EQ(D::intValue(&(v = j("\"12\""))), std::nullopt);
    EXPECT_EQ(D::intValue(&(v = j("true"))), 1);
    EXPECT_EQ(D::intValue(&(v = j("null"))), std::nullopt);
    EXPECT_EQ(D::intValue(nullptr), std::nullopt);
    EXPECT_EQ(D::uint64Value(&(v = j("-1"))), std::nullopt);
    EXPECT_EQ(D::uint64Value(&(v = j("7.9"))), 7u);
    EXPECT_EQ(D::uint64Value(&(v = j("18446744073709551615"))), 18446744073709551615ull);
    EXPECT_EQ(D::uint64Value(&(v = j("1e30"))), std::nullopt);
    EXPECT_EQ(D::doubleValue(&(v = j("850"))), 850.0);
    EXPECT_EQ(D::boolValue(&(v = j("1"))), true);
    EXPECT_EQ(D::boolValue(&(v = j("0"))), false);
    EXPECT_EQ(D::boolValue(&(v = j("\"true\""))), std::nullopt);
}

TEST(ServerMessageDecoder, RejectsFramesThatAreNotMessages) {
    for (const char* text : {"{}", "[]", "\"ack\"", "{\"type\":", "{\"type\":5}", "{\"session_id\":\"x\"}", "42",
                             "{\"type\":\"screen_context_request\"}",
                             "{\"type\":\"screen_context_request\",\"request_id\":7}"})
        EXPECT_FALSE(decode(text).has_value()) << text;
    EXPECT_FALSE(D::decode(QByteArray("{\"type\":\"ack\x80\"}")).has_value());
    EXPECT_FALSE(D::decode(QString(QChar(0xD800))).has_value());
}

TEST(ServerMessageDecoder, DeeplyNestedFramesAreNotMessages) {
    const QByteArray deep = QByteArray(60000, '[') + QByteArray(60000, ']');
    for (const QByteArray& text : {R"({"type":"final","formatted_text":"hi","runtime_pack":)" + deep + "}",
                                   R"({"type":"action_parsed","action":)" + deep + "}",
                                   R"({"type":"something_new","payload":)" + deep + "}"})
        EXPECT_FALSE(D::decode(text).has_value()) << text.left(40).toStdString();
}

TEST(ServerMessageDecoder, UnknownTypesKeepTheirText) {
    for (const char* type : {"ACK", "app_query", "Final", "something_new"}) {
        auto text = QByteArray("{\"type\":\"") + type + "\"}";
        auto message = D::decode(text);
        ASSERT_TRUE(message && std::holds_alternative<server::Unknown>(*message)) << type;
        EXPECT_EQ(std::get<server::Unknown>(*message).type, QString::fromUtf8(type));
    }
    EXPECT_EQ(decodeAs<server::Unknown>(R"({"type":"stt_comparison"})").type, "stt_comparison");
    EXPECT_EQ(decodeAs<server::Unknown>(R"({"type":"stt_comparison","comparison":[]})").type, "stt_comparison");
}

TEST(ServerMessageDecoder, AckAndPrivacy) {
    auto bare = decodeAs<server::Ack>(R"({"type":"ack"})");
    EXPECT_EQ(bare, server::Ack{});
    auto nullIncognito = decodeAs<server::Ack>(R"({"type":"ack","incognito":null})");
    ASSERT_TRUE(nullIncognito.privacy);
    EXPECT_EQ(*nullIncognito.privacy, (PrivacyAck{false, false, true, false, false, false}));
    auto full = decodeAs<server::Ack>(
        R"({"type":"ack","session_id":"s1","audio_protocols":["addressed_pcm_v1"],"zdr_active":true,"data_retention_enabled":false})");
    EXPECT_EQ(full.sessionID, "s1");
    EXPECT_EQ(full.audioProtocols, QStringList{"addressed_pcm_v1"});
    EXPECT_EQ(*full.privacy, (PrivacyAck{true, false, false, false, false, false}));
    EXPECT_TRUE(decodeAs<server::Ack>(R"({"type":"ack","audio_protocols":["a",1]})").audioProtocols.isEmpty());
}

TEST(ServerMessageDecoder, SocketGenerationLimits) {
    struct Case {
        const char* value;
        std::optional<std::uint32_t> ready;
        std::uint32_t audioAck;
    };
    for (const auto& c : {Case{"4294967296", std::nullopt, 0}, Case{"-1", std::nullopt, 0}, Case{"7.9", 7u, 7},
                          Case{"4294967295", 4294967295u, 4294967295u}, Case{"\"3\"", std::nullopt, 0}}) {
        auto ready = QByteArray(R"({"type":"ready","socket_generation":)") + c.value + "}";
        auto ack = QByteArray(R"({"type":"audio_ack","socket_generation":)") + c.value + "}";
        EXPECT_EQ(decodeAs<server::Ready>(ready.constData()).socketGeneration, c.ready) << c.value;
        EXPECT_EQ(decodeAs<server::AudioAck>(ack.constData()).socketGeneration, c.audioAck) << c.value;
    }
}

TEST(ServerMessageDecoder, AudioAcknowledgementRanges) {
    auto ack = decodeAs<server::AudioIncomplete>(
        R"({"type":"audio_incomplete","socket_generation":2,"missing_ranges":[{"first":3,"last":5},{"first":9,"last":8},{"first":10}],
            "highest_contiguous_sequence":2,"highest_seen_sequence":12,"accepted_frame_count":11,"duplicate_frame_count":1})");
    EXPECT_EQ(ack.socketGeneration, 2u);
    EXPECT_EQ(ack.acknowledgement,
              (AudioAcknowledgement{2u, 12u, {AudioSequenceRange{3, 5}}, 11u, 1u}));
    auto mixed = decodeAs<server::AudioAck>(R"({"type":"audio_ack","missing_ranges":[{"first":1,"last":1},4]})");
    EXPECT_TRUE(mixed.acknowledgement.missingRanges.isEmpty());
    EXPECT_EQ(mixed.acknowledgement.acceptedFrameCount, 0u);
    auto complete = decodeAs<server::AudioComplete>(R"({"type":"audio_complete","socket_generation":1,"frame_count":250,"pcm_sha256":"ab"})");
    EXPECT_EQ(complete, (server::AudioComplete{1, 250, "ab"}));
}

TEST(ServerMessageDecoder, SmallMessagesAndDefaults) {
    EXPECT_TRUE(decodeAs<server::Interim>(R"({"type":"interim","text":"hi"})").isFinal);
    EXPECT_EQ(decodeAs<server::Interim>(R"({"type":"interim","segment_idx":2,"text":"hi","latency_ms":12,"is_final":false})"),
              (server::Interim{2, "hi", 12.0, false}));
    struct Budget {
        const char* frame;
        std::int64_t maxNodes;
    };
    for (const auto& b : {Budget{R"({"type":"screen_context_request","request_id":"r"})", 200},
                          Budget{R"({"type":"screen_context_request","request_id":"r","max_nodes":0})", 1},
                          Budget{R"({"type":"screen_context_request","request_id":"r","max_nodes":-5})", 1},
                          Budget{R"({"type":"screen_context_request","request_id":"r","max_nodes":"40"})", 200},
                          Budget{R"({"type":"screen_context_request","request_id":"r","max_nodes":5000})", 5000}})
        EXPECT_EQ(decodeAs<server::ScreenContextRequest>(b.frame).maxNodes, b.maxNodes) << b.frame;
    EXPECT_EQ(decodeAs<server::Error>(R"({"type":"error"})").code, ServiceErrorCode::other(""));
    EXPECT_EQ(decodeAs<server::Error>(R"({"type":"error","code":"service_busy"})").code, ServiceErrorCode::other("service_busy"));
    EXPECT_EQ(decodeAs<server::Error>(R"({"type":"error","code":"UNAUTHORIZED","message":"no"})"),
              (server::Error{ServiceErrorCode(ServiceErrorCode::Kind::unauthorized), QString("no")}));
    EXPECT_EQ(decodeAs<server::EosAck>(R"({"type":"eos_ack","raw_words":12.9})").rawWords, 12);
    EXPECT_EQ(decodeAs<server::EosAck>(R"({"type":"eos_ack","raw_words":"12"})").rawWords, std::nullopt);
    EXPECT_EQ(decodeAs<server::AuthRefreshAck>(R"({"type":"auth_refresh_ack","ok":1})").ok, false);
    EXPECT_EQ(decodeAs<server::AuthRefreshAck>(R"({"type":"auth_refresh_ack","ok":true})").ok, true);
    EXPECT_EQ(decodeAs<server::RouteHint>(R"({"type":"route_hint","route":"fast"})"), (server::RouteHint{"fast", std::nullopt}));
    EXPECT_EQ(decodeAs<server::LanguageMismatch>(R"({"type":"language_mismatch","selected":"en"})"),
              (server::LanguageMismatch{"en", "", std::nullopt}));
    EXPECT_EQ(decodeAs<server::MemoryBuildResult>(R"({"type":"memory_build_result","snippets_processed":3})"),
              (server::MemoryBuildResult{3, 0}));
    decodeAs<server::Pong>(R"({"type":"pong"})");
    decodeAs<server::SpeechStart>(R"({"type":"speech_start","extra":1})");
}

TEST(ServerMessageDecoder, ParsedActionsAndAppQueries) {
    auto action = decodeAs<server::ActionParsed>(
        R"({"type":"action.parsed","intent":{"intent":"open","payload":{"app":"mail","count":2}}})");
    EXPECT_EQ(action.action.kind, "open");
    EXPECT_EQ(action.action.payload.value("app"), "mail");
    EXPECT_EQ(action.action.payload.value("count"), "2");
    EXPECT_EQ(action.action.confidence, 0);
    EXPECT_TRUE(action.action.unresolvedEntities.isEmpty());
    EXPECT_EQ(decodeAs<server::ActionParsed>(R"({"type":"action_parsed"})").action.kind, "unknown");
    auto query = decodeAs<server::AppQuery>(
        R"({"type":"action_parsed","intent":{"envelope":"vesk_query","intent_kind":"app_query","section":"history"}})");
    EXPECT_EQ(query.query.section, "history");
    decodeAs<server::ActionParsed>(R"({"type":"action.parsed","intent":{"envelope":"vesk_query","intent_kind":"other"}})");
}

TEST(ServerMessageDecoder, ComparisonDefaults) {
    auto empty = decodeAs<server::SttComparison>(R"({"type":"stt_comparison","comparison":{}})").comparison;
    EXPECT_EQ(empty.currentModel, "tovesin");
    EXPECT_EQ(empty.legacyModel, "quelmo:v3-realtime");
    EXPECT_EQ(empty.legacyLatencyMs, 0);
    auto some = decodeAs<server::SttComparison>(
        R"({"type":"stt_comparison","comparison":{"current_transcript":"a","legacy_detected_languages":["en",1],"legacy_latency_ms":850}})")
                    .comparison;
    EXPECT_EQ(some.currentTranscript, "a");
    EXPECT_TRUE(some.legacyDetectedLanguages.isEmpty());
    EXPECT_EQ(some.legacyLatencyMs, 850.0);
    EXPECT_FALSE(some.legacyRequestID);
    // The stored form reads back equal and needs its required keys.
    EXPECT_EQ(STTComparisonPayload::fromJson(some.toJson()), some);
    auto stored = some.toJson();
    EXPECT_FALSE(stored.contains("legacy_request_id"));
    stored.erase("audio_complete");
    EXPECT_ANY_THROW(STTComparisonPayload::fromJson(stored));
}

TEST(FinalPayloadReader, DefaultsAndLenientFields) {
    EXPECT_EQ(decodeAs<server::Final>(R"({"type":"final"})").payload, FinalPayload{});
    auto p = decodeAs<server::Final>(R"({"type":"final","request_id":42,"detected_languages":["en",5],"latency":{},
        "usage":{"monthly_word_limit":2000},"runtime_pack":{"b":"x/y","a":1},"style_context":"str","server_durable":false})")
                 .payload;
    EXPECT_EQ(p.requestID, "");
    EXPECT_TRUE(p.detectedLanguages.isEmpty());
    EXPECT_EQ(p.latency, FinalPayload::LatencyInfo{});
    EXPECT_FALSE(p.usage);
    EXPECT_EQ(p.runtimePack, QByteArray(R"({"a":1,"b":"x/y"})"));
    EXPECT_FALSE(p.styleContext);
    EXPECT_EQ(p.serverDurable, false);
    auto q = decodeAs<server::Final>(R"({"type":"final","formatted_text":"Hi.","detected_languages":["en","hi"],
        "latency":{"stt_segments_ms":[120,"x",95.5,null],"total_ms":300},"usage":{"billable_word_count":12},"latency_x":1})")
                 .payload;
    EXPECT_EQ(q.formattedText, "Hi.");
    EXPECT_EQ(q.detectedLanguages, (QStringList{"en", "hi"}));
    EXPECT_EQ(q.latency, (FinalPayload::LatencyInfo{{120, 95.5}, std::nullopt, 300.0}));
    EXPECT_EQ(q.usage, (FinalPayload::UsageInfo{12, std::nullopt}));
    EXPECT_FALSE(decodeAs<server::Final>(R"({"type":"final","latency":"fast"})").payload.latency);
}

TEST(FinalPayloadReader, DegradationAndSuspectFlags) {
    struct Case {
        const char* extra;
        bool degraded;
        bool suspect;
    };
    const Case cases[] = {
        {R"("formatting_degraded_slices":2)", true, true},
        {R"("formatting_degraded_slices":0,"metadata":{"formatting_degraded_slices":3})", false, false},
        {R"("formatting_degraded_slices":"3","metadata":{"formatting_degraded_slices":3})", true, true},
        {R"("raw_ladder_exhausted":true,"formatting_meta":{"raw_ladder_exhausted":true})", false, false},
        {R"("metadata":{"raw_ladder_exhausted":true})", true, true},
        {R"("formatting_meta":{"output_suspect":true})", false, true},
        {R"("formatting_meta":{"formatting_degraded":1})", true, true},
        {R"("output_suspect":1)", false, true},
        {R"("output_suspect":"true")", false, false},
        {R"("metadata":"x","formatting_degraded":false)", false, false},
    };
    for (const auto& c : cases) {
        auto text = QByteArray(R"({"type":"final",)") + c.extra + "}";
        auto p = decodeAs<server::Final>(text.constData()).payload;
        EXPECT_EQ(p.formattingDegraded, c.degraded) << c.extra;
        EXPECT_EQ(p.outputSuspect, c.suspect) << c.extra;
    }
}

TEST(ServiceErrorCodeWire, RoundTrips) {
    EXPECT_EQ(ServiceErrorCode::fromWire("SERVICE_BUSY").kind(), ServiceErrorCode::Kind::serviceBusy);
    for (const char* text : {"service_busy", "SERVICE_BUSY ", "", "BRAND_NEW"}) {
        auto code = ServiceErrorCode::fromWire(text);
        EXPECT_EQ(code.kind(), ServiceErrorCode::Kind::other) << text;
        EXPECT_EQ(code.wireValue(), QString(text));
    }
}
