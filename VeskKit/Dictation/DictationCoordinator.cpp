#include "VeskKit/Dictation/DictationCoordinator.h"

namespace vesk {

namespace {

using R = DictationCoordinator::CancelReason;
constexpr detail::RawTable<R, 5> kReasons{{
    {R::user, "user_discard"},
    {R::finalTimeout, "final_timeout"},
    {R::appQuit, "app_quit"},
    {R::authExpiry, "auth_expiry"},
    {R::internalSupersede, "internal_supersede"},
}};

} // namespace

QString rawValue(DictationCoordinator::CancelReason reason) {
    return detail::rawOf(kReasons, reason);
}

template <>
std::optional<DictationCoordinator::CancelReason> fromRaw<DictationCoordinator::CancelReason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}

} // namespace vesk
