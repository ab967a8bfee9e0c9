#pragma once

#include "VeskKit/Models/LocalMemoryObject.h"
#include "VeskKit/Service/ClientFormatPrefsWire.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

enum class GeneralStylePreset { verbatim, casual, transliteration, formal };
QString rawValue(GeneralStylePreset preset);
// Exact, case-sensitive.
std::optional<GeneralStylePreset> generalStylePresetFromRaw(const QString& raw);

struct ClientCapabilitiesWire {
    bool spokenShortcutsV1 = false;
    bool midSessionScreenContextV1 = false;
    bool addressedPCMV1 = false;
    bool operator==(const ClientCapabilitiesWire&) const = default;
    nlohmann::json toJson() const;
};

// The application that is to receive the dictated text.
struct AppContextWire {
    std::optional<QString> appName{};
    std::optional<QString> bundleID{};
    std::optional<QString> windowTitle{};
    bool operator==(const AppContextWire&) const = default;
    static const AppContextWire& veskInternal();
    nlohmann::json toJson() const;
};

// The first message of a take on the stream: how the service treats it.
struct ContextMessage {
    std::optional<QString> languageHint{};
    QString transcriptionMode{};
    bool formattingEnabled = true;
    bool runBothModels = false;
    QString sessionID{};
    std::optional<QString> clientTakeID{};
    std::optional<QString> audioProtocol{};
    std::optional<std::uint32_t> socketGeneration{};
    std::optional<QString> traceID{};
    std::optional<QString> traceparent{};
    std::optional<QString> frontmostApp{};
    std::optional<AppContextWire> appContext{};
    std::optional<GeneralStylePreset> generalAppStylePreset{};
    bool autoPersonaResolution = false;
    std::optional<QString> selectedPersonaSlug{};
    QMap<QString, QString> userAppAssignments{};
    QMap<QString, ClientFormatPrefsWire> clientFormatPrefs{};
    std::optional<QString> cachedRulesPersonaSlug{};
    std::optional<QString> everywhereRulesCompiled{};
    std::optional<QString> appRulesCompiled{};
    std::optional<QStringList> excludedRuleIDs{};
    ClientCapabilitiesWire clientCapabilities{};
    bool supportsFormattingProgress = true;
    std::optional<std::int64_t> idleTimeoutSecs{};
    bool incognito = false;
    QList<LocalMemoryObjectWire> memorySnapshot{};
    // Decides "custom_rules_mode"; when unset the styles path's switch does.
    std::optional<bool> stylesV3{};
    std::optional<QString> styleScope{};

    bool operator==(const ContextMessage&) const = default;

    // `stylesPathOn` is whether a styles owner is applied, read by the caller
    // at the moment of encoding; it counts only while `stylesV3` is unset.
    nlohmann::json toJson(bool stylesPathOn) const;
};

} // namespace vesk
