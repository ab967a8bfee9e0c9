#include "VeskKit/ScreenContext/TextBoxObservationCapacity.h"

#include "VeskKit/Core/Async.h"

#include <QtGlobal>

namespace vesk {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(100);

} // namespace

TextBoxObservationCapacityGate::TextBoxObservationCapacityGate(int limit)
    : m_limit(limit), m_queue(std::make_unique<SerialExecutor>(QStringLiteral("dev.tarnel.vesk.textbox-capacity"))) {
    if (limit < 1) qFatal("TextBoxObservationCapacityGate: limit must be at least 1");
}

TextBoxObservationCapacityGate::~TextBoxObservationCapacityGate() = default;

bool TextBoxObservationCapacityGate::tryTake() {
    std::lock_guard guard(m_mutex);
    if (m_activeCount >= m_limit) return false;
    ++m_activeCount;
    return true;
}

void TextBoxObservationCapacityGate::acquireBlocking(const std::function<bool()>& onCapacity) {
    if (tryTake()) return;
    bool asked = false;
    for (;;) {
        if (!asked) asked = onCapacity();
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait_for(lock, kWaitSlice, [this] { return m_activeCount < m_limit; });
        }
        if (tryTake()) return;
    }
}

QCoro::Task<void> TextBoxObservationCapacityGate::acquire(std::function<bool()> onCapacity) {
    auto wait = [this, onCapacity = std::move(onCapacity)] { acquireBlocking(onCapacity); };
    co_await m_queue->run(std::move(wait));
}

void TextBoxObservationCapacityGate::release() {
    {
        std::lock_guard guard(m_mutex);
        m_activeCount = std::max(m_activeCount - 1, 0);
    }
    m_condition.notify_one();
}

int TextBoxObservationCapacityGate::activeCount() const {
    std::lock_guard guard(m_mutex);
    return m_activeCount;
}

std::optional<QUuid> TextBoxObservationCapacity::oldestTokenToFinalize(
    const std::vector<TextBoxObservationCapacityEntry>& existing, bool capacityReached) {
    if (!capacityReached) return std::nullopt;
    const TextBoxObservationCapacityEntry* oldest = nullptr;
    for (const auto& entry : existing) {
        if (entry.alreadyTerminal) continue;
        if (!oldest || entry.startedAtUptime < oldest->startedAtUptime) oldest = &entry;
    }
    if (!oldest) return std::nullopt;
    return oldest->token;
}

} // namespace vesk
