#pragma once

#include "Platform/Pasteboard.h"
#include "VeskKit/Paste/PasteboardSnapshot.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk {

// Lets content of ours occupy the user's pasteboard for a moment, then puts
// the user's contents back exactly once, and only while the pasteboard still
// holds our write: anything copied since wins. Lock order: the session's
// lock, then the pasteboard access lock.
class ClipboardOwnershipSession {
public:
    explicit ClipboardOwnershipSession(platform::Pasteboard& pasteboard);
    ClipboardOwnershipSession(const ClipboardOwnershipSession&) = delete;
    ClipboardOwnershipSession& operator=(const ClipboardOwnershipSession&) = delete;

    // Right after our own write.
    void noteSyntheticWrite();
    // True when the user's contents were put back now.
    bool restoreNowIfSafe();

    const PasteboardSnapshot& userSnapshot() const { return m_userSnapshot; }

private:
    platform::Pasteboard& m_pasteboard;
    const PasteboardSnapshot m_userSnapshot;
    std::mutex m_lock;
    std::optional<std::int64_t> m_syntheticChangeCount;
    bool m_restored = false;
};

} // namespace vesk
