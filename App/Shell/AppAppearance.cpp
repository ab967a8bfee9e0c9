#include "App/Shell/AppAppearance.h"

namespace vesk::app {

namespace {
using platform::ColorScheme;
constexpr detail::RawTable<AppAppearance, 3> appearanceRaw{{
    {AppAppearance::system, "system"},
    {AppAppearance::light, "light"},
    {AppAppearance::dark, "dark"},
}};
} // namespace

QString rawValue(AppAppearance choice) { return detail::rawOf(appearanceRaw, choice); }

namespace appAppearance {

const std::array<AppAppearance, 3>& allCases() {
    static const std::array<AppAppearance, 3> cases{AppAppearance::system, AppAppearance::light, AppAppearance::dark};
    return cases;
}

ColorScheme effectiveScheme(AppAppearance choice, ColorScheme system) {
    switch (choice) {
    case AppAppearance::light: return ColorScheme::light;
    case AppAppearance::dark: return ColorScheme::dark;
    case AppAppearance::system: break;
    }
    return system;
}

AppAppearance stored(const platform::UserDefaults& defaults) {
    const auto text = defaults.string(defaultsKey);
    if (!text) return AppAppearance::system;
    return fromRaw<AppAppearance>(*text).value_or(AppAppearance::system);
}

std::optional<ColorScheme> currentOverride(const platform::UserDefaults& defaults) {
    switch (stored(defaults)) {
    case AppAppearance::light: return ColorScheme::light;
    case AppAppearance::dark: return ColorScheme::dark;
    case AppAppearance::system: break;
    }
    return std::nullopt;
}

PageStyle currentOrbPage(const platform::UserDefaults& defaults, ColorScheme system) {
    return orbPage(stored(defaults), system);
}

} // namespace appAppearance

PageStyle orbPage(AppAppearance choice, ColorScheme system) {
    return appAppearance::effectiveScheme(choice, system) == ColorScheme::dark ? PageStyle::dark : PageStyle::light;
}

const VDS::Canon& veskCanon(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? VDS::Canon::dark() : VDS::Canon::light();
}

VDS::Theme resolveVeskTheme(ColorScheme scheme, bool incognito) {
    const bool dark = scheme == ColorScheme::dark;
    const VDS::Canon& canon = veskCanon(scheme);
    VDS::ThemeOverrides o;
    o.paper = canon.canvas;
    o.legGreen = canon.accent;
    o.brandInk = canon.inkPrimary;
    o.stateListening = canon.stateListening;
    o.stateProcessing = canon.stateProcessing;
    o.stateSpeaking = canon.stateSettled;
    o.stateWaiting = canon.annotation;
    o.stateError = canon.stateError;
    o.danger = canon.stateError;
    if (dark) {
        o.paper2 = canon.surface1;
        o.warmTint = VDS::RGB{64, 73, 72};
        o.border1 = VDS::RGB{44, 44, 46};
        o.border2 = VDS::RGB{58, 58, 60};
        o.border3 = VDS::RGB{92, 92, 94};
        o.stateListeningBg = VDS::RGB{50, 50, 16};
        o.stateProcessingBg = VDS::RGB{31, 37, 56};
        o.stateSpeakingBg = VDS::RGB{44, 52, 16};
        o.stateWaitingBg = VDS::RGB{49, 45, 26};
        o.stateErrorBg = VDS::RGB{53, 32, 30};
        o.stateIdleBg = VDS::RGB{38, 39, 40};
    }
    VDS::Theme theme = (dark ? VDS::dark() : VDS::light()).overriding(o);
    if (incognito) {
        VDS::ThemeOverrides darker;
        darker.paper = theme.paper.mixedTowardBlack(0.14);
        darker.paper2 = theme.paper2.mixedTowardBlack(0.12);
        darker.warmTint = theme.warmTint.mixedTowardBlack(0.10);
        theme = theme.overriding(darker);
    }
    return theme;
}

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::AppAppearance> fromRaw<app::AppAppearance>(QStringView raw) {
    return detail::parseRaw(app::appearanceRaw, raw);
}
} // namespace vesk
