#include "App/Environment/ClipboardHistoryStore.h"

namespace vesk::app {

void ClipboardHistoryStore::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    if (!enabled) stop();
    emit isEnabledChanged();
}

void ClipboardHistoryStore::start() {
    if (m_enabled) m_started = true;
}

void ClipboardHistoryStore::rearmAfterAccountBoundary() {
    if (m_enabled) m_started = true;
}

} // namespace vesk::app
