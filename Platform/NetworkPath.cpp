#include "Platform/NetworkPath.h"

#include <algorithm>

namespace vesk::platform {

bool NetworkPathSnapshot::usesInterface(NetworkInterfaceKind kind) const {
    return std::find(interfaces.begin(), interfaces.end(), kind) != interfaces.end();
}

QString toString(NetworkPathStatus status) {
    switch (status) {
    case NetworkPathStatus::satisfied: return QStringLiteral("satisfied");
    case NetworkPathStatus::unsatisfied: return QStringLiteral("unsatisfied");
    case NetworkPathStatus::requiresConnection: return QStringLiteral("requiresConnection");
    }
    return {};
}

QString toString(NetworkInterfaceKind kind) {
    switch (kind) {
    case NetworkInterfaceKind::wifi: return QStringLiteral("wifi");
    case NetworkInterfaceKind::cellular: return QStringLiteral("cellular");
    case NetworkInterfaceKind::wiredEthernet: return QStringLiteral("wiredEthernet");
    case NetworkInterfaceKind::loopback: return QStringLiteral("loopback");
    case NetworkInterfaceKind::other: return QStringLiteral("other");
    }
    return {};
}

} // namespace vesk::platform
