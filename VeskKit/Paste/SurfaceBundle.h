#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// The family of a target surface, as the surface profiles classify it.
enum class SurfaceBundle { richChat, codeEditor, blockDocument, nativeRich, table, browserPlain, terminal, deferred };

QString rawValue(SurfaceBundle bundle);
template <>
std::optional<SurfaceBundle> fromRaw<SurfaceBundle>(QStringView raw);

} // namespace vesk
