#include "VeskKit/Service/ClientFormatPrefsWire.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

nlohmann::json stringArray(const QStringList& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : list) array.push_back(s(item));
    return array;
}

void requireObject(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "expected an object");
}

bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

} // namespace

nlohmann::json ClientPresetControlsWire::toJson() const {
    return {{"noise_cleanup", noiseCleanup}, {"formality", formality}, {"punctuation_caps", punctuationCaps},
            {"romanize", romanize}};
}

ClientPresetControlsWire ClientPresetControlsWire::fromJson(const nlohmann::json& json) {
    requireObject(json);
    return {requireInt64(json, "noise_cleanup"), requireInt64(json, "formality"),
            requireInt64(json, "punctuation_caps"), requireBool(json, "romanize")};
}

nlohmann::json ClientPresetStackItemWire::toJson() const {
    return {{"preset_id", s(presetID)},         {"name", s(name)},
            {"base_preset", s(basePreset)},     {"controls_visible", controlsVisible},
            {"is_builtin", isBuiltin},          {"controls", controls.toJson()},
            {"has_custom_rules", hasCustomRules}};
}

ClientPresetStackItemWire ClientPresetStackItemWire::fromJson(const nlohmann::json& json) {
    requireObject(json);
    return {requireString(json, "preset_id"),
            requireString(json, "name"),
            requireString(json, "base_preset"),
            requireBool(json, "controls_visible"),
            requireBool(json, "is_builtin"),
            ClientPresetControlsWire::fromJson(requireObject(json, "controls")),
            requireBool(json, "has_custom_rules")};
}

nlohmann::json ClientCustomRuleItemWire::toJson() const {
    return {{"preset_id", s(presetID)}, {"preset_name", s(presetName)}, {"compiled", s(compiled)}};
}

ClientCustomRuleItemWire ClientCustomRuleItemWire::fromJson(const nlohmann::json& json) {
    requireObject(json);
    return {requireString(json, "preset_id"), requireString(json, "preset_name"), requireString(json, "compiled")};
}

QString ClientFormatPrefsWire::cosmeticStyleID(const QString& legacyBasePreset) {
    const QString key = legacyBasePreset.trimmed().toLower();
    if (key == "casual" || key == "standard") return QStringLiteral("standard");
    if (key == "formal") return QStringLiteral("formal");
    if (key == "custom" || key == "free_flowing") return QStringLiteral("custom");
    return {};
}

ClientFormatPrefsWire ClientFormatPrefsWire::make(
    QString basePreset, std::optional<QString> personaName, std::optional<QString> activeCosmeticStyleID,
    std::optional<QString> presetID, std::optional<QString> presetName, std::optional<QStringList> presetIDs,
    std::optional<QList<ClientPresetStackItemWire>> presetStack, QMap<QString, QString> presetConflictChoices,
    std::optional<QStringList> selectedLearnedRuleIDs, std::int64_t noiseCleanup, std::int64_t formality,
    std::int64_t punctuationCaps, bool romanize, QList<ClientCustomRuleItemWire> stackedCustomRules,
    QString customInstructionsCompiled) {
    ClientFormatPrefsWire prefs;
    prefs.activeCosmeticStyleID =
        isBlank(activeCosmeticStyleID) ? cosmeticStyleID(basePreset) : activeCosmeticStyleID->trimmed();
    prefs.presetID = isBlank(presetID) ? basePreset : presetID->trimmed();
    prefs.presetName = isBlank(presetName) ? basePreset : presetName->trimmed();
    prefs.presetIDs = presetIDs && !presetIDs->isEmpty() ? *presetIDs : QStringList{prefs.presetID};
    if (presetStack) {
        prefs.presetStack = *presetStack;
    } else {
        prefs.presetStack = {ClientPresetStackItemWire{
            prefs.presetID, prefs.presetName, basePreset, true,
            prefs.presetID == QLatin1String("casual") || prefs.presetID == QLatin1String("formal"),
            ClientPresetControlsWire{noiseCleanup, formality, punctuationCaps, romanize},
            !customInstructionsCompiled.trimmed().isEmpty()}};
    }
    prefs.basePreset = std::move(basePreset);
    prefs.personaName = std::move(personaName);
    prefs.presetConflictChoices = std::move(presetConflictChoices);
    prefs.selectedLearnedRuleIDs = std::move(selectedLearnedRuleIDs);
    prefs.noiseCleanup = noiseCleanup;
    prefs.formality = formality;
    prefs.punctuationCaps = punctuationCaps;
    prefs.romanize = romanize;
    prefs.stackedCustomRules = std::move(stackedCustomRules);
    prefs.customInstructionsCompiled = std::move(customInstructionsCompiled);
    return prefs;
}

const ClientFormatPrefsWire& ClientFormatPrefsWire::verbatim() {
    static const ClientFormatPrefsWire value =
        make("verbatim", QString("global"), QString(), QString("verbatim"), QString("verbatim"),
             QStringList{"verbatim"}, std::nullopt, {}, std::nullopt, 1, 1, 1, false, {}, QString());
    return value;
}

ClientFormatPrefsWire ClientFormatPrefsWire::withoutStylesV3Fields() const {
    auto copy = *this;
    copy.personaName.reset();
    return copy;
}

nlohmann::json ClientFormatPrefsWire::toJson() const {
    nlohmann::json stack = nlohmann::json::array();
    for (const auto& item : presetStack) stack.push_back(item.toJson());
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& rule : stackedCustomRules) rules.push_back(rule.toJson());
    nlohmann::json choices = nlohmann::json::object();
    for (auto it = presetConflictChoices.begin(); it != presetConflictChoices.end(); ++it) choices[s(it.key())] = s(it.value());
    nlohmann::json json = {
        {"base_preset", s(basePreset)},
        {"active_cosmetic_style_id", s(activeCosmeticStyleID)},
        {"preset_id", s(presetID)},
        {"preset_name", s(presetName)},
        {"preset_ids", stringArray(presetIDs)},
        {"preset_stack", stack},
        {"preset_conflict_choices", choices},
        {"noise_cleanup", noiseCleanup},
        {"formality", formality},
        {"punctuation_caps", punctuationCaps},
        {"romanize", romanize},
        {"stacked_custom_rules", rules},
        {"custom_instructions_compiled", s(customInstructionsCompiled)},
    };
    if (personaName) json["persona_name"] = s(*personaName);
    if (selectedLearnedRuleIDs) json["selected_learned_rule_ids"] = stringArray(*selectedLearnedRuleIDs);
    return json;
}

} // namespace vesk
