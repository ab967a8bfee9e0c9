#include "VeskKit/Network/ServiceAvailabilityGate.h"

#include "VeskKit/Core/Text.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

double sanitized(double ms) {
    return std::isnan(ms) || ms < 0 ? 0 : ms;
}

std::int64_t remainingUntil(double until, double now) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(until - now)));
}

double uptimeMs(const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime()).count();
}

bool isKnownTrigger(const QString& trigger) {
    for (const char* known :
         {"transport_failure", "open_failure", "link_lost", "eos_send_failure", "transport_stream_ended"}) {
        if (trigger == QLatin1String(known)) return true;
    }
    return false;
}

} // namespace

QString rawValue(ServiceAvailabilityGate::BlockingSnapshot::Reason reason) {
    return reason == ServiceAvailabilityGate::BlockingSnapshot::Reason::cooldown ? QStringLiteral("cooldown")
                                                                                : QStringLiteral("probe_in_flight");
}

ServiceAvailabilityGate::ServiceAvailabilityGate(double cooldownMs, double probeLeaseMs, NowMs nowMs)
    : m_cooldownMs(sanitized(cooldownMs)),
      m_probeLeaseMs(sanitized(probeLeaseMs)),
      m_nowMs(nowMs ? std::move(nowMs) : NowMs([] { return uptimeMs(Clock::system()); })) {}

ServiceAvailabilityGate::ServiceAvailabilityGate(double cooldownMs, double probeLeaseMs, const Clock& clock)
    : ServiceAvailabilityGate(cooldownMs, probeLeaseMs, [&clock] { return uptimeMs(clock); }) {}

bool ServiceAvailabilityGate::canStart() {
    const double now = m_nowMs();
    std::lock_guard lock(m_mutex);
    if (!m_unavailableUntilMs) return true;
    if (now < *m_unavailableUntilMs) return false;
    if (m_probeLeaseUntilMs && now < *m_probeLeaseUntilMs) return false;
    // The cooldown mark stays until a reachable report, so the next start
    // after this probe waits for the lease to run out.
    m_probeLeaseUntilMs = now + m_probeLeaseMs;
    return true;
}

std::optional<ServiceAvailabilityGate::BlockingSnapshot> ServiceAvailabilityGate::blockingLocked(double now) const {
    if (!m_unavailableUntilMs) return std::nullopt;
    if (now < *m_unavailableUntilMs)
        return BlockingSnapshot{BlockingSnapshot::Reason::cooldown, remainingUntil(*m_unavailableUntilMs, now)};
    if (m_probeLeaseUntilMs && now < *m_probeLeaseUntilMs)
        return BlockingSnapshot{BlockingSnapshot::Reason::probeInFlight, remainingUntil(*m_probeLeaseUntilMs, now)};
    return std::nullopt;
}

bool ServiceAvailabilityGate::isBlockingStart() {
    return blockingSnapshot().has_value();
}

std::optional<ServiceAvailabilityGate::BlockingSnapshot> ServiceAvailabilityGate::blockingSnapshot() {
    const double now = m_nowMs();
    std::lock_guard lock(m_mutex);
    return blockingLocked(now);
}

void ServiceAvailabilityGate::recordReachable() {
    std::lock_guard lock(m_mutex);
    m_unavailableUntilMs.reset();
    m_probeLeaseUntilMs.reset();
}

void ServiceAvailabilityGate::reset() {
    recordReachable();
}

void ServiceAvailabilityGate::recordUnavailable(const QString& trigger, const std::optional<QString>& priorTraceID) {
    const double now = m_nowMs();
    const auto trace = priorTraceID ? parseUuid(*priorTraceID) : std::nullopt;
    std::lock_guard lock(m_mutex);
    m_unavailableUntilMs = now + m_cooldownMs;
    m_probeLeaseUntilMs.reset();
    m_lastUnavailableTrigger = isKnownTrigger(trigger) ? trigger : QStringLiteral("transport_failure");
    m_lastUnavailableTraceID = trace ? std::optional<QString>(uuidLowerString(*trace)) : std::nullopt;
}

ServiceAvailabilityGate::TelemetrySnapshot ServiceAvailabilityGate::telemetrySnapshot() {
    const double now = m_nowMs();
    std::lock_guard lock(m_mutex);
    TelemetrySnapshot snapshot;
    snapshot.cooldownRemainingMs = m_unavailableUntilMs ? remainingUntil(*m_unavailableUntilMs, now) : 0;
    snapshot.probeLeaseRemainingMs = m_probeLeaseUntilMs ? remainingUntil(*m_probeLeaseUntilMs, now) : 0;
    if (!m_unavailableUntilMs) snapshot.state = QStringLiteral("healthy");
    else if (snapshot.cooldownRemainingMs > 0) snapshot.state = QStringLiteral("cooldown");
    else if (snapshot.probeLeaseRemainingMs > 0) snapshot.state = QStringLiteral("probe_lease");
    else snapshot.state = QStringLiteral("probe_ready");
    snapshot.configuredCooldownMs = static_cast<std::int64_t>(m_cooldownMs);
    snapshot.configuredProbeLeaseMs = static_cast<std::int64_t>(m_probeLeaseMs);
    snapshot.lastUnavailableTrigger = m_lastUnavailableTrigger;
    snapshot.lastUnavailableTraceID = m_lastUnavailableTraceID;
    return snapshot;
}

} // namespace vesk
