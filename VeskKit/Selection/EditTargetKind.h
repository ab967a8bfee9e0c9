#pragma once

#include "VeskKit/Core/RawValue.h"

namespace vesk {

// What a voice edit applies to.
enum class EditTargetKind { activeHostSelection, lastVeskPaste, orbText, focusedDestination, appBoundDestination };

QString rawValue(EditTargetKind kind);
template <>
std::optional<EditTargetKind> fromRaw<EditTargetKind>(QStringView raw);

} // namespace vesk
