#include "VeskKit/Audio/SilentCapturePreparer.h"

#include "VeskKit/Audio/AudioInputDevices.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPreparer, "SilentCapturePreparer")

namespace {

double uptimeMs(const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime()).count();
}

QString kindLabel(CaptureKind kind) {
    return kind == CaptureKind::vpio ? QStringLiteral("voice_processing") : QStringLiteral("capture_session");
}

std::atomic<platform::MicrophonePermission*> g_permission{nullptr};

} // namespace

QString rawValue(SilentCapturePreparer::Decision decision) {
    using D = SilentCapturePreparer::Decision;
    switch (decision) {
    case D::scheduled: return QStringLiteral("scheduled");
    case D::disabled: return QStringLiteral("disabled");
    case D::notEligible: return QStringLiteral("notEligible");
    case D::onboardingActive: return QStringLiteral("onboardingActive");
    case D::alreadyPrepared: return QStringLiteral("alreadyPrepared");
    case D::processAlreadyWarm: return QStringLiteral("processAlreadyWarm");
    }
    return {};
}

QString rawValue(SilentCapturePreparer::Outcome outcome) {
    using O = SilentCapturePreparer::Outcome;
    switch (outcome) {
    case O::prepared: return QStringLiteral("prepared");
    case O::micNotAuthorized: return QStringLiteral("micNotAuthorized");
    case O::processAlreadyWarm: return QStringLiteral("processAlreadyWarm");
    case O::superseded: return QStringLiteral("superseded");
    case O::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<SilentCapturePreparer::Decision> decisionFromRaw(const QString& raw) {
    for (int i = 0; i <= int(SilentCapturePreparer::Decision::processAlreadyWarm); ++i) {
        const auto decision = SilentCapturePreparer::Decision(i);
        if (rawValue(decision) == raw) return decision;
    }
    return std::nullopt;
}

std::optional<SilentCapturePreparer::Outcome> outcomeFromRaw(const QString& raw) {
    for (int i = 0; i <= int(SilentCapturePreparer::Outcome::failed); ++i) {
        const auto outcome = SilentCapturePreparer::Outcome(i);
        if (rawValue(outcome) == raw) return outcome;
    }
    return std::nullopt;
}

SilentCapturePreparer& SilentCapturePreparer::shared() {
    static SilentCapturePreparer preparer(
        CaptureProcessState::shared(),
        [] {
            auto* permission = g_permission.load();
            return !permission || permission->status() == platform::MicrophonePermissionStatus::authorized;
        },
        defaultWork(), defaultSchedule());
    return preparer;
}

void SilentCapturePreparer::setSharedPermission(platform::MicrophonePermission* permission) {
    g_permission.store(permission);
}

SilentCapturePreparer::SilentCapturePreparer(CaptureProcessState& processState, MicAuthorized micAuthorized,
                                             Work work, Schedule schedule, Clock& clock, AppEventBus* bus,
                                             CaptureSessionInputUnit::Slot& slot)
    : m_processState(processState),
      m_micAuthorized(std::move(micAuthorized)),
      m_work(std::move(work)),
      m_schedule(std::move(schedule)),
      m_clock(clock),
      m_bus(bus),
      m_slot(slot) {}

SilentCapturePreparer::Decision SilentCapturePreparer::prepareIfEligible(bool voiceEligible, bool onboardingActive,
                                                                         bool disabled, const SettingsStore& settings) {
    const double now = uptimeMs(m_clock);
    if (disabled) return Decision::disabled;
    if (!voiceEligible) return Decision::notEligible;
    if (onboardingActive) return Decision::onboardingActive;
    int epoch;
    double delay = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_claimedEpoch == m_epoch) return Decision::alreadyPrepared;
        // Preparer lock, then the process state's: never the other order.
        if (m_processState.startedSinceWake()) return Decision::processAlreadyWarm;
        m_claimedEpoch = m_epoch;
        epoch = m_epoch;
        if (m_lastWakeAtMs) delay = std::max(0.0, *m_lastWakeAtMs + wakeDelayMs - now);
    }
    const SettingsStore* store = &settings;
    m_schedule(delay, [this, epoch, store] { run(epoch, *store); });
    return Decision::scheduled;
}

void SilentCapturePreparer::noteSystemWake() {
    {
        std::lock_guard lock(m_lock);
        ++m_epoch;
        m_claimedEpoch.reset();
        m_lastWakeAtMs = uptimeMs(m_clock);
    }
    m_processState.noteSystemWake();
    // A graph prepared before the sleep is never adopted after it.
    m_slot.take();
}

SilentCapturePreparer::Outcome SilentCapturePreparer::run(int epoch, const SettingsStore& settings) {
    auto finish = [this](Outcome outcome) {
        std::lock_guard lock(m_lock);
        m_lastOutcome = outcome;
        return outcome;
    };
    {
        std::lock_guard lock(m_lock);
        if (m_epoch != epoch) {
            m_lastOutcome = Outcome::superseded;
            return Outcome::superseded;
        }
    }
    if (m_processState.startedSinceWake()) return finish(Outcome::processAlreadyWarm);
    if (!m_micAuthorized()) {
        std::lock_guard lock(m_lock);
        // A later call in the same wake period may try again.
        if (m_claimedEpoch == epoch) m_claimedEpoch.reset();
        m_lastOutcome = Outcome::micNotAuthorized;
        return Outcome::micNotAuthorized;
    }
    const auto kind = settings.resolvedCaptureKind();
    const double started = uptimeMs(m_clock);
    const auto uid = settings.defaults().string(SettingsStore::Keys::preferredMicDeviceUID).value_or(QString());
    const bool ok = m_work(kind, uid);
    const auto elapsed = std::llround(uptimeMs(m_clock) - started);
    {
        std::lock_guard lock(m_lock);
        if (m_epoch != epoch) {
            m_lastOutcome = Outcome::superseded;
            return Outcome::superseded;
        }
    }
    if (ok) m_processState.setPreparedSinceWake(true);
    qCInfo(lcPreparer).noquote() << QStringLiteral("silent capture preparation %1 kind=%2 ms=%3")
                                        .arg(ok ? QStringLiteral("done") : QStringLiteral("failed"), kindLabel(kind))
                                        .arg(elapsed);
    auto& bus = m_bus ? *m_bus : AppEventBus::shared();
    bus.publish(AppEvent(AppEvent::Category::app, ok ? AppEvent::Severity::info : AppEvent::Severity::warning,
                         QStringLiteral("capture.silentPrepare"),
                         QStringLiteral("outcome=%1 kind=%2 ms=%3")
                             .arg(ok ? QStringLiteral("prepared") : QStringLiteral("failed"), kindLabel(kind))
                             .arg(elapsed),
                         m_clock));
    return finish(ok ? Outcome::prepared : Outcome::failed);
}

std::optional<SilentCapturePreparer::Outcome> SilentCapturePreparer::lastOutcome() const {
    std::lock_guard lock(m_lock);
    return m_lastOutcome;
}

int SilentCapturePreparer::epoch() const {
    std::lock_guard lock(m_lock);
    return m_epoch;
}

SilentCapturePreparer::Work SilentCapturePreparer::defaultWork(CaptureSessionInputUnit::Slot& slot) {
    return [&slot](CaptureKind kind, const QString& preferredUID) {
        // Reading the device list warms it for the first take.
        [[maybe_unused]] const auto devices = AudioInputDevices::all();
        [[maybe_unused]] const auto fallback = AudioInputDevices::defaultInputDeviceID();
        if (kind == CaptureKind::vpio) return true; // the voice-processing engine is not built ahead
        auto* catalog = AudioInputDevices::catalog();
        if (!catalog) return true;
        auto device = AudioInputDevices::deviceID(preferredUID);
        if (!device) device = AudioInputDevices::defaultInputDeviceID();
        if (!device) return true;
        if (!AudioInputDevices::isBuiltInOrUSB(*device)) return true; // other transports are not prepared
        const auto uid = AudioInputDevices::uid(*device);
        if (!uid) return true;
        return CaptureSessionInputUnit::prepareGraphSilently(*catalog, *uid, slot);
    };
}

SilentCapturePreparer::Schedule SilentCapturePreparer::defaultSchedule(Clock& clock) {
    return [&clock](double delayMs, std::function<void()> operation) {
        workerPool().start([&clock, delayMs, operation = std::move(operation)] {
            if (delayMs > 0)
                clock.sleepBlocking(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(delayMs)));
            operation();
        });
    };
}

} // namespace vesk
