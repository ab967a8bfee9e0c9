#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// The take driver: runs one take end to end.
class DictationCoordinator {
public:
    // Why a take was cancelled.
    enum class CancelReason { user, finalTimeout, appQuit, authExpiry, internalSupersede };
};

QString rawValue(DictationCoordinator::CancelReason reason);
template <>
std::optional<DictationCoordinator::CancelReason> fromRaw<DictationCoordinator::CancelReason>(QStringView raw);

} // namespace vesk
