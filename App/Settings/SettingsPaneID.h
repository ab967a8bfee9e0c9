#pragma once

#include <QString>

#include <optional>

namespace vesk::app {

// A pane of the settings window, named by its raw value. The settings window
// defines which names exist; until it does every non-empty name is taken.
struct SettingsPaneID {
    QString rawValue;

    static std::optional<SettingsPaneID> fromRaw(const QString& raw) {
        if (raw.trimmed().isEmpty()) return std::nullopt;
        return SettingsPaneID{raw};
    }
    bool operator==(const SettingsPaneID&) const = default;
};

} // namespace vesk::app
