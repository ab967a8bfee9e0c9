#include "VeskKit/Contracts/TakeCancelReason.h"

namespace vesk {

namespace {

using R = TakeCancelReason;
constexpr detail::RawTable<R, 5> kReasons{{
    {R::user, "user_discard"},
    {R::finalTimeout, "final_timeout"},
    {R::appQuit, "app_quit"},
    {R::authExpiry, "auth_expiry"},
    {R::internalSupersede, "internal_supersede"},
}};

} // namespace

QString rawValue(TakeCancelReason reason) {
    return detail::rawOf(kReasons, reason);
}

template <>
std::optional<TakeCancelReason> fromRaw<TakeCancelReason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}

} // namespace vesk
