#include "VeskKit/DesignKit/VDSTheme.h"

#include <algorithm>
#include <cmath>

namespace vesk::VDS {

RGB RGB::mixedTowardBlack(double t) const {
    if (!(t > 0)) return *this;
    const double keep = 1.0 - std::min(t, 1.0);
    auto channel = [keep](int c) { return static_cast<int>(std::round(c * keep)); };
    return {channel(r), channel(g), channel(b)};
}

Theme Theme::overriding(const ThemeOverrides& o) const {
    Theme t = *this;
    auto put = [](RGB& field, const std::optional<RGB>& value) {
        if (value) field = *value;
    };
    put(t.paper, o.paper);
    put(t.paper2, o.paper2);
    put(t.warmTint, o.warmTint);
    put(t.legGreen, o.legGreen);
    put(t.fg1, o.fg1);
    put(t.fg2, o.fg2);
    put(t.fg3, o.fg3);
    put(t.fg4, o.fg4);
    put(t.brandInk, o.brandInk);
    put(t.border1, o.border1);
    put(t.border2, o.border2);
    put(t.border3, o.border3);
    put(t.stateListening, o.stateListening);
    put(t.stateProcessing, o.stateProcessing);
    put(t.stateSpeaking, o.stateSpeaking);
    put(t.stateWaiting, o.stateWaiting);
    put(t.stateError, o.stateError);
    put(t.danger, o.danger);
    put(t.stateListeningBg, o.stateListeningBg);
    put(t.stateProcessingBg, o.stateProcessingBg);
    put(t.stateSpeakingBg, o.stateSpeakingBg);
    put(t.stateWaitingBg, o.stateWaitingBg);
    put(t.stateErrorBg, o.stateErrorBg);
    put(t.stateIdleBg, o.stateIdleBg);
    return t;
}

const Theme& light() {
    static const Theme theme{
        .paper = {241, 244, 236},
        .paper2 = {255, 255, 255},
        .warmTint = {231, 238, 221},
        .legGreen = {65, 105, 30},
        .fg1 = {20, 24, 14},
        .fg2 = {92, 100, 84},
        .fg3 = {146, 154, 138},
        .fg4 = {178, 184, 168},
        .fgInverse = {255, 255, 255},
        .border1 = {240, 240, 240},
        .border2 = {230, 230, 230},
        .border3 = {172, 180, 160},
        .brandInk = {22, 30, 16},
        .stateIdle = {146, 154, 138},
        .stateListening = {233, 108, 47},
        .stateProcessing = {66, 80, 213},
        .stateSpeaking = {75, 125, 40},
        .stateWaiting = {210, 150, 45},
        .stateError = {184, 21, 20},
        .stateListeningBg = {254, 237, 230},
        .stateProcessingBg = {232, 239, 252},
        .stateSpeakingBg = {227, 241, 216},
        .stateWaitingBg = {255, 242, 210},
        .stateErrorBg = {250, 215, 205},
        .stateIdleBg = {231, 238, 221},
        .positive = {110, 163, 53},
        .positiveBg = {242, 248, 235},
        .warning = {162, 114, 36},
        .warningBg = {255, 248, 230},
        .danger = {184, 21, 20},
        .dangerBg = {253, 231, 226},
        .rankGold = {154, 123, 53},
        .rankSilver = {110, 118, 128},
        .rankBronze = {138, 101, 68},
    };
    return theme;
}

const Theme& dark() {
    static const Theme theme{
        .paper = {20, 24, 15},
        .paper2 = {28, 33, 22},
        .warmTint = {33, 39, 27},
        .legGreen = {110, 163, 53},
        .fg1 = {224, 230, 216},
        .fg2 = {146, 153, 137},
        .fg3 = {98, 105, 89},
        .fg4 = {64, 71, 55},
        .fgInverse = {20, 24, 15},
        .border1 = {50, 56, 43},
        .border2 = {66, 73, 57},
        .border3 = {92, 99, 81},
        .brandInk = {224, 230, 216},
        .stateIdle = {98, 105, 89},
        .stateListening = {245, 150, 102},
        .stateProcessing = {124, 150, 230},
        .stateSpeaking = {130, 175, 90},
        .stateWaiting = {240, 185, 90},
        .stateError = {248, 81, 73},
        .stateListeningBg = {254, 237, 230},
        .stateProcessingBg = {232, 239, 252},
        .stateSpeakingBg = {227, 241, 216},
        .stateWaitingBg = {255, 242, 210},
        .stateErrorBg = {250, 215, 205},
        .stateIdleBg = {33, 39, 27},
        .positive = {63, 185, 129},
        .positiveBg = {14, 35, 27},
        .warning = {210, 153, 34},
        .warningBg = {39, 31, 0},
        .danger = {248, 81, 73},
        .dangerBg = {42, 12, 19},
        .rankGold = {201, 169, 97},
        .rankSilver = {167, 175, 184},
        .rankBronze = {176, 138, 102},
    };
    return theme;
}

const Canon& Canon::light() {
    static const Canon canon{
        .canvas = {246, 243, 234},
        .surface1 = {252, 250, 243},
        .surface2 = {255, 255, 255},
        .inkPrimary = {32, 36, 31},
        .inkSecondary = {92, 100, 84},
        .inkTertiary = {102, 109, 95},
        .accent = {23, 116, 35},
        .hairline = {32 / 255.0, 36 / 255.0, 31 / 255.0, 0.14},
        .annotation = {185, 138, 46},
        .stateListening = {151, 55, 4},
        .stateProcessing = {48, 60, 200},
        .stateSettled = {77, 141, 13},
        .stateError = {120, 0, 0},
    };
    return canon;
}

const Canon& Canon::dark() {
    static const Canon canon{
        .canvas = {12, 14, 12},
        .surface1 = {24, 25, 26},
        .surface2 = {30, 30, 30},
        .inkPrimary = {233, 231, 221},
        .inkSecondary = {167, 169, 158},
        .inkTertiary = {132, 136, 125},
        .accent = {144, 196, 106},
        .hairline = {1, 1, 1, 0.08},
        .annotation = {216, 184, 92},
        .stateListening = {225, 215, 32},
        .stateProcessing = {120, 140, 255},
        .stateSettled = {144, 196, 106},
        .stateError = {240, 113, 111},
    };
    return canon;
}

} // namespace vesk::VDS
