#include "VeskKit/KeyboardShortcuts/GestureClassifier.h"

namespace vesk {

GestureKind GestureClassifier::classify(const Press& press) const {
    // A second press that began before the release counts as well.
    if (press.secondDownMs && *press.secondDownMs - press.upMs <= doubleTapMs) return GestureKind::doublePress;
    const double duration = press.upMs - press.downMs;
    if (duration >= longHoldMs) return GestureKind::longHold;
    if (duration >= holdMs) return GestureKind::hold;
    return GestureKind::tap;
}

} // namespace vesk
