#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// How a remembered paste span may be rewritten: its range in place, or the
// whole field with the span spliced in.
enum class PasteSpanWriteCapability { atomicRange, wholeFieldSplice };

QString rawValue(PasteSpanWriteCapability capability);
template <>
std::optional<PasteSpanWriteCapability> fromRaw<PasteSpanWriteCapability>(QStringView raw);

} // namespace vesk
