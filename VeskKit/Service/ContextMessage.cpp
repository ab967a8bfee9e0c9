#include "VeskKit/Service/ContextMessage.h"

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

using P = GeneralStylePreset;
constexpr detail::RawTable<P, 4> kPresets{{
    {P::verbatim, "verbatim"},
    {P::casual, "casual"},
    {P::transliteration, "transliteration"},
    {P::formal, "formal"},
}};

std::string s(const QString& text) { return text.toStdString(); }

void setString(nlohmann::json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = s(*value);
}

nlohmann::json stringMap(const QMap<QString, QString>& map) {
    nlohmann::json object = nlohmann::json::object();
    for (auto it = map.begin(); it != map.end(); ++it) object[s(it.key())] = s(it.value());
    return object;
}

} // namespace

QString rawValue(GeneralStylePreset preset) { return detail::rawOf(kPresets, preset); }

std::optional<GeneralStylePreset> generalStylePresetFromRaw(const QString& raw) {
    return detail::parseRaw(kPresets, raw);
}

nlohmann::json ClientCapabilitiesWire::toJson() const {
    return {{"spoken_shortcuts_v1", spokenShortcutsV1},
            {"mid_session_screen_context_v1", midSessionScreenContextV1},
            {"addressed_pcm_v1", addressedPCMV1}};
}

const AppContextWire& AppContextWire::veskInternal() {
    static const AppContextWire value{QString("Vesk"), QString("dev.tarnel.Vesk"), std::nullopt};
    return value;
}

nlohmann::json AppContextWire::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    setString(json, "app_name", appName);
    setString(json, "bundle_id", bundleID);
    setString(json, "window_title", windowTitle);
    return json;
}

nlohmann::json ContextMessage::toJson(bool stylesPathOn) const {
    nlohmann::json json = {{"type", "context"}};
    setString(json, "language_hint", languageHint);
    json["transcription_mode"] = s(transcriptionMode);
    json["formatting_enabled"] = formattingEnabled;
    if (runBothModels) json["run_both_models"] = true;
    json["session_id"] = s(sessionID);
    setString(json, "client_take_id", clientTakeID);
    setString(json, "audio_protocol", audioProtocol);
    if (socketGeneration) json["socket_generation"] = *socketGeneration;
    setString(json, "trace_id", traceID);
    setString(json, "traceparent", traceparent);
    setString(json, "frontmost_app", frontmostApp);
    if (appContext) json["app_context"] = appContext->toJson();
    if (generalAppStylePreset) json["general_app_style_preset"] = s(rawValue(*generalAppStylePreset));
    json["auto_persona_resolution"] = autoPersonaResolution;
    setString(json, "selected_persona_slug", selectedPersonaSlug);
    if (!userAppAssignments.isEmpty()) json["user_app_assignments"] = stringMap(userAppAssignments);
    if (!clientFormatPrefs.isEmpty()) {
        nlohmann::json prefs = nlohmann::json::object();
        for (auto it = clientFormatPrefs.begin(); it != clientFormatPrefs.end(); ++it) prefs[s(it.key())] = it->toJson();
        json["client_format_prefs"] = prefs;
    }
    if (stylesV3.value_or(stylesPathOn)) json["custom_rules_mode"] = "stacked";
    setString(json, "style_scope", styleScope);
    setString(json, "cached_rules_persona_slug", cachedRulesPersonaSlug);
    setString(json, "everywhere_rules_compiled", everywhereRulesCompiled);
    setString(json, "app_rules_compiled", appRulesCompiled);
    if (excludedRuleIDs) {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& id : *excludedRuleIDs) ids.push_back(s(id));
        json["excluded_rule_ids"] = ids;
    }
    json["client_capabilities"] = clientCapabilities.toJson();
    json["supports_formatting_progress"] = supportsFormattingProgress;
    if (idleTimeoutSecs) json["idle_timeout_secs"] = *idleTimeoutSecs;
    json["incognito"] = incognito;
    if (!memorySnapshot.isEmpty()) {
        nlohmann::json snapshot = nlohmann::json::array();
        for (const auto& object : memorySnapshot) snapshot.push_back(object.toJson());
        json["memory_snapshot"] = snapshot;
    }
    return json;
}

} // namespace vesk
