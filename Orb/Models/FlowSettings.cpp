#include "Orb/Models/FlowSettings.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

const detail::RawTable<app::PageStyle, 2> pageRaw = {{{app::PageStyle::light, "light"}, {app::PageStyle::dark, "dark"}}};
const detail::RawTable<app::PillWave, 3> waveRaw = {
    {{app::PillWave::today, "today"}, {app::PillWave::quiet, "quiet"}, {app::PillWave::hairline, "hairline"}}};
const detail::RawTable<app::PillAccent, 9> accentRaw = {{
    {app::PillAccent::amber, "amber"},
    {app::PillAccent::white, "white"},
    {app::PillAccent::silver, "silver"},
    {app::PillAccent::paper, "paper"},
    {app::PillAccent::pistachio, "pistachio"},
    {app::PillAccent::sky, "sky"},
    {app::PillAccent::lilac, "lilac"},
    {app::PillAccent::butter, "butter"},
    {app::PillAccent::tomato, "tomato"},
}};
const detail::RawTable<app::DefaultExpansion, 2> expansionRaw = {
    {{app::DefaultExpansion::collapsed, "collapsed"}, {app::DefaultExpansion::expanded, "expanded"}}};
const detail::RawTable<app::DefaultPosition, 2> positionRaw = {
    {{app::DefaultPosition::top, "top"}, {app::DefaultPosition::bottom, "bottom"}}};

} // namespace

template <>
std::optional<app::PageStyle> fromRaw<app::PageStyle>(QStringView raw) {
    return detail::parseRaw(pageRaw, raw);
}
template <>
std::optional<app::PillWave> fromRaw<app::PillWave>(QStringView raw) {
    return detail::parseRaw(waveRaw, raw);
}
template <>
std::optional<app::PillAccent> fromRaw<app::PillAccent>(QStringView raw) {
    return detail::parseRaw(accentRaw, raw);
}
template <>
std::optional<app::DefaultExpansion> fromRaw<app::DefaultExpansion>(QStringView raw) {
    return detail::parseRaw(expansionRaw, raw);
}
template <>
std::optional<app::DefaultPosition> fromRaw<app::DefaultPosition>(QStringView raw) {
    return detail::parseRaw(positionRaw, raw);
}

namespace app {

QString rawValue(PageStyle style) { return vesk::detail::rawOf(pageRaw, style); }
QString rawValue(PillWave wave) { return vesk::detail::rawOf(waveRaw, wave); }
QString rawValue(PillAccent accent) { return vesk::detail::rawOf(accentRaw, accent); }
QString rawValue(DefaultExpansion expansion) { return vesk::detail::rawOf(expansionRaw, expansion); }
QString rawValue(DefaultPosition position) { return vesk::detail::rawOf(positionRaw, position); }

const std::array<PillWave, 3>& pillWave::allCases() {
    static const std::array<PillWave, 3> cases{PillWave::today, PillWave::quiet, PillWave::hairline};
    return cases;
}

const std::array<PillAccent, 9>& pillAccent::allCases() {
    static const std::array<PillAccent, 9> cases = [] {
        std::array<PillAccent, 9> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = accentRaw[i].first;
        return out;
    }();
    return cases;
}

QString pillAccent::label(PillAccent accent) {
    switch (accent) {
    case PillAccent::amber: return QStringLiteral("Amber (today)");
    case PillAccent::white: return QStringLiteral("Off-white");
    case PillAccent::silver: return QStringLiteral("Silver");
    case PillAccent::paper: return QStringLiteral("Paper");
    case PillAccent::pistachio: return QStringLiteral("Pistachio");
    case PillAccent::sky: return QStringLiteral("Sky");
    case PillAccent::lilac: return QStringLiteral("Lilac");
    case PillAccent::butter: return QStringLiteral("Butter");
    case PillAccent::tomato: return QStringLiteral("Tomato");
    }
    return {};
}

std::optional<pillAccent::RGB> pillAccent::rgb(PillAccent accent) {
    switch (accent) {
    case PillAccent::amber: return std::nullopt;
    case PillAccent::white: return RGB{250, 250, 250};
    case PillAccent::silver: return RGB{214, 220, 230};
    case PillAccent::paper: return RGB{255, 245, 221};
    case PillAccent::pistachio: return RGB{187, 217, 135};
    case PillAccent::sky: return RGB{48, 188, 237};
    case PillAccent::lilac: return RGB{224, 210, 255};
    case PillAccent::butter: return RGB{252, 252, 98};
    case PillAccent::tomato: return RGB{252, 81, 48};
    }
    return std::nullopt;
}

double pillVoice::height(double raw) {
    if (std::isnan(raw)) return 0;
    return std::sqrt(std::clamp((raw - 0.175) / 0.35, 0.0, 1.0));
}

} // namespace app
} // namespace vesk
