#include "VeskKit/Dictation/DictationPasteTargetPlanner.h"

namespace vesk {

DictationPasteTargetDecision DictationPasteTargetPlanner::decision(
    bool orbEngaged, const std::optional<PrePasteSnapshot>& commitSnapshot,
    const std::optional<QString>& commitFallbackBundleID, bool focusedEditableExists,
    const std::optional<QString>& guardedTargetBundleID, const std::optional<QString>& replayOriginalAppBundleID) {
    if (orbEngaged) return {};
    DictationPasteTargetDecision first;
    if (commitSnapshot) {
        first = {commitSnapshot->fieldSignature.appBundleID, commitSnapshot, std::nullopt, false};
    } else if (focusedEditableExists && commitFallbackBundleID) {
        first = {commitFallbackBundleID, std::nullopt, std::nullopt, false};
    } else if (commitFallbackBundleID && guardedTargetBundleID && *commitFallbackBundleID == *guardedTargetBundleID) {
        first = {guardedTargetBundleID, std::nullopt, std::nullopt, true};
    } else {
        return {};
    }
    if (replayOriginalAppBundleID && first.targetBundleID && *replayOriginalAppBundleID != *first.targetBundleID) {
        return {std::nullopt, std::nullopt, DictationDeliveryOutcome::Reason::focusChanged, false};
    }
    return first;
}

} // namespace vesk
