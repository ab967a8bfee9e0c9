#pragma once

#include "VeskKit/Core/RawValue.h"

#include <array>

namespace vesk {

// The haptic patterns a cue may add on top of colour, motion and sound.
enum class HapticCueID { startListening, stopListening, success, softRetry, recoverableFallback, error, blocked, attention };

inline constexpr std::array<HapticCueID, 8> allHapticCueIDs{
    HapticCueID::startListening, HapticCueID::stopListening, HapticCueID::success, HapticCueID::softRetry,
    HapticCueID::recoverableFallback, HapticCueID::error, HapticCueID::blocked, HapticCueID::attention,
};

QString rawValue(HapticCueID id);
template <>
std::optional<HapticCueID> fromRaw<HapticCueID>(QStringView raw);

} // namespace vesk
