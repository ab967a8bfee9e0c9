#include "Platform/Sim/SimURLSchemeEvents.h"

namespace vesk::platform {

void SimURLSchemeEvents::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

bool SimURLSchemeEvents::open(const QUrl& url) {
    if (!m_handler) return false;
    // A copy, so a handler that replaces itself finishes safely.
    const Handler handler = m_handler;
    handler(url);
    return true;
}

} // namespace vesk::platform
