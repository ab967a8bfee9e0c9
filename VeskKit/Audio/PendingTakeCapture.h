#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vesk {

// A capture that can start before its take exists (at key-down) and be
// adopted by the take's audio source later.
class EarlyStartCapture {
public:
    virtual ~EarlyStartCapture() = default;
    // Start capturing now and keep the audio until a take adopts it; call
    // `onFirstPCM` (any thread) on the first audio. Returns once the capture
    // runs or has given up; never throws.
    virtual QCoro::Task<void> startEarly(std::function<void()> onFirstPCM) = 0;
    // Stop an early capture that no take adopted and release its device.
    virtual QCoro::Task<void> discardEarly() = 0;
};

// The press-time capture: at most one capture started at key-down, handed to
// the take whose audio source claims it for the same device. An unclaimed
// capture is discarded when its expiry lapses (1500 ms in the program), when
// a newer one is armed, or when the claim resolved another device. Arming
// tickets cover the gap while a capture is being built: a claim that finds
// nothing waits up to 250 ms for an arm in flight. Lives on the main thread.
class PendingTakeCapture : public QObject {
    Q_OBJECT
public:
    static constexpr double defaultExpiryMs = 1500;
    static constexpr double claimArmWaitMs = 250;

    // Decision labels reported by claim().
    static inline const QString decisionClaimed = QStringLiteral("claimed");
    static inline const QString decisionDeviceChanged = QStringLiteral("device_changed");
    static inline const QString decisionEmpty = QStringLiteral("empty");

    // The process's instance, on the system clock.
    static PendingTakeCapture& shared();

    explicit PendingTakeCapture(Clock& clock, QObject* parent = nullptr);

    // A ticket for an arm about to happen; it lapses by itself after `expiryMs`.
    int beginArming(double expiryMs = defaultExpiryMs);
    void releaseArming(int ticket);

    // Makes `capture` the pending one (claimable at once), discards an
    // unclaimed predecessor, then starts the capture early.
    QCoro::Task<void> arm(std::shared_ptr<EarlyStartCapture> capture, std::optional<platform::AudioDeviceId> deviceID,
                          double expiryMs = defaultExpiryMs, std::optional<int> ticket = std::nullopt,
                          std::function<void()> onFirstPCM = {});

    // The pending capture when the take adopts it: `resolvedDeviceID` absent,
    // or equal to the device it was armed for. `onDecision` hears "claimed",
    // "device_changed" or "empty" once, before the claim returns.
    QCoro::Task<std::shared_ptr<EarlyStartCapture>> claim(std::optional<platform::AudioDeviceId> resolvedDeviceID,
                                                          std::function<void(const QString&)> onDecision = {});

    bool hasPending() const { return m_pending != nullptr; }
    int outstandingTickets() const { return static_cast<int>(m_armingTickets.size()); }

private:
    struct WaitAwaiter;
    QCoro::Task<void> waitForInFlightArm(double timeoutMs);
    void wakeArmWaiters();
    void resumeWaiter(int id);
    QCoro::Task<void> expire(std::shared_ptr<EarlyStartCapture> capture);

    Clock& m_clock;
    std::shared_ptr<EarlyStartCapture> m_pending;
    std::optional<platform::AudioDeviceId> m_pendingDevice;
    TimerHandle m_expiry;
    std::set<int> m_armingTickets;
    int m_armingTicketSeq = 0;
    std::map<int, std::coroutine_handle<>> m_armWaiters;
    int m_armWaiterSeq = 0;
};

} // namespace vesk
