#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

struct PrePasteSnapshot;

// Where the caret sits in a field whose accessibility value and native
// document differ (a rendered editor over a source), observed together so
// that the planner can join text to the native source instead.
struct NativeCaretBoundaryObservation {
    QString fullAXValue{};
    TextRange physicalCaret{};
    QString nativeDocument{};
    TextRange nativeCaret{};
    std::optional<TextRange> axCaretForReadback{};

    bool operator==(const NativeCaretBoundaryObservation&) const = default;

    // Still describes `snapshot`: no real selection, the same caret and a
    // byte-identical value.
    bool matches(const PrePasteSnapshot& snapshot) const;
};

} // namespace vesk
