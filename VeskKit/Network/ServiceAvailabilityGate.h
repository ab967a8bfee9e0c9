#pragma once

#include "Platform/Clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vesk {

// Remembers that the dictation service was unreachable. For a cooldown
// afterwards it refuses new takes, then admits one probing start per probe
// lease until a take reaches the service again. Its state, last trigger and
// the trace of the take that hit it are reported for telemetry. Every
// operation may be called from any thread.
class ServiceAvailabilityGate {
public:
    static constexpr double defaultCooldownMs = 15000;

    struct BlockingSnapshot {
        enum class Reason { cooldown, probeInFlight };
        Reason reason = Reason::cooldown;
        // Whole milliseconds until the reason ends, rounded up.
        std::int64_t remainingMs = 0;
        bool operator==(const BlockingSnapshot&) const = default;
    };

    struct TelemetrySnapshot {
        // "healthy", "cooldown", "probe_lease" or "probe_ready".
        QString state;
        std::int64_t cooldownRemainingMs = 0;
        std::int64_t probeLeaseRemainingMs = 0;
        std::int64_t configuredCooldownMs = 0;
        std::int64_t configuredProbeLeaseMs = 0;
        std::optional<QString> lastUnavailableTrigger{};
        std::optional<QString> lastUnavailableTraceID{};
        bool operator==(const TelemetrySnapshot&) const = default;
    };

    using NowMs = std::function<double()>;

    // Negative or NaN durations count as 0. `nowMs` reads a monotonic clock
    // in milliseconds; by default the system clock's uptime.
    ServiceAvailabilityGate(double cooldownMs, double probeLeaseMs, NowMs nowMs = {});
    // On `clock`'s uptime.
    ServiceAvailabilityGate(double cooldownMs, double probeLeaseMs, const Clock& clock);

    // Whether a take may start now; past the cooldown this grants a lease.
    bool canStart();
    bool isBlockingStart();
    std::optional<BlockingSnapshot> blockingSnapshot();

    void recordReachable();
    // Triggers other than "transport_failure", "open_failure", "link_lost",
    // "eos_send_failure" and "transport_stream_ended" are stored as
    // "transport_failure"; a trace that is not a UUID is dropped.
    void recordUnavailable(const QString& trigger, const std::optional<QString>& priorTraceID);
    void reset();

    TelemetrySnapshot telemetrySnapshot();

private:
    std::optional<BlockingSnapshot> blockingLocked(double now) const;

    double m_cooldownMs;
    double m_probeLeaseMs;
    NowMs m_nowMs;

    std::mutex m_mutex;
    std::optional<double> m_unavailableUntilMs;
    std::optional<double> m_probeLeaseUntilMs;
    std::optional<QString> m_lastUnavailableTrigger;
    std::optional<QString> m_lastUnavailableTraceID;
};

QString rawValue(ServiceAvailabilityGate::BlockingSnapshot::Reason reason);

} // namespace vesk
