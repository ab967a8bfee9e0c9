#include "Platform/Linux/QtNetworkPath.h"

namespace vesk::platform {

QtNetworkPathMonitor::QtNetworkPathMonitor() = default;

QtNetworkPathMonitor::~QtNetworkPathMonitor() {
    cancel();
}

bool QtNetworkPathMonitor::loadBackend() {
    if (QNetworkInformation::instance()) return true;
    if (QNetworkInformation::loadDefaultBackend()) return true;
    // The platform's default may need a system bus that is not there (containers);
    // any other backend that knows reachability is better than none.
    for (const auto& name : QNetworkInformation::availableBackends()) {
        if (QNetworkInformation::loadBackendByName(name)) return true;
    }
    return false;
}

NetworkPathSnapshot QtNetworkPathMonitor::snapshotFrom(QNetworkInformation::Reachability reachability,
                                                       QNetworkInformation::TransportMedium medium) {
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    NetworkPathSnapshot snapshot;
    // A local-only network still carries connections; an unknown answer is
    // treated as usable, like having no report at all.
    snapshot.status = reachability == R::Disconnected ? NetworkPathStatus::unsatisfied : NetworkPathStatus::satisfied;
    switch (medium) {
    case M::Ethernet: snapshot.interfaces = {NetworkInterfaceKind::wiredEthernet}; break;
    case M::WiFi: snapshot.interfaces = {NetworkInterfaceKind::wifi}; break;
    case M::Cellular: snapshot.interfaces = {NetworkInterfaceKind::cellular}; break;
    case M::Bluetooth: snapshot.interfaces = {NetworkInterfaceKind::other}; break;
    case M::Unknown: break;
    }
    if (snapshot.status == NetworkPathStatus::unsatisfied) snapshot.interfaces.clear();
    snapshot.isExpensive = snapshot.usesInterface(NetworkInterfaceKind::cellular);
    return snapshot;
}

void QtNetworkPathMonitor::start(Handler handler) {
    if (m_cancelled || m_connections) return;
    m_handler = std::move(handler);
    m_connections = std::make_unique<QObject>();
    if (loadBackend()) {
        auto* info = QNetworkInformation::instance();
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, m_connections.get(), [this] { report(); });
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, m_connections.get(), [this] { report(); });
    }
    report();
}

void QtNetworkPathMonitor::cancel() {
    m_cancelled = true;
    m_connections.reset();
    m_handler = nullptr;
}

void QtNetworkPathMonitor::report() {
    if (!m_handler) return;
    auto* info = QNetworkInformation::instance();
    m_handler(info ? snapshotFrom(info->reachability(), info->transportMedium())
                   : NetworkPathSnapshot{NetworkPathStatus::satisfied, false, false, {}});
}

} // namespace vesk::platform
