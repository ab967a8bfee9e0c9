#include "VeskKit/Contracts/VeskSessionScope.h"

namespace vesk {

namespace {

constexpr detail::RawTable<VeskSessionPersistenceMode, 2> kModes{{
    {VeskSessionPersistenceMode::durable, "durable"},
    {VeskSessionPersistenceMode::incognito, "incognito"},
}};

} // namespace

QString rawValue(VeskSessionPersistenceMode mode) {
    return detail::rawOf(kModes, mode);
}

template <>
std::optional<VeskSessionPersistenceMode> fromRaw<VeskSessionPersistenceMode>(QStringView raw) {
    return detail::parseRaw(kModes, raw);
}

} // namespace vesk
