#pragma once

#include "VeskKit/Contracts/CaptureTenantScope.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace vesk {

// A finished take as the take driver and the take recovery hand it to the
// capture store. `orgId` and `workspaceId` are both present (from one scope)
// or both absent; the store refuses a draft with only one.
struct CaptureDraft {
    QString rawText{};
    // Empty when the status is "rawOnly".
    QString formattedText{};
    // "orb", "mainWindow" or "stylesPreview".
    QString sourceRaw{};
    std::optional<QString> appBundleId{};
    std::optional<QString> languageHint{};
    std::optional<double> durationSeconds{};
    std::optional<QString> ownerUserId{};
    std::optional<QUuid> orgId{};
    std::optional<QUuid> workspaceId{};
    // A CaptureMode raw value.
    QString modeRaw{};
    // A CaptureStatus raw value.
    QString statusRaw{};
    // Absent: the store gives the capture a new identifier.
    std::optional<QUuid> takeID{};
    // A replayed take that succeeded as a retry: the take's authoritative text.
    bool isAuthoritativeReplay = false;

    bool operator==(const CaptureDraft&) const = default;
};

} // namespace vesk
