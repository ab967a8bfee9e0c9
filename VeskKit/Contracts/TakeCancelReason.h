#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// Why a take was cancelled. The take driver knows it as
// `DictationCoordinator::CancelReason`; the overlay's service seam and the
// stream client pass it on, so it lives with the contracts below them.
enum class TakeCancelReason { user, finalTimeout, appQuit, authExpiry, internalSupersede };

QString rawValue(TakeCancelReason reason);
template <>
std::optional<TakeCancelReason> fromRaw<TakeCancelReason>(QStringView raw);

} // namespace vesk
