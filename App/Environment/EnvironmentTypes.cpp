#include "App/Environment/EnvironmentTypes.h"

namespace vesk::app {

namespace {

using T = StyleWarmTrigger;
constexpr vesk::detail::RawTable<T, 5> kTriggers{{
    {T::launch, "launch"},
    {T::signin, "signin"},
    {T::foreground, "fg"},
    {T::pageOpen, "page"},
    {T::take, "take"},
}};

} // namespace

QString AccountBoundary::description() const {
    if (m_kind == Kind::switchedUser) return QStringLiteral("switchedUser");
    return QStringLiteral("signedOut(explicit=%1)").arg(m_explicit ? QStringLiteral("true") : QStringLiteral("false"));
}

QString rawValue(StyleWarmTrigger trigger) {
    return vesk::detail::rawOf(kTriggers, trigger);
}

} // namespace vesk::app

namespace vesk {

template <>
std::optional<app::StyleWarmTrigger> fromRaw<app::StyleWarmTrigger>(QStringView raw) {
    return detail::parseRaw(app::kTriggers, raw);
}

} // namespace vesk
