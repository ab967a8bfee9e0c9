#pragma once

#include "VeskKit/Contracts/CaptureTenantScope.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace vesk {

// A failed take whose retained audio can be retried.
struct HistoryRetryAvailability {
    QUuid takeID;
    QString ownerUserID;
    std::optional<CaptureTenantScope> tenantScope;

    bool operator==(const HistoryRetryAvailability&) const = default;
};

} // namespace vesk
