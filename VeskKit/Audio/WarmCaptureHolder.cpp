#include "VeskKit/Audio/WarmCaptureHolder.h"

#include "VeskKit/Core/Log.h"

#include <QPointer>

#include <chrono>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcWarm, "WarmCaptureHolder")

WarmCaptureHolder& WarmCaptureHolder::shared() {
    static auto* holder = new WarmCaptureHolder(Clock::system());
    return *holder;
}

WarmCaptureHolder::WarmCaptureHolder(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

QCoro::Task<void> WarmCaptureHolder::park(std::shared_ptr<WarmParkable> capture,
                                          std::optional<platform::AudioDeviceId> deviceID, double windowMs) {
    m_expiry.cancel();
    auto previous = std::exchange(m_parked, capture);
    m_parkedDevice = deviceID;
    const auto window = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, std::milli>(std::isfinite(windowMs) ? std::max(0.0, windowMs) : 0.0));
    m_expiry = m_clock.schedule(window, [self = QPointer<WarmCaptureHolder>(this), capture] {
        if (self) [[maybe_unused]] auto task = self->expire(capture);
    });
    // The older capture goes after the newer one is stored: never an empty holder in between.
    if (previous) {
        qCInfo(lcWarm) << "park: replacing an older warm capture (torn down)";
        co_await previous->expireWarm();
    }
}

QCoro::Task<std::shared_ptr<WarmParkable>> WarmCaptureHolder::claim(std::optional<platform::AudioDeviceId> deviceID) {
    if (!m_parked) co_return std::shared_ptr<WarmParkable>();
    auto capture = std::exchange(m_parked, nullptr);
    const auto parkedDevice = std::exchange(m_parkedDevice, std::nullopt);
    m_expiry.cancel();
    m_expiry = {};
    if (parkedDevice && deviceID && *parkedDevice == *deviceID) {
        qCInfo(lcWarm) << "claim: take adopts the warm capture (device still hot)";
        co_return capture;
    }
    qCInfo(lcWarm) << "claim: device changed since park — retiring the warm capture, take cold-starts";
    co_await capture->expireWarm();
    co_return std::shared_ptr<WarmParkable>();
}

QCoro::Task<void> WarmCaptureHolder::expire(std::shared_ptr<WarmParkable> capture) {
    // A claim or a newer park came first: nothing to do.
    if (!m_parked || m_parked != capture) co_return;
    m_parked = nullptr;
    m_parkedDevice.reset();
    qCInfo(lcWarm) << "warm window lapsed — releasing the device";
    co_await capture->expireWarm();
}

} // namespace vesk
