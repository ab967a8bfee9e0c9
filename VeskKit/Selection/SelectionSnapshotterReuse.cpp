#include "VeskKit/Selection/SelectionSnapshotter.h"

namespace vesk {

EOSSnapshotReuseDecision SelectionSnapshotter::eosSnapshotReuseDecision(const EOSSnapshotReuseFacts& facts,
                                                                        double maxAgeSeconds) {
    const bool sameTake = facts.takeID && facts.cachedTraceID == facts.takeID;
    const bool sameTarget = facts.targetAppBundleID && facts.capturedAppBundleID == facts.targetAppBundleID;
    const bool notOwnApp = !facts.ownBundleID || facts.ownBundleID != facts.targetAppBundleID;
    // A NaN age compares false and so never counts as young.
    const bool young = facts.ageSeconds < maxAgeSeconds;
    return sameTake && sameTarget && notOwnApp && facts.hasSnapshot && young && facts.focusedEditableExists
               ? EOSSnapshotReuseDecision::reuse
               : EOSSnapshotReuseDecision::freshProbe;
}

} // namespace vesk
