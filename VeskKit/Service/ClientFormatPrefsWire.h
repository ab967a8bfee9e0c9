#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

struct ClientPresetControlsWire {
    std::int64_t noiseCleanup = 0;
    std::int64_t formality = 0;
    std::int64_t punctuationCaps = 0;
    bool romanize = false;
    bool operator==(const ClientPresetControlsWire&) const = default;
    nlohmann::json toJson() const;
    // Throws JsonDecodeError when a key is missing or of another type.
    static ClientPresetControlsWire fromJson(const nlohmann::json& json);
};

struct ClientPresetStackItemWire {
    QString presetID{};
    QString name{};
    QString basePreset{};
    bool controlsVisible = false;
    bool isBuiltin = false;
    ClientPresetControlsWire controls{};
    bool hasCustomRules = false;
    bool operator==(const ClientPresetStackItemWire&) const = default;
    nlohmann::json toJson() const;
    static ClientPresetStackItemWire fromJson(const nlohmann::json& json);
};

struct ClientCustomRuleItemWire {
    QString presetID{};
    QString presetName{};
    QString compiled{};
    bool operator==(const ClientCustomRuleItemWire&) const = default;
    nlohmann::json toJson() const;
    static ClientCustomRuleItemWire fromJson(const nlohmann::json& json);
};

// How the service formats the text of one persona.
struct ClientFormatPrefsWire {
    QString basePreset{};
    std::optional<QString> personaName{};
    QString activeCosmeticStyleID{};
    QString presetID{};
    QString presetName{};
    QStringList presetIDs{};
    QList<ClientPresetStackItemWire> presetStack{};
    QMap<QString, QString> presetConflictChoices{};
    std::optional<QStringList> selectedLearnedRuleIDs{};
    std::int64_t noiseCleanup = 0;
    std::int64_t formality = 0;
    std::int64_t punctuationCaps = 0;
    bool romanize = false;
    QList<ClientCustomRuleItemWire> stackedCustomRules{};
    QString customInstructionsCompiled{};

    bool operator==(const ClientFormatPrefsWire&) const = default;

    // Fills what the persona leaves open from its legacy base preset.
    static ClientFormatPrefsWire make(QString basePreset, std::optional<QString> personaName,
                                      std::optional<QString> activeCosmeticStyleID, std::optional<QString> presetID,
                                      std::optional<QString> presetName, std::optional<QStringList> presetIDs,
                                      std::optional<QList<ClientPresetStackItemWire>> presetStack,
                                      QMap<QString, QString> presetConflictChoices,
                                      std::optional<QStringList> selectedLearnedRuleIDs, std::int64_t noiseCleanup,
                                      std::int64_t formality, std::int64_t punctuationCaps, bool romanize,
                                      QList<ClientCustomRuleItemWire> stackedCustomRules,
                                      QString customInstructionsCompiled);

    // The fixed preferences of a take without auto-edit.
    static const ClientFormatPrefsWire& verbatim();
    ClientFormatPrefsWire withoutStylesV3Fields() const;
    static QString cosmeticStyleID(const QString& legacyBasePreset);

    nlohmann::json toJson() const;
};

} // namespace vesk
