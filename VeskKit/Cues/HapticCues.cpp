#include "VeskKit/Cues/HapticCues.h"

namespace vesk {

namespace {

constexpr detail::RawTable<HapticCueID, 8> kHaptics{{
    {HapticCueID::startListening, "startListening"},
    {HapticCueID::stopListening, "stopListening"},
    {HapticCueID::success, "success"},
    {HapticCueID::softRetry, "softRetry"},
    {HapticCueID::recoverableFallback, "recoverableFallback"},
    {HapticCueID::error, "error"},
    {HapticCueID::blocked, "blocked"},
    {HapticCueID::attention, "attention"},
}};

} // namespace

QString rawValue(HapticCueID id) {
    return detail::rawOf(kHaptics, id);
}

template <>
std::optional<HapticCueID> fromRaw<HapticCueID>(QStringView raw) {
    return detail::parseRaw(kHaptics, raw);
}

} // namespace vesk
