#pragma once

#include "VeskKit/Contracts/RawValue.h"

namespace vesk {

// The mode of a take.
enum class CaptureMode { dictate, edit, act, dictateEdit, clipboard };

// The status of a stored capture.
enum class CaptureStatus { complete, retried, audioPending, rawOnly, recovered, suspect };

QString rawValue(CaptureMode mode);
QString rawValue(CaptureStatus status);
template <>
std::optional<CaptureMode> fromRaw<CaptureMode>(QStringView raw);
template <>
std::optional<CaptureStatus> fromRaw<CaptureStatus>(QStringView raw);

} // namespace vesk
