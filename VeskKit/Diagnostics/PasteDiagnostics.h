#pragma once

#include "VeskKit/Diagnostics/AppEvent.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vesk {

// Where paste, commit, placement and take code records its diagnostics:
// take events, forensic landing records and application events. It is
// switched off in this system: it reports itself disabled, has no log and
// discards every record, so the call sites stay without cost.
class PasteDiagnostics {
public:
    PasteDiagnostics() = delete;

    using Fields = std::map<QString, QString>;

    static bool isEnabled() { return false; }
    static bool isForensicsEnabled() { return false; }
    static std::optional<QString> logPath() { return std::nullopt; }

    static void record(const QString&, const std::optional<QString>&, const Fields&) {}
    static void recordForensic(const QString&, const std::optional<QString>&, const Fields&) {}
    static void recordAppEvent(const AppEvent&) {}
    static void flush() {}
};

// The rules applied before text is placed into another application or one
// is reactivated. Bundle identifiers compare by canonical equivalence.
class PasteFocusGuard {
public:
    PasteFocusGuard() = delete;

    // A known application in front that is neither the expected one nor
    // our own refuses the placement. An unknown one never does: the front
    // application cannot always be read, and refusing then would block
    // every placement.
    static bool rejectsPlacement(const QString& expectedBundleID, const std::optional<QString>& actualBundleID,
                                 const std::optional<QString>& veskBundleID);

    // Which running instance to activate: the requested one when it runs,
    // else the only one. Identifiers of 0 and below do not count.
    static std::optional<std::int32_t> existingProcessID(std::optional<std::int32_t> requestedPID,
                                                         const std::vector<std::int32_t>& runningPIDs);

    // Resuming a clarification needs the frozen target in front again.
    static bool requiresFrozenTargetReactivation(const QString& expectedBundleID,
                                                 const std::optional<QString>& actualBundleID,
                                                 bool resumesClarification);
};

} // namespace vesk
