#pragma once

#include <QString>

#include <optional>

namespace vesk {

// What a commit knows when it decides whether the end-of-speech snapshot
// may stand for its target.
struct EOSSnapshotReuseFacts {
    std::optional<QString> takeID;
    std::optional<QString> targetAppBundleID;
    std::optional<QString> ownBundleID;
    bool hasSnapshot = false;
    std::optional<QString> cachedTraceID;
    std::optional<QString> capturedAppBundleID;
    double ageSeconds = 0;
    bool focusedEditableExists = false;

    bool operator==(const EOSSnapshotReuseFacts&) const = default;
};

enum class EOSSnapshotReuseDecision { reuse, freshProbe };

} // namespace vesk
