#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace vesk::platform {

enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

enum class NetworkInterfaceKind { wifi, cellular, wiredEthernet, loopback, other };

// One report of the network path: whether it is usable and over what.
struct NetworkPathSnapshot {
    NetworkPathStatus status = NetworkPathStatus::unsatisfied;
    bool isExpensive = false;
    bool isConstrained = false;
    // The interfaces the path uses, most preferred first.
    std::vector<NetworkInterfaceKind> interfaces;

    bool usesInterface(NetworkInterfaceKind kind) const;
    bool operator==(const NetworkPathSnapshot&) const = default;
};

QString toString(NetworkPathStatus status);
QString toString(NetworkInterfaceKind kind);

// Watches the path over all interfaces. After start() the handler gets the
// current path once, then every change, in order and never concurrently, on
// a thread of the backend's choosing: consumers hop to their own thread.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPathSnapshot&)>;

    virtual ~NetworkPathMonitor() = default;

    virtual void start(Handler handler) = 0;
    // Stops reporting for good; no call reaches the handler once it returns.
    virtual void cancel() = 0;
};

} // namespace vesk::platform
