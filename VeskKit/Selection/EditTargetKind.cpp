#include "VeskKit/Selection/EditTargetKind.h"

namespace vesk {

namespace {

constexpr detail::RawTable<EditTargetKind, 5> kKinds{{
    {EditTargetKind::activeHostSelection, "active_host_selection"},
    {EditTargetKind::lastVeskPaste, "last_vesk_paste"},
    {EditTargetKind::orbText, "orb_text"},
    {EditTargetKind::focusedDestination, "focused_destination"},
    {EditTargetKind::appBoundDestination, "app_bound_destination"},
}};

} // namespace

QString rawValue(EditTargetKind kind) {
    return detail::rawOf(kKinds, kind);
}

template <>
std::optional<EditTargetKind> fromRaw<EditTargetKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}

} // namespace vesk
