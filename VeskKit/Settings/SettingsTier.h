#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QHash>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vesk {

// How far a setting reaches.
enum class SettingsTier {
    account,       // the user's account
    accountDevice, // the account on one device
    deviceOnly,    // this device only
};

QString rawValue(SettingsTier tier);
template <>
std::optional<SettingsTier> fromRaw<SettingsTier>(QStringView raw);

namespace settingsTier {

const std::array<SettingsTier, 3>& allCases();

// Keys the application keeps in its standard defaults under literals of its own.
namespace AppKeys {
inline constexpr QLatin1String appearance{"veskAppearance"};
inline constexpr QLatin1String onboarded{"veskOnboarded"};
inline constexpr QLatin1String railCollapsed{"veskRailCollapsed"};
} // namespace AppKeys

// The tier of every classified settings key, by exact key name.
const QHash<QString, SettingsTier>& tierByKey();

} // namespace settingsTier

} // namespace vesk
