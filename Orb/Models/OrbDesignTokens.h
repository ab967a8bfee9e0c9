#pragma once

#include "Orb/Models/FlowSettings.h"

#include <QColor>
#include <QString>

namespace vesk::app::DS {

// An sRGB colour of whole 0...255 components and an opacity.
struct Color {
    int r = 0;
    int g = 0;
    int b = 0;
    double a = 1;
    QColor qColor() const { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, static_cast<float>(a)); }
    bool operator==(const Color&) const = default;
};

struct ShadowSpec {
    double x = 0;
    double y = 0;
    double blur = 0;
    double spread = 0;
    Color color;
    bool operator==(const ShadowSpec&) const = default;
};

struct PageGlow {
    Color dropRGB;
    double dropBase = 0;
    double dropAdd = 0;
    double glowA = 0;
    double glowBlur = 0;
    double glowSpread = 0;
};

struct PageTheme {
    Color paper, paper2, fg1, fg2, fg3, border1, border2, warmTint;
    ShadowSpec shadowL1, shadowL2;
    PageGlow glow;
};

struct SatTheme {
    Color bg, bgHover, bd, fg, edit, accent;
};

struct OrbTheme {
    bool invert = true;
    Color fillRGB;
    double restA = 0.72;
    Color eye;
    bool glossy = false;
    Color glow;
    SatTheme sat;
};

namespace Page {
inline constexpr PageTheme light{
    {246, 243, 234}, {252, 250, 243}, {32, 36, 31},       {92, 100, 84},
    {136, 135, 125}, {32, 36, 31, 0.14}, {32, 36, 31, 0.18}, {237, 233, 220},
    {0, 0, 64, 0, {20, 20, 20, 0.08}}, {0, 0, 64, 0, {20, 20, 20, 0.16}},
    {{20, 20, 20}, 0.28, 0.12, 0.12, 40, 4},
};
inline constexpr PageTheme dark{
    {12, 14, 12},     {24, 25, 26},         {233, 231, 221},      {167, 169, 158},
    {90, 111, 121},   {255, 255, 255, 0.08}, {255, 255, 255, 0.08}, {255, 255, 255, 0.06},
    {0, 0, 64, 0, {0, 0, 0, 0.4}}, {0, 0, 40, 0, {0, 0, 0, 0.4}},
    {{0, 0, 0}, 0.42, 0.16, 0.4, 60, 9},
};
inline const PageTheme& of(PageStyle style) {
    return style == PageStyle::dark ? dark : light;
}
} // namespace Page

namespace Orb {
inline constexpr OrbTheme black{true, {12, 14, 13}, 0.72, {246, 243, 234}, false, {144, 196, 106},
                                {{12, 14, 13, 0.88}, {30, 30, 30, 0.96}, {255, 255, 255, 0.14}, {233, 231, 221},
                                 {216, 184, 92}, {144, 196, 106}}};
inline constexpr OrbTheme forest{true, {24, 48, 15}, 0.72, {233, 231, 221}, false, {144, 196, 106},
                                 {{24, 48, 15, 0.88}, {34, 62, 22, 0.96}, {255, 255, 255, 0.14}, {233, 231, 221},
                                  {216, 184, 92}, {144, 196, 106}}};
inline constexpr OrbTheme mist{false, {252, 250, 243}, 0.72, {23, 116, 35}, false, {144, 196, 106},
                               {{252, 250, 243, 0.88}, {246, 243, 234}, {32, 36, 31, 0.18}, {23, 116, 35},
                                {185, 138, 46}, {77, 141, 13}}};
inline const OrbTheme& of(OrbStyle style) {
    switch (style) {
    case OrbStyle::forest:
        return forest;
    case OrbStyle::mist:
        return mist;
    default:
        return black;
    }
}
} // namespace Orb

// The transcript box by day and by night.
struct TXTheme {
    Color box, boxInner, card, outline, base, listen, waveText, del, delBg, ins;
};
namespace TX {
inline constexpr TXTheme Light{{252, 250, 243}, {255, 255, 255}, {246, 243, 234}, {32, 36, 31, 0.14},
                               {32, 36, 31},    {136, 135, 125}, {136, 135, 125}, {120, 0, 0},
                               {120, 0, 0, 0.1}, {77, 141, 13}};
inline constexpr TXTheme Night{{24, 25, 26},   {30, 30, 30},       {35, 36, 37},    {255, 255, 255, 0.08},
                               {233, 231, 221}, {90, 111, 121},     {167, 169, 158}, {240, 113, 111},
                               {240, 113, 111, 0.14}, {144, 196, 106}};
inline constexpr Color waveProcessing{48, 60, 200, 0.95};
inline constexpr Color waveEdit{48, 60, 200, 0.95};
} // namespace TX

namespace Accent {
inline constexpr Color idle{144, 196, 106};
inline constexpr Color brandDeep{23, 116, 35};
inline constexpr Color listen{151, 55, 4};
inline constexpr Color edit{23, 116, 35};
inline constexpr Color warn{210, 150, 45};
inline constexpr Color hint2Bg{23, 116, 35};
inline constexpr Color tooltipBg{23, 116, 35};
inline constexpr Color tooltipFg{246, 243, 234};
inline constexpr Color hintClose{136, 135, 125};
inline constexpr Color cancelHover{158, 64, 50};
inline constexpr Color cancelHoverMist{180, 84, 60};
} // namespace Accent

namespace Toast {
inline constexpr Color buttonInk{6, 7, 14};
Color closeFill(bool night, bool hover);
Color buttonFill(bool night, bool hover);
Color iconMark(bool night);
Color iconTint(bool night);
} // namespace Toast

namespace Geometry {
// The pill's metrics at its scale (the user's pill scale for the pill orb
// size, else 1).
struct Pill {
    double s = 1;

    static Pill forSettings(const FlowSettings& settings) {
        return Pill{settings.orbSize == OrbSize::pill ? settings.pillScale : 1};
    }
    double pillTakeH() const { return 18 * s; }
    double pillSignW() const { return 16 * s; }
    double pillCopySegmentW() const { return 22 * s; }
    double pillCopyHoverSegmentW() const { return 36 * s; }
    double pillPoppedBodyW(double copyFocus) const { return 57 * s + copyFocus * (30 * s - 57 * s); }
};
} // namespace Geometry

namespace Fonts {
enum class Weight { regular, medium, semibold, bold };
// The font file names; `OrbFonts` turns them into fonts.
QString display(Weight weight);
QString reading(Weight weight);
} // namespace Fonts

} // namespace vesk::app::DS
