#include "VeskKit/Core/Json.h"
#include "VeskKit/Service/AddressedAudioFrame.h"
#include "VeskKit/Service/ClientError.h"
#include "VeskKit/Service/ClientMessageEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;
using Reason = TakeCancelReason;

namespace {

ContextMessage minimalContext() {
    ContextMessage message;
    message.transcriptionMode = "codemix";
    message.sessionID = "S";
    return message;
}

} // namespace

TEST(ClientMessageEncoder, EndOfSpeechIsExactAndSorted) {
    EndOfSpeechMessage bare;
    EXPECT_EQ(ClientMessageEncoder::encode(bare), R"({"type":"end_of_speech"})");
    bare.evidenceCaptureEnabled = false;
    EXPECT_EQ(ClientMessageEncoder::encode(bare), R"({"evidence_capture_enabled":false,"type":"end_of_speech"})");

    EndOfSpeechMessage full;
    full.traceID = "a/b";
    full.screenTerms = QList<ScreenTermWire>{};
    full.cursorContext = CursorContextWire{};
    full.focusedField = FocusedFieldWire{7, "com.x", "X", "AXTextField"};
    full.audioManifest = AudioManifestWire{2, 249, 250, 160000, 16000, 1, 16, "ab"};
    EXPECT_EQ(ClientMessageEncoder::encode(full),
              R"({"audio_manifest":{"bits_per_sample":16,"channels":1,"final_frame_sequence":249,"frame_count":250,)"
              R"("pcm_byte_count":160000,"pcm_sha256":"ab","sample_rate_hz":16000,"socket_generation":2},)"
              R"("cursor_context":{},"focused_field":{"app_bundle_id":"com.x","app_localized_name":"X","app_pid":7,"role":"AXTextField"},)"
              R"("screen_terms":[],"trace_id":"a/b","type":"end_of_speech"})");
}

TEST(ClientMessageEncoder, SmallMessages) {
    EXPECT_EQ(ClientMessageEncoder::cancel(std::nullopt), R"({"type":"cancel"})");
    EXPECT_EQ(ClientMessageEncoder::cancel(Reason::user), R"({"reason":"user_discard","type":"cancel"})");
    EXPECT_EQ(ClientMessageEncoder::cancel(Reason::internalSupersede), R"({"reason":"internal_supersede","type":"cancel"})");
    EXPECT_EQ(ClientMessageEncoder::ping(), R"({"type":"ping"})");
    EXPECT_EQ(ClientMessageEncoder::authRefresh("t/k\"n"), R"({"token":"t/k\"n","type":"auth_refresh"})");
    EXPECT_EQ(ClientMessageEncoder::screenContext("r/1", {}), R"({"request_id":"r/1","screen_nodes":[],"type":"screen_context"})");
    ScreenNodeWire node;
    node.bundleID = "b";
    node.role = "r";
    node.isFocused = true;
    EXPECT_EQ(ClientMessageEncoder::screenContext("r", {node}),
              R"({"request_id":"r","screen_nodes":[{"bundle_id":"b","depth":0,"is_focused":true,"role":"r","used_visible_children":false}],"type":"screen_context"})");
}

TEST(ContextMessage, KeysFollowTheirRules) {
    auto minimal = minimalContext();
    EXPECT_EQ(ClientMessageEncoder::encode(minimal, false),
              R"({"auto_persona_resolution":false,"client_capabilities":{"addressed_pcm_v1":false,"mid_session_screen_context_v1":false,"spoken_shortcuts_v1":false},)"
              R"("formatting_enabled":true,"incognito":false,"session_id":"S","supports_formatting_progress":true,"transcription_mode":"codemix","type":"context"})");
    auto owned = nlohmann::json::parse(ClientMessageEncoder::encode(minimal, true).toStdString());
    EXPECT_EQ(owned["custom_rules_mode"], "stacked");

    struct Case {
        std::optional<bool> stylesV3;
        bool pathOn;
        bool stacked;
    };
    for (const auto& c : {Case{true, false, true}, Case{false, true, false}, Case{std::nullopt, true, true},
                          Case{std::nullopt, false, false}}) {
        auto message = minimalContext();
        message.stylesV3 = c.stylesV3;
        EXPECT_EQ(message.toJson(c.pathOn).contains("custom_rules_mode"), c.stacked);
    }

    auto rich = minimalContext();
    rich.runBothModels = true;
    rich.excludedRuleIDs = QStringList{};
    rich.appContext = AppContextWire{};
    rich.socketGeneration = 0;
    rich.clientFormatPrefs.insert("global", ClientFormatPrefsWire::verbatim());
    auto json = rich.toJson(false);
    EXPECT_EQ(json["run_both_models"], true);
    EXPECT_EQ(json["excluded_rule_ids"], nlohmann::json::array());
    EXPECT_EQ(json["app_context"], nlohmann::json::object());
    EXPECT_EQ(json["socket_generation"], 0);
    EXPECT_FALSE(json.contains("user_app_assignments"));
    EXPECT_FALSE(json.contains("memory_snapshot"));
    const auto& verbatim = json["client_format_prefs"]["global"];
    EXPECT_EQ(verbatim["persona_name"], "global");
    EXPECT_EQ(verbatim["active_cosmetic_style_id"], "");
    EXPECT_EQ(verbatim["preset_conflict_choices"], nlohmann::json::object());
    EXPECT_FALSE(verbatim.contains("selected_learned_rule_ids"));
    EXPECT_EQ(verbatim["preset_stack"][0]["is_builtin"], false);
    EXPECT_EQ(verbatim["preset_stack"][0]["controls"]["formality"], 1);
}

TEST(ClientFormatPrefsWire, FillsWhatThePersonaLeavesOpen) {
    auto make = [](QString base, std::optional<QString> cosmetic, std::optional<QString> presetID,
                   QString instructions = {}) {
        return ClientFormatPrefsWire::make(base, std::nullopt, cosmetic, presetID, std::nullopt, QStringList{},
                                           std::nullopt, {}, std::nullopt, 2, 3, 4, false, {}, instructions);
    };
    EXPECT_EQ(make("Casual ", QString("  "), std::nullopt).activeCosmeticStyleID, "standard");
    EXPECT_EQ(make("verbatim", QString(" formal "), std::nullopt).activeCosmeticStyleID, "formal");
    EXPECT_EQ(make("transliteration", std::nullopt, std::nullopt).activeCosmeticStyleID, "");
    auto blankID = make(" casual", std::nullopt, QString(" "));
    EXPECT_EQ(blankID.presetID, " casual");
    EXPECT_EQ(blankID.presetIDs, QStringList{" casual"});
    EXPECT_FALSE(blankID.presetStack[0].isBuiltin);
    EXPECT_TRUE(make("x", std::nullopt, QString("formal")).presetStack[0].isBuiltin);
    EXPECT_FALSE(make("x", std::nullopt, QString("Formal")).presetStack[0].isBuiltin);
    EXPECT_FALSE(make("x", std::nullopt, std::nullopt, "\n\n").presetStack[0].hasCustomRules);
    EXPECT_TRUE(make("x", std::nullopt, std::nullopt, "rule").presetStack[0].hasCustomRules);
    auto kept = ClientFormatPrefsWire::make("x", QString("P"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            QList<ClientPresetStackItemWire>{}, {}, std::nullopt, 1, 1, 1, true, {}, {});
    EXPECT_EQ(kept.toJson()["preset_stack"], nlohmann::json::array());
    EXPECT_FALSE(kept.withoutStylesV3Fields().toJson().contains("persona_name"));
    auto item = nlohmann::json::parse(R"({"preset_id":"a","name":"A","base_preset":"casual","controls_visible":true,
        "is_builtin":false,"controls":{"noise_cleanup":1,"formality":2,"punctuation_caps":3,"romanize":false}})");
    EXPECT_ANY_THROW(ClientPresetStackItemWire::fromJson(item));
    item["has_custom_rules"] = true;
    EXPECT_EQ(ClientPresetStackItemWire::fromJson(item).controls.formality, 2);
    item["controls"]["formality"] = "2";
    EXPECT_ANY_THROW(ClientPresetStackItemWire::fromJson(item));
}

TEST(ContextMessage, MemoryObjectsAndPresets) {
    auto object = nlohmann::json::parse(R"({"id":"1","kind":"k","persona_slug":"p","content":{"a":"b"},"status":"s"})");
    EXPECT_ANY_THROW(LocalMemoryObjectWire::fromJson(object));
    object["origin"] = "o";
    auto memory = LocalMemoryObjectWire::fromJson(object);
    EXPECT_EQ(memory.toJson(), object);
    object["status"] = 3;
    EXPECT_ANY_THROW(LocalMemoryObjectWire::fromJson(object));
    EXPECT_EQ(generalStylePresetFromRaw("casual"), GeneralStylePreset::casual);
    EXPECT_EQ(generalStylePresetFromRaw("Casual"), std::nullopt);
    EXPECT_EQ(generalStylePresetFromRaw("VERBATIM"), std::nullopt);
}

TEST(ClientMessageEncoder, NonFiniteNumbersFailWithoutText) {
    nlohmann::json bad = {{"type", "end_of_speech"}, {"x", std::nan("")}};
    EXPECT_THROW(encodeJson(bad, JsonEncoding{.pretty = false, .escapeSlashes = false}), JsonEncodingError);

    ScreenNodeWire node;
    node.frame = FrameWire{0, 0, std::numeric_limits<double>::infinity(), 1};
    SurfaceContext surface;
    surface.place.confidence = std::nan("");
    SurfaceContext quoted;
    quoted.messages = {SurfaceMessage{"m", SurfaceMessageSpeaker::user, "t", -std::numeric_limits<double>::infinity(), 0}};
    EndOfSpeechMessage withPlace;
    withPlace.surfaceContexts = {surface};
    EndOfSpeechMessage withMessage;
    withMessage.surfaceContexts = {quoted};
    for (const auto& message : {withPlace, withMessage}) {
        QString text = QStringLiteral("unchanged");
        EXPECT_THROW(text = ClientMessageEncoder::encode(message), JsonEncodingError);
        EXPECT_EQ(text, "unchanged");
    }
    // A node's frame with a non-finite number is left out; the node and the message still go.
    node.bundleID = "com.example";
    node.role = "AXWindow";
    EXPECT_EQ(ClientMessageEncoder::screenContext("r", {node}),
              R"({"request_id":"r","screen_nodes":[{"bundle_id":"com.example","depth":0,"role":"AXWindow",)"
              R"("used_visible_children":false}],"type":"screen_context"})");
    EndOfSpeechMessage withNode;
    withNode.screenNodes = QList<ScreenNodeWire>{node};
    EXPECT_FALSE(ClientMessageEncoder::encode(withNode).contains("frame"));
}

TEST(ClientMessageEncoder, ScreenNodesAndSurfacesAreWrittenWhole) {
    ScreenNodeWire node;
    node.bundleID = "com.example.chat";
    node.role = "AXTextArea";
    node.descriptionText = "a/b";
    node.frame = FrameWire{10, 20.5, 300, 40.25};
    node.isSelected = false;
    node.depth = 3;
    EXPECT_EQ(ClientMessageEncoder::screenContext("q", {node}),
              R"({"request_id":"q","screen_nodes":[{"bundle_id":"com.example.chat","depth":3,"description":"a/b",)"
              R"("frame":{"height":40.25,"width":300.0,"x":10.0,"y":20.5},"is_selected":false,"role":"AXTextArea",)"
              R"("used_visible_children":false}],"type":"screen_context"})");

    SurfaceContext bare{.surfaceID = "com.example.chat::app", .appBundleID = "com.example.chat", .appName = "Chat"};
    SurfaceContext full = bare;
    full.surfaceID = "com.example.chat::thread-7";
    full.observationSource = "ax";
    full.place = {SurfaceResolutionState::notApplicable, QString("thread"), QString("Ana"), QString("thread-7"), 0.5,
                  "title"};
    full.messages = {SurfaceMessage{"m1", SurfaceMessageSpeaker::recipient, "hi", 1, 0},
                     SurfaceMessage{"m2", SurfaceMessageSpeaker::unknown, "yo", 0.25, 1}};
    EndOfSpeechMessage message;
    message.primarySurfaceID = full.surfaceID;
    message.surfaceContexts = {bare, full};
    EXPECT_EQ(ClientMessageEncoder::encode(message),
              R"({"primary_surface_id":"com.example.chat::thread-7","surface_contexts":[)"
              R"({"app_bundle_id":"com.example.chat","app_name":"Chat","messages":[],)"
              R"("place":{"confidence":0.0,"reason":"","state":"unresolved"},"surface_id":"com.example.chat::app"},)"
              R"({"app_bundle_id":"com.example.chat","app_name":"Chat","messages":[)"
              R"({"confidence":1.0,"id":"m1","speaker":"recipient","text":"hi","visible_order":0},)"
              R"({"confidence":0.25,"id":"m2","speaker":"unknown","text":"yo","visible_order":1}],)"
              R"("observation_source":"ax","place":{"confidence":0.5,"key":"thread-7","kind":"thread","label":"Ana",)"
              R"("reason":"title","state":"not_applicable"},"surface_id":"com.example.chat::thread-7"}],)"
              R"("type":"end_of_speech"})");
    EXPECT_EQ(rawValue(SurfaceResolutionState::resolved), "resolved");
    EXPECT_EQ(rawValue(SurfaceMessageSpeaker::user), "user");
}

TEST(AddressedAudioFrame, LayoutAndRefusals) {
    QByteArray pcm(640, '\x7f');
    auto take = QUuid::fromString(QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    auto bytes = AddressedAudioFrame::payload(5, pcm, take, 2);
    ASSERT_EQ(bytes.size(), 674);
    EXPECT_EQ(bytes.left(34).toHex(), QByteArray("56414631"
                                                 "00112233445566778899aabbccddeeff"
                                                 "00000002"
                                                 "0000000000000005"
                                                 "0001"));
    EXPECT_EQ(bytes.mid(34), pcm);
    auto code = [&](const QByteArray& data, std::optional<QUuid> id) {
        try {
            AddressedAudioFrame::payload(0, data, id, 0);
        } catch (const ClientError& e) {
            return e.code();
        }
        return QString();
    };
    EXPECT_EQ(code(QByteArray(639, 0), take), "INVALID_ADDRESSED_FRAME");
    EXPECT_EQ(code(QByteArray(641, 0), take), "INVALID_ADDRESSED_FRAME");
    EXPECT_EQ(code(pcm, std::nullopt), "ADDRESSED_TAKE_ID_MISSING");
}
