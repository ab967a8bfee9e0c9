#pragma once

#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"

#include <QString>

#include <optional>

namespace vesk {

// Into which application a committed dictation goes, with what evidence;
// no target means no host paste and the text stays in the orb.
struct DictationPasteTargetDecision {
    std::optional<QString> targetBundleID{};
    std::optional<PrePasteSnapshot> prePasteSnapshot{};
    std::optional<DictationDeliveryOutcome::Reason> blockedReason{};
    // A guarded blind paste without a field snapshot.
    bool usesGuardedCommandV = false;

    bool shouldAttemptHostPaste() const { return targetBundleID.has_value(); }
    bool operator==(const DictationPasteTargetDecision&) const = default;
};

namespace DictationPasteTargetPlanner {
// Pure. A replayed take whose original application is no longer the one
// that would receive the text is refused with `focusChanged`.
DictationPasteTargetDecision decision(bool orbEngaged, const std::optional<PrePasteSnapshot>& commitSnapshot,
                                      const std::optional<QString>& commitFallbackBundleID,
                                      bool focusedEditableExists,
                                      const std::optional<QString>& guardedTargetBundleID,
                                      const std::optional<QString>& replayOriginalAppBundleID);
} // namespace DictationPasteTargetPlanner

} // namespace vesk
