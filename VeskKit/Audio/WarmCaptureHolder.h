#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vesk {

// A capture that can keep its input running after its take, so that the next
// take adopts a device that is already hot.
class WarmParkable {
public:
    virtual ~WarmParkable() = default;
    // Release the input that was kept running.
    virtual QCoro::Task<void> expireWarm() = 0;
};

// Holds at most one parked capture for a keep-warm window (12 s). The next
// press or take claims it when it will use the same device; the window
// lapsing, a newer park or a claim for another device releases it. Lives on
// the main thread; its timers run on the clock there.
class WarmCaptureHolder : public QObject {
    Q_OBJECT
public:
    static constexpr double defaultWarmWindowMs = 12000;

    // The process's holder, on the system clock.
    static WarmCaptureHolder& shared();

    explicit WarmCaptureHolder(Clock& clock, QObject* parent = nullptr);

    // Returns once a capture it displaced has been told to expire.
    QCoro::Task<void> park(std::shared_ptr<WarmParkable> capture, std::optional<platform::AudioDeviceId> deviceID,
                           double windowMs = defaultWarmWindowMs);
    // The parked capture when it runs on `deviceID` (both known and equal),
    // else nothing (a capture parked for another device is released). The
    // holder is empty afterwards.
    QCoro::Task<std::shared_ptr<WarmParkable>> claim(std::optional<platform::AudioDeviceId> deviceID);

    bool isHolding() const { return m_parked != nullptr; }

private:
    QCoro::Task<void> expire(std::shared_ptr<WarmParkable> capture);

    Clock& m_clock;
    std::shared_ptr<WarmParkable> m_parked;
    std::optional<platform::AudioDeviceId> m_parkedDevice;
    TimerHandle m_expiry;
};

} // namespace vesk
