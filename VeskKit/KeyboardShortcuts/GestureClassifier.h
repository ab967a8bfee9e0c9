#pragma once

#include "VeskKit/KeyboardShortcuts/ShortcutScheme.h"

#include <optional>

namespace vesk {

// Turns the times of one press of the hotkey into a gesture. Thresholds
// are in milliseconds; every comparison is inclusive.
struct GestureClassifier {
    double holdMs;
    double doubleTapMs;
    double longHoldMs;

    GestureClassifier(double holdMs, double doubleTapMs, double longHoldMs)
        : holdMs(holdMs), doubleTapMs(doubleTapMs), longHoldMs(longHoldMs) {}

    // Times in milliseconds on one clock.
    struct Press {
        double downMs = 0;
        double upMs = 0;
        std::optional<double> secondDownMs{};
        bool operator==(const Press&) const = default;
    };

    // Never escape; a duration that is not a number is a tap.
    GestureKind classify(const Press& press) const;
    bool isLongHold(double downMs, double nowMs) const { return nowMs - downMs >= longHoldMs; }
};

} // namespace vesk
