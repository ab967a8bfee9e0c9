#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>
#include <QUuid>

namespace vesk {

// The key of an assistant conversation scope.
struct VeskSessionScope {
    QString endpointKey{};
    QString ownerUserID{};
    QUuid orgID{};
    QUuid workspaceID{};

    bool operator==(const VeskSessionScope&) const = default;
};

// Whether an assistant session may be kept on the device.
enum class VeskSessionPersistenceMode { durable, incognito };

QString rawValue(VeskSessionPersistenceMode mode);
template <>
std::optional<VeskSessionPersistenceMode> fromRaw<VeskSessionPersistenceMode>(QStringView raw);

} // namespace vesk
