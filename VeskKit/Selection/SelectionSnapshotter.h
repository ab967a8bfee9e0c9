#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"

#include <QString>

#include <optional>

namespace vesk {

struct EOSFocusedEditableSnapshotCapture {
    std::optional<PrePasteSnapshot> snapshot;
    std::optional<QString> traceID;
};

// Reads the focused editable field of another application through
// accessibility. Blocking: call from a worker.
class SelectionSnapshotter {
public:
    struct CaptureOptions {
        std::optional<QString> traceID;
        std::optional<QString> excludingBundleID;
        bool includeSettableValueFields = true;
        bool preserveEmptyValue = false;
        bool activelyPrimeAccessibility = false;
        std::optional<QString> primeTargetBundleID;
        bool allowUnknownPaste = false;
    };

    // None when no editable field has the focus.
    static std::optional<EOSFocusedEditableSnapshotCapture> captureFocusedEditableSnapshotResult(
        platform::Accessibility& accessibility, platform::Workspace& workspace, const CaptureOptions& options);
};

} // namespace vesk
