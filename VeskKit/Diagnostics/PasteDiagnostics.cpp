#include "VeskKit/Diagnostics/PasteDiagnostics.h"

#include "VeskKit/Core/Text.h"

#include <set>

namespace vesk {

bool PasteFocusGuard::rejectsPlacement(const QString& expectedBundleID, const std::optional<QString>& actualBundleID,
                                       const std::optional<QString>& veskBundleID) {
    if (!actualBundleID) return false;
    if (canonicallyEquivalent(*actualBundleID, expectedBundleID)) return false;
    if (veskBundleID && canonicallyEquivalent(*actualBundleID, *veskBundleID)) return false;
    return true;
}

std::optional<std::int32_t> PasteFocusGuard::existingProcessID(std::optional<std::int32_t> requestedPID,
                                                               const std::vector<std::int32_t>& runningPIDs) {
    std::set<std::int32_t> running;
    for (const auto pid : runningPIDs)
        if (pid > 0) running.insert(pid);
    if (requestedPID) return running.contains(*requestedPID) ? requestedPID : std::nullopt;
    if (running.size() == 1) return *running.begin();
    return std::nullopt;
}

bool PasteFocusGuard::requiresFrozenTargetReactivation(const QString& expectedBundleID,
                                                       const std::optional<QString>& actualBundleID,
                                                       bool resumesClarification) {
    if (!resumesClarification) return false;
    return !actualBundleID || !canonicallyEquivalent(*actualBundleID, expectedBundleID);
}

} // namespace vesk
