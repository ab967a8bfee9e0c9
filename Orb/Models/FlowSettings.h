#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Settings/OrbDefaultsKeys.h"

#include <QString>

#include <array>
#include <optional>

namespace vesk::app {

enum class PageStyle { light, dark };
// The orb's colour style and size family are the framework's orb settings.
using OrbStyle = OrbStylePref;
using OrbSize = OrbSizePref;
enum class PillWave { today, quiet, hairline };
enum class PillAccent { amber, white, silver, paper, pistachio, sky, lilac, butter, tomato };
enum class DefaultExpansion { collapsed, expanded };
enum class DefaultPosition { top, bottom };

QString rawValue(PageStyle style);
QString rawValue(PillWave wave);
QString rawValue(PillAccent accent);
QString rawValue(DefaultExpansion expansion);
QString rawValue(DefaultPosition position);

namespace pillWave {
const std::array<PillWave, 3>& allCases();
} // namespace pillWave

namespace pillAccent {
struct RGB {
    double r;
    double g;
    double b;
    bool operator==(const RGB&) const = default;
};
const std::array<PillAccent, 9>& allCases();
QString label(PillAccent accent);
// Nothing when the accent comes from the design tokens.
std::optional<RGB> rgb(PillAccent accent);
} // namespace pillAccent

namespace pillVoice {
// Bar height fraction for a raw voice level: levels up to 0.175 are silent,
// 0.525 and above fill the bar.
double height(double raw);
} // namespace pillVoice

// How the orb overlay looks and behaves.
struct FlowSettings {
    PageStyle page = PageStyle::light;
    OrbStyle orb = OrbStyle::black;
    OrbSize orbSize = OrbSize::normal;
    double pillScale = 1.0;
    PillWave pillWave = PillWave::quiet;
    PillAccent pillAccent = PillAccent::amber;
    bool pillDimEdges = false;
    double pillWaveSpeed = 24.0;
    bool tooltips = true;
    DefaultExpansion defaultExpansion = DefaultExpansion::collapsed;
    // After a paste the host shows the orb and the box reveals the text.
    bool pasteVisibilityOpensBox = false;
    // The bar may be dragged and is then placed at its saved origin.
    bool movable = false;
    DefaultPosition defaultPosition = DefaultPosition::top;
    bool reduceMotion = false;
    bool haptics = true;
    bool sounds = true;

    bool operator==(const FlowSettings&) const = default;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::PageStyle> fromRaw<app::PageStyle>(QStringView raw);
template <>
std::optional<app::PillWave> fromRaw<app::PillWave>(QStringView raw);
template <>
std::optional<app::PillAccent> fromRaw<app::PillAccent>(QStringView raw);
template <>
std::optional<app::DefaultExpansion> fromRaw<app::DefaultExpansion>(QStringView raw);
template <>
std::optional<app::DefaultPosition> fromRaw<app::DefaultPosition>(QStringView raw);
} // namespace vesk
