#pragma once

#include <optional>

namespace vesk::VDS {

// An sRGB colour, 0-255 per channel.
struct RGB {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const RGB&) const = default;

    // Each channel times (1 - t), rounded half away from zero; t is capped at
    // 1 and t <= 0 leaves the colour as it is.
    RGB mixedTowardBlack(double t) const;
};

// An sRGB colour with alpha: channels and alpha as fractions 0-1.
struct RGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const RGBA&) const = default;
};

// The fields a theme override may replace; an empty one keeps the theme's own.
struct ThemeOverrides {
    std::optional<RGB> paper, paper2, warmTint, legGreen, fg1, fg2, fg3, fg4, brandInk, border1, border2, border3,
        stateListening, stateProcessing, stateSpeaking, stateWaiting, stateError, danger, stateListeningBg,
        stateProcessingBg, stateSpeakingBg, stateWaitingBg, stateErrorBg, stateIdleBg;
};

// One colour theme of the design system.
struct Theme {
    RGB paper;
    RGB paper2;
    RGB warmTint;
    RGB legGreen;
    RGB fg1;
    RGB fg2;
    RGB fg3;
    RGB fg4;
    RGB fgInverse;
    RGB border1;
    RGB border2;
    RGB border3;
    RGB brandInk;
    RGB stateIdle;
    RGB stateListening;
    RGB stateProcessing;
    RGB stateSpeaking;
    RGB stateWaiting;
    RGB stateError;
    RGB stateListeningBg;
    RGB stateProcessingBg;
    RGB stateSpeakingBg;
    RGB stateWaitingBg;
    RGB stateErrorBg;
    RGB stateIdleBg;
    RGB positive;
    RGB positiveBg;
    RGB warning;
    RGB warningBg;
    RGB danger;
    RGB dangerBg;
    RGB rankGold;
    RGB rankSilver;
    RGB rankBronze;
    bool operator==(const Theme&) const = default;

    Theme overriding(const ThemeOverrides& overrides) const;
};

// The colour canon: roles of window colours, one per colour scheme.
struct Canon {
    RGB canvas;
    RGB surface1;
    RGB surface2;
    RGB inkPrimary;
    RGB inkSecondary;
    RGB inkTertiary;
    RGB accent;
    RGBA hairline;
    RGB annotation;
    RGB stateListening;
    RGB stateProcessing;
    RGB stateSettled;
    RGB stateError;
    bool operator==(const Canon&) const = default;

    static const Canon& light();
    static const Canon& dark();
};

const Theme& light();
const Theme& dark();

} // namespace vesk::VDS
