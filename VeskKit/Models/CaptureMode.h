#pragma once

#include "VeskKit/Core/RawValue.h"

#include <array>

namespace vesk {

// The mode of a take.
enum class CaptureMode { dictate, edit, act, dictateEdit, clipboard };

// The status of a stored capture.
enum class CaptureStatus { complete, retried, audioPending, rawOnly, recovered, suspect };

QString rawValue(CaptureMode mode);
// Every mode, in declaration order.
const std::array<CaptureMode, 5>& allCaptureModes();
// The text of the take's mode badge (the raw value).
QString badge(CaptureMode mode);
// Where the take's text came from: "edited", "dictated + edited", or nothing.
std::optional<QString> originTag(CaptureMode mode);
// Counts as a dictation: dictate and dictate+edit only.
bool countsAsDictation(CaptureMode mode);
// A take in this state may be retried from its retained audio.
bool isRetryable(CaptureStatus status);
QString rawValue(CaptureStatus status);
template <>
std::optional<CaptureMode> fromRaw<CaptureMode>(QStringView raw);
template <>
std::optional<CaptureStatus> fromRaw<CaptureStatus>(QStringView raw);

} // namespace vesk
