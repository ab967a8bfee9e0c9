#pragma once

#include "Platform/Clock.h"
#include "Platform/NetworkPath.h"
#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/DictationFailureAttribution.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

// The platform's network path reports turned into a small debounced
// snapshot. Going offline takes effect only once the path has stayed
// unusable for the offline debounce; coming back is applied at once. Each
// applied change is published ("net.pathChanged") and streamed to
// subscribers. Lives on the main thread; the *Now() readers, wakes and
// capture() may be called from any thread and never wait for it.
class ConnectivityMonitor final : public QObject, public DictationFailureAttributionProviding {
    Q_OBJECT
public:
    struct Snapshot {
        bool satisfied = true;
        // "wifi", "wired", "cellular", "other" or "none".
        QString interface = QStringLiteral("none");
        bool isExpensive = false;
        bool isConstrained = false;

        // Before any report: online over no known interface.
        static Snapshot unknown() { return {}; }
        bool operator==(const Snapshot&) const = default;
    };

    struct Diagnostics {
        // Since a path report was last applied; none before the first.
        std::optional<std::int64_t> pathAgeMs{};
        // Since the monitor was created.
        std::int64_t appUptimeMs = 0;
        std::int64_t wakeGeneration = 0;
        std::int64_t monitorGeneration = 0;
        bool operator==(const Diagnostics&) const = default;
    };

    static constexpr double defaultOfflineDebounceMs = 2500;

    // `deviceFacts` supplies the device half of a failure attribution
    // (power, thermal state, battery); without one those facts stay absent.
    ConnectivityMonitor(AppEventBus& bus, std::shared_ptr<platform::NetworkPathMonitor> monitor, Clock& clock,
                        double offlineDebounceMs = defaultOfflineDebounceMs,
                        std::shared_ptr<DictationFailureAttributionProviding> deviceFacts = {},
                        QObject* parent = nullptr);
    ~ConnectivityMonitor() override;

    // Main thread. start() twice starts once; stop() cancels the platform
    // monitor and ends every subscriber stream.
    void start();
    void stop();

    // Main thread: the current snapshot first, then every applied change.
    AsyncStream<Snapshot> snapshots();
    Snapshot snapshot() const { return m_snapshot; }
    bool isLikelyOffline() const { return !m_snapshot.satisfied; }

    // Any thread.
    Snapshot snapshotNow() const;
    bool isLikelyOfflineNow() const;
    Diagnostics diagnosticsNow() const;
    void recordSystemWake();
    DictationFailureAttribution capture() override;

    // How one platform report reads as a snapshot.
    static Snapshot snapshotFrom(const platform::NetworkPathSnapshot& path);

private:
    void ingest(const Snapshot& snapshot);
    void apply(const Snapshot& snapshot);
    void debounceEnded();
    double uptimeMs() const;
    Diagnostics diagnosticsAt(double nowMs) const;

    AppEventBus& m_bus;
    std::shared_ptr<platform::NetworkPathMonitor> m_pathMonitor;
    Clock& m_clock;
    double m_offlineDebounceMs;
    std::shared_ptr<DictationFailureAttributionProviding> m_deviceFacts;

    // Main-thread state.
    Snapshot m_snapshot;
    bool m_started = false;
    std::optional<Snapshot> m_lastPublished;
    std::map<QUuid, AsyncStream<Snapshot>::Continuation> m_subscribers;
    std::optional<TaskHandle> m_offlineDebounce;
    std::optional<Snapshot> m_pendingOffline;

    // Mirrors for other threads, each behind its own lock.
    mutable std::mutex m_satisfiedMutex;
    bool m_satisfiedFlag = true;
    mutable std::mutex m_mirrorMutex;
    Snapshot m_snapshotMirror;
    struct DiagnosticState {
        double processStartedAtUptimeMs = 0;
        std::optional<double> lastPathUpdateAtUptimeMs{};
        std::int64_t wakeGeneration = 0;
        std::int64_t monitorGeneration = 0;
    };
    mutable std::mutex m_diagnosticsMutex;
    DiagnosticState m_diagnostics;
};

} // namespace vesk
