#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/CaptureSessionInputUnit.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace vesk {

class AppEventBus;

// Warms the capture path in the background at most once per wake period,
// without capturing for a take, so the first take after launch or after a
// wake does not pay for it: the device list is read, and for the
// capture-session kind a capture graph for the take's microphone is built
// and parked in the prepared slot. A wake is followed by a 1.5 s pause
// before the preparation starts; at launch it starts at once.
class SilentCapturePreparer {
public:
    enum class Decision { scheduled, disabled, notEligible, onboardingActive, alreadyPrepared, processAlreadyWarm };
    enum class Outcome { prepared, micNotAuthorized, processAlreadyWarm, superseded, failed };

    using MicAuthorized = std::function<bool()>;
    // True when the path is prepared or nothing needs preparing; blocks.
    using Work = std::function<bool(CaptureKind kind, const QString& preferredUID)>;
    // Runs the operation once after the delay, on a background thread.
    using Schedule = std::function<void(double delayMs, std::function<void()> operation)>;

    static constexpr double wakeDelayMs = 1500;

    // The process's preparer over the installed device catalog, the shared
    // prepared slot, the system clock and the process's event bus.
    static SilentCapturePreparer& shared();
    // Microphone access for the shared preparer (absent: granted).
    static void setSharedPermission(platform::MicrophonePermission* permission);

    // `slot` is the one a wake empties; the settings given to
    // prepareIfEligible() must outlive the run it schedules.
    SilentCapturePreparer(CaptureProcessState& processState, MicAuthorized micAuthorized, Work work,
                          Schedule schedule, Clock& clock = Clock::system(), AppEventBus* bus = nullptr,
                          CaptureSessionInputUnit::Slot& slot = CaptureSessionInputUnit::preparedGraphs());

    // Decides, and schedules one run when the decision is `scheduled`;
    // returns at once. Any thread.
    Decision prepareIfEligible(bool voiceEligible, bool onboardingActive, bool disabled, const SettingsStore& settings);
    // Starts a new wake period: a graph prepared before the sleep is dropped.
    void noteSystemWake();
    // One preparation; called by the scheduled operation.
    Outcome run(int epoch, const SettingsStore& settings);

    std::optional<Outcome> lastOutcome() const;
    int epoch() const;

    // The standard work: warm the device list; for the capture-session kind
    // prepare a graph for the preferred (else default) built-in or USB input.
    static Work defaultWork(CaptureSessionInputUnit::Slot& slot = CaptureSessionInputUnit::preparedGraphs());
    // A background thread that waits on `clock`, then runs the operation.
    static Schedule defaultSchedule(Clock& clock = Clock::system());

private:
    CaptureProcessState& m_processState;
    MicAuthorized m_micAuthorized;
    Work m_work;
    Schedule m_schedule;
    Clock& m_clock;
    AppEventBus* m_bus;
    CaptureSessionInputUnit::Slot& m_slot;

    mutable std::mutex m_lock;
    int m_epoch = 0;
    std::optional<int> m_claimedEpoch;
    std::optional<double> m_lastWakeAtMs;
    std::optional<Outcome> m_lastOutcome;
};

QString rawValue(SilentCapturePreparer::Decision decision);
QString rawValue(SilentCapturePreparer::Outcome outcome);
std::optional<SilentCapturePreparer::Decision> decisionFromRaw(const QString& raw);
std::optional<SilentCapturePreparer::Outcome> outcomeFromRaw(const QString& raw);

} // namespace vesk
