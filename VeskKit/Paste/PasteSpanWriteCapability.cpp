#include "VeskKit/Paste/PasteSpanWriteCapability.h"

namespace vesk {

namespace {

constexpr detail::RawTable<PasteSpanWriteCapability, 2> kCapabilities{{
    {PasteSpanWriteCapability::atomicRange, "atomic_range"},
    {PasteSpanWriteCapability::wholeFieldSplice, "whole_field_splice"},
}};

} // namespace

QString rawValue(PasteSpanWriteCapability capability) {
    return detail::rawOf(kCapabilities, capability);
}

template <>
std::optional<PasteSpanWriteCapability> fromRaw<PasteSpanWriteCapability>(QStringView raw) {
    return detail::parseRaw(kCapabilities, raw);
}

} // namespace vesk
