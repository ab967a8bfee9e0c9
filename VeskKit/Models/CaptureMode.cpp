#include "VeskKit/Models/CaptureMode.h"

namespace vesk {

namespace {

constexpr detail::RawTable<CaptureMode, 5> kModes{{
    {CaptureMode::dictate, "dictate"},
    {CaptureMode::edit, "edit"},
    {CaptureMode::act, "act"},
    {CaptureMode::dictateEdit, "dictate+edit"},
    {CaptureMode::clipboard, "clipboard"},
}};

constexpr detail::RawTable<CaptureStatus, 6> kStatuses{{
    {CaptureStatus::complete, "complete"},
    {CaptureStatus::retried, "retried"},
    {CaptureStatus::audioPending, "audio_pending"},
    {CaptureStatus::rawOnly, "rawOnly"},
    {CaptureStatus::recovered, "recovered"},
    {CaptureStatus::suspect, "suspect"},
}};

} // namespace

QString rawValue(CaptureMode mode) {
    return detail::rawOf(kModes, mode);
}

const std::array<CaptureMode, 5>& allCaptureModes() {
    static const std::array<CaptureMode, 5> modes{CaptureMode::dictate, CaptureMode::edit, CaptureMode::act,
                                                  CaptureMode::dictateEdit, CaptureMode::clipboard};
    return modes;
}

QString badge(CaptureMode mode) {
    return rawValue(mode);
}

std::optional<QString> originTag(CaptureMode mode) {
    switch (mode) {
    case CaptureMode::edit: return QStringLiteral("edited");
    case CaptureMode::dictateEdit: return QStringLiteral("dictated + edited");
    default: return std::nullopt;
    }
}

bool countsAsDictation(CaptureMode mode) {
    return mode == CaptureMode::dictate || mode == CaptureMode::dictateEdit;
}

bool isRetryable(CaptureStatus status) {
    return status == CaptureStatus::audioPending || status == CaptureStatus::rawOnly || status == CaptureStatus::recovered;
}

QString rawValue(CaptureStatus status) {
    return detail::rawOf(kStatuses, status);
}

template <>
std::optional<CaptureMode> fromRaw<CaptureMode>(QStringView raw) {
    return detail::parseRaw(kModes, raw);
}

template <>
std::optional<CaptureStatus> fromRaw<CaptureStatus>(QStringView raw) {
    return detail::parseRaw(kStatuses, raw);
}

} // namespace vesk
