#include "VeskKit/Audio/RealtimeQueue.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vesk {

Doorbell::Doorbell(std::function<void()> onRing, QObject* parent) : QObject(parent), m_onRing(std::move(onRing)) {
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Doorbell::activated);
}

Doorbell::~Doorbell() {
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
}

void Doorbell::ring() noexcept {
    if (m_pending.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    [[maybe_unused]] const auto written = ::write(m_fd, &one, sizeof one);
}

void Doorbell::activated() {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(m_fd, &value, sizeof value);
    // Cleared before draining: a ring during the drain schedules another pass.
    m_pending.store(false, std::memory_order_release);
    if (m_onRing) m_onRing();
}

} // namespace vesk
