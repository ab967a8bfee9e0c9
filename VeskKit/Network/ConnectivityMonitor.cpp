#include "VeskKit/Network/ConnectivityMonitor.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vesk {

using platform::NetworkInterfaceKind;
using platform::NetworkPathStatus;

namespace {

QString word(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A difference of uptime readings, truncated toward zero, never below 0.
std::int64_t elapsedMs(double nowMs, double thenMs) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(nowMs - thenMs)));
}

} // namespace

ConnectivityMonitor::ConnectivityMonitor(AppEventBus& bus, std::shared_ptr<platform::NetworkPathMonitor> monitor,
                                         Clock& clock, double offlineDebounceMs,
                                         std::shared_ptr<DictationFailureAttributionProviding> deviceFacts,
                                         QObject* parent)
    : QObject(parent),
      m_bus(bus),
      m_pathMonitor(std::move(monitor)),
      m_clock(clock),
      m_offlineDebounceMs(std::isfinite(offlineDebounceMs) ? std::max(0.0, offlineDebounceMs) : 0.0),
      m_deviceFacts(std::move(deviceFacts)) {
    m_diagnostics.processStartedAtUptimeMs = uptimeMs();
}

ConnectivityMonitor::~ConnectivityMonitor() {
    if (m_offlineDebounce) m_offlineDebounce->cancel();
    if (m_started && m_pathMonitor) m_pathMonitor->cancel();
    for (auto& [id, continuation] : m_subscribers) continuation.finish();
}

double ConnectivityMonitor::uptimeMs() const {
    return std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
}

ConnectivityMonitor::Snapshot ConnectivityMonitor::snapshotFrom(const platform::NetworkPathSnapshot& path) {
    Snapshot snapshot;
    snapshot.satisfied = path.status == NetworkPathStatus::satisfied;
    if (path.usesInterface(NetworkInterfaceKind::wifi)) snapshot.interface = QStringLiteral("wifi");
    else if (path.usesInterface(NetworkInterfaceKind::wiredEthernet)) snapshot.interface = QStringLiteral("wired");
    else if (path.usesInterface(NetworkInterfaceKind::cellular)) snapshot.interface = QStringLiteral("cellular");
    else if (path.usesInterface(NetworkInterfaceKind::other) || path.usesInterface(NetworkInterfaceKind::loopback))
        snapshot.interface = QStringLiteral("other");
    else if (snapshot.satisfied) snapshot.interface = QStringLiteral("other");
    else snapshot.interface = QStringLiteral("none");
    snapshot.isExpensive = path.isExpensive;
    snapshot.isConstrained = path.isConstrained;
    return snapshot;
}

void ConnectivityMonitor::start() {
    if (m_started) return;
    m_started = true;
    {
        std::lock_guard lock(m_diagnosticsMutex);
        ++m_diagnostics.monitorGeneration;
    }
    // Reports arrive on the backend's thread; only the conversion happens
    // there, the rest on ours. A report for a destroyed monitor is dropped.
    QPointer<ConnectivityMonitor> self(this);
    m_pathMonitor->start([self](const platform::NetworkPathSnapshot& path) {
        const Snapshot snapshot = snapshotFrom(path);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, snapshot] {
                if (self) self->ingest(snapshot);
            },
            Qt::QueuedConnection);
    });
}

void ConnectivityMonitor::stop() {
    if (!m_started) return;
    m_started = false;
    if (m_offlineDebounce) m_offlineDebounce->cancel();
    m_offlineDebounce.reset();
    m_pendingOffline.reset();
    m_pathMonitor->cancel();
    auto subscribers = std::move(m_subscribers);
    m_subscribers.clear();
    for (auto& [id, continuation] : subscribers) continuation.finish();
}

AsyncStream<ConnectivityMonitor::Snapshot> ConnectivityMonitor::snapshots() {
    auto [stream, continuation] = AsyncStream<Snapshot>::make();
    const QUuid id = QUuid::createUuid();
    QPointer<ConnectivityMonitor> self(this);
    continuation.setOnTermination([self, id] {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, id] {
                if (self) self->m_subscribers.erase(id);
            },
            Qt::QueuedConnection);
    });
    continuation.yield(m_snapshot);
    m_subscribers.emplace(id, continuation);
    return std::move(stream);
}

void ConnectivityMonitor::ingest(const Snapshot& snapshot) {
    if (snapshot.satisfied) {
        if (m_offlineDebounce) m_offlineDebounce->cancel();
        m_offlineDebounce.reset();
        m_pendingOffline.reset();
        apply(snapshot);
        return;
    }
    if (m_lastPublished && !m_lastPublished->satisfied) {
        // Already offline: only the details changed.
        apply(snapshot);
        return;
    }
    m_pendingOffline = snapshot;
    // A running debounce applies the newest pending report; it is not restarted.
    if (m_offlineDebounce) return;

    QPointer<ConnectivityMonitor> self(this);
    Clock* clock = &m_clock;
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(m_offlineDebounceMs));
    m_offlineDebounce = spawn([self, clock, delay](CancellationToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(delay, token);
        } catch (...) {
            // A failed wait ends the wait early; a cancelled one stops below.
        }
        if (!self || token.isCancelled()) co_return;
        self->debounceEnded();
    });
}

void ConnectivityMonitor::debounceEnded() {
    m_offlineDebounce.reset();
    if (m_pendingOffline && !m_pendingOffline->satisfied) {
        const Snapshot pending = *std::exchange(m_pendingOffline, std::nullopt);
        apply(pending);
    }
}

void ConnectivityMonitor::apply(const Snapshot& snapshot) {
    {
        std::lock_guard lock(m_diagnosticsMutex);
        m_diagnostics.lastPathUpdateAtUptimeMs = uptimeMs();
    }
    if (m_lastPublished && *m_lastPublished == snapshot) return;
    m_lastPublished = snapshot;
    m_snapshot = snapshot;
    {
        std::lock_guard lock(m_satisfiedMutex);
        m_satisfiedFlag = snapshot.satisfied;
    }
    {
        std::lock_guard lock(m_mirrorMutex);
        m_snapshotMirror = snapshot;
    }
    for (auto& [id, continuation] : m_subscribers) continuation.yield(snapshot);
    m_bus.publish(AppEvent::Category::network, AppEvent::Severity::info, QStringLiteral("net.pathChanged"),
                  QStringLiteral("satisfied=") + word(snapshot.satisfied) + QStringLiteral(" interface=") +
                      snapshot.interface + QStringLiteral(" expensive=") + word(snapshot.isExpensive) +
                      QStringLiteral(" constrained=") + word(snapshot.isConstrained));
}

ConnectivityMonitor::Snapshot ConnectivityMonitor::snapshotNow() const {
    std::lock_guard lock(m_mirrorMutex);
    return m_snapshotMirror;
}

bool ConnectivityMonitor::isLikelyOfflineNow() const {
    std::lock_guard lock(m_satisfiedMutex);
    return !m_satisfiedFlag;
}

ConnectivityMonitor::Diagnostics ConnectivityMonitor::diagnosticsAt(double nowMs) const {
    std::lock_guard lock(m_diagnosticsMutex);
    Diagnostics diagnostics;
    if (m_diagnostics.lastPathUpdateAtUptimeMs)
        diagnostics.pathAgeMs = elapsedMs(nowMs, *m_diagnostics.lastPathUpdateAtUptimeMs);
    diagnostics.appUptimeMs = elapsedMs(nowMs, m_diagnostics.processStartedAtUptimeMs);
    diagnostics.wakeGeneration = m_diagnostics.wakeGeneration;
    diagnostics.monitorGeneration = m_diagnostics.monitorGeneration;
    return diagnostics;
}

ConnectivityMonitor::Diagnostics ConnectivityMonitor::diagnosticsNow() const {
    return diagnosticsAt(uptimeMs());
}

void ConnectivityMonitor::recordSystemWake() {
    {
        std::lock_guard lock(m_diagnosticsMutex);
        ++m_diagnostics.wakeGeneration;
    }
    const Diagnostics diagnostics = diagnosticsNow();
    m_bus.publish(AppEvent::Category::network, AppEvent::Severity::info, QStringLiteral("net.systemWake"),
                  QStringLiteral("wakeGeneration=") + QString::number(diagnostics.wakeGeneration) +
                      QStringLiteral(" pathAgeMs=") + QString::number(diagnostics.pathAgeMs.value_or(-1)));
}

DictationFailureAttribution ConnectivityMonitor::capture() {
    const Snapshot snapshot = snapshotNow();
    const Diagnostics diagnostics = diagnosticsNow();
    DictationFailureAttribution attribution;
    if (m_deviceFacts) {
        const DictationFailureAttribution device = m_deviceFacts->capture();
        attribution.lowPower = device.lowPower;
        attribution.thermal = device.thermal;
        attribution.batteryPct = device.batteryPct;
        attribution.charging = device.charging;
    }
    attribution.netPath = (snapshot.satisfied ? QStringLiteral("satisfied/") : QStringLiteral("unsatisfied/")) +
                          snapshot.interface;
    attribution.netPathSatisfied = snapshot.satisfied;
    attribution.netPathExpensive = snapshot.isExpensive;
    attribution.netPathConstrained = snapshot.isConstrained;
    attribution.netPathAgeMs = diagnostics.pathAgeMs;
    attribution.appUptimeMs = diagnostics.appUptimeMs;
    attribution.wakeGeneration = diagnostics.wakeGeneration;
    attribution.networkMonitorGeneration = diagnostics.monitorGeneration;
    return attribution;
}

} // namespace vesk
