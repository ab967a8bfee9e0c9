#pragma once

#include "Orb/Models/FlowSettings.h"
#include "Platform/Appearance.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/DesignKit/VDSTheme.h"

#include <array>
#include <optional>

namespace vesk::app {

// The user's appearance choice, stored as its raw value under "veskAppearance".
enum class AppAppearance { system, light, dark };

namespace appAppearance {
inline constexpr QLatin1String defaultsKey{"veskAppearance"};
const std::array<AppAppearance, 3>& allCases();

// The scheme a choice draws with: `system` follows the desktop.
platform::ColorScheme effectiveScheme(AppAppearance choice, platform::ColorScheme system);

// The choice as stored; any other text or none reads as `system`.
AppAppearance stored(const platform::UserDefaults& defaults);

// The forced scheme of the stored choice: none for "system", a missing or
// unknown value, which leaves the window to follow the desktop.
std::optional<platform::ColorScheme> currentOverride(const platform::UserDefaults& defaults);

// The orb's page for the stored choice under the desktop's scheme.
PageStyle currentOrbPage(const platform::UserDefaults& defaults, platform::ColorScheme system);
} // namespace appAppearance

PageStyle orbPage(AppAppearance choice, platform::ColorScheme system);

// What every page draws with: the scheme's base theme carrying the canon's
// colours, darkened in incognito mode so that it is plain at a glance.
VDS::Theme resolveVeskTheme(platform::ColorScheme scheme, bool incognito);
const VDS::Canon& veskCanon(platform::ColorScheme scheme);

QString rawValue(AppAppearance choice);

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::AppAppearance> fromRaw<app::AppAppearance>(QStringView raw);
} // namespace vesk
