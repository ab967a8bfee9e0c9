#include "Platform/Sim/SimNetworkPath.h"

namespace vesk::platform {

SimNetworkPath::SimNetworkPath(NetworkPathSnapshot initial) : m_current(std::move(initial)) {}

void SimNetworkPath::start(Handler handler) {
    std::lock_guard lock(m_mutex);
    ++m_startCount;
    if (m_cancelled) return; // a cancelled monitor stays silent, as the platform's does
    m_handler = std::move(handler);
    if (m_handler) m_handler(m_current);
}

void SimNetworkPath::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_handler = nullptr;
}

void SimNetworkPath::push(NetworkPathSnapshot snapshot) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(snapshot);
    if (m_handler) {
        // A handler that pushes or cancels from inside still works: keep our own copy alive.
        auto handler = m_handler;
        const auto reported = m_current;
        handler(reported);
    }
}

NetworkPathSnapshot SimNetworkPath::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

int SimNetworkPath::startCount() const {
    std::lock_guard lock(m_mutex);
    return m_startCount;
}

bool SimNetworkPath::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

} // namespace vesk::platform
