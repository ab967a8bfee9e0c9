#include "VeskKit/Paste/ClipboardOwnershipSession.h"

#include "VeskKit/Paste/PasteboardAccess.h"

namespace vesk {

ClipboardOwnershipSession::ClipboardOwnershipSession(platform::Pasteboard& pasteboard)
    : m_pasteboard(pasteboard), m_userSnapshot(PasteboardSnapshot::capture(pasteboard)) {}

void ClipboardOwnershipSession::noteSyntheticWrite() {
    std::lock_guard session(m_lock);
    std::lock_guard access(PasteboardAccess::lock());
    m_syntheticChangeCount = m_pasteboard.changeCount();
    m_restored = false;
}

bool ClipboardOwnershipSession::restoreNowIfSafe() {
    std::lock_guard session(m_lock);
    if (m_restored) return false;
    std::lock_guard access(PasteboardAccess::lock());
    if (!m_syntheticChangeCount || m_pasteboard.changeCount() != *m_syntheticChangeCount) return false;
    if (!m_userSnapshot.restore(m_pasteboard)) return false;
    m_restored = true;
    return true;
}

} // namespace vesk
