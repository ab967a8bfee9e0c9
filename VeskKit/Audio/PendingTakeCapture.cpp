#include "VeskKit/Audio/PendingTakeCapture.h"

#include "VeskKit/Core/Log.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPending, "PendingTakeCapture")

namespace {

Duration millis(double ms) {
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, std::milli>(std::isfinite(ms) ? std::max(0.0, ms) : 0.0));
}

QString optionalId(const std::optional<platform::AudioDeviceId>& id) {
    return id ? QString::number(*id) : QStringLiteral("nil");
}

} // namespace

struct PendingTakeCapture::WaitAwaiter {
    PendingTakeCapture* self;
    int id;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { self->m_armWaiters[id] = handle; }
    void await_resume() const noexcept {}
};

PendingTakeCapture& PendingTakeCapture::shared() {
    static auto* instance = new PendingTakeCapture(Clock::system());
    return *instance;
}

PendingTakeCapture::PendingTakeCapture(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

int PendingTakeCapture::beginArming(double expiryMs) {
    const int ticket = ++m_armingTicketSeq;
    m_armingTickets.insert(ticket);
    // Never cancelled: it does nothing once the ticket is gone.
    m_clock.schedule(millis(expiryMs), [self = QPointer<PendingTakeCapture>(this), ticket] {
        if (self && self->m_armingTickets.erase(ticket) && self->m_armingTickets.empty()) self->wakeArmWaiters();
    });
    return ticket;
}

void PendingTakeCapture::releaseArming(int ticket) {
    if (m_armingTickets.erase(ticket) && m_armingTickets.empty()) wakeArmWaiters();
}

QCoro::Task<void> PendingTakeCapture::arm(std::shared_ptr<EarlyStartCapture> capture,
                                          std::optional<platform::AudioDeviceId> deviceID, double expiryMs,
                                          std::optional<int> ticket, std::function<void()> onFirstPCM) {
    m_expiry.cancel();
    auto predecessor = std::exchange(m_pending, capture);
    m_pendingDevice = deviceID;
    if (ticket) m_armingTickets.erase(*ticket);
    wakeArmWaiters();
    m_expiry = m_clock.schedule(millis(expiryMs), [self = QPointer<PendingTakeCapture>(this), capture] {
        if (self) [[maybe_unused]] auto task = self->expire(capture);
    });
    if (predecessor) {
        qCInfo(lcPending) << "arm: replacing an unclaimed predecessor (discarded)";
        co_await predecessor->discardEarly();
    }
    co_await capture->startEarly(std::move(onFirstPCM));
}

QCoro::Task<std::shared_ptr<EarlyStartCapture>> PendingTakeCapture::claim(
    std::optional<platform::AudioDeviceId> resolvedDeviceID, std::function<void(const QString&)> onDecision) {
    auto decide = [&](const QString& decision) {
        if (onDecision) onDecision(decision);
    };
    if (!m_pending && !m_armingTickets.empty()) co_await waitForInFlightArm(claimArmWaitMs);
    if (!m_pending) {
        decide(decisionEmpty);
        co_return std::shared_ptr<EarlyStartCapture>();
    }
    auto capture = std::exchange(m_pending, nullptr);
    const auto armedDevice = std::exchange(m_pendingDevice, std::nullopt);
    m_expiry.cancel();
    m_expiry = {};
    if (!resolvedDeviceID || (armedDevice && *armedDevice == *resolvedDeviceID)) {
        qCInfo(lcPending) << "claim: take adopts the press-time capture";
        decide(decisionClaimed);
        co_return capture;
    }
    decide(decisionDeviceChanged);
    qCCritical(lcPending).noquote() << QStringLiteral("claim: device changed between press and adopt (armed=%1 "
                                                      "resolved=%2) — discarding, take cold-starts")
                                           .arg(optionalId(armedDevice), optionalId(resolvedDeviceID));
    co_await capture->discardEarly();
    co_return std::shared_ptr<EarlyStartCapture>();
}

QCoro::Task<void> PendingTakeCapture::waitForInFlightArm(double timeoutMs) {
    const int id = ++m_armWaiterSeq;
    auto timer = m_clock.schedule(millis(timeoutMs), [self = QPointer<PendingTakeCapture>(this), id] {
        if (self) self->resumeWaiter(id);
    });
    co_await WaitAwaiter{this, id};
    timer.cancel();
}

void PendingTakeCapture::resumeWaiter(int id) {
    auto it = m_armWaiters.find(id);
    if (it == m_armWaiters.end()) return;
    auto handle = it->second;
    m_armWaiters.erase(it);
    // Resumed from the event loop, never inside the call that woke it.
    QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void PendingTakeCapture::wakeArmWaiters() {
    auto waiters = std::exchange(m_armWaiters, {});
    for (auto& [id, handle] : waiters) {
        QMetaObject::invokeMethod(this, [handle = handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> PendingTakeCapture::expire(std::shared_ptr<EarlyStartCapture> capture) {
    if (!m_pending || m_pending != capture) co_return;
    m_pending = nullptr;
    m_pendingDevice.reset();
    qCInfo(lcPending) << "expiry: unclaimed press-time capture discarded";
    co_await capture->discardEarly();
}

} // namespace vesk
