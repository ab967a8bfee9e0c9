#pragma once

#include "VeskKit/Paste/NativeCaretBoundaryObservation.h"
#include "VeskKit/Paste/NativeEditableFieldReference.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// The target field as it stood just before a paste: its identity, its
// accessibility element and window identities, and its value, selection
// and caret.
struct PrePasteSnapshot {
    HostFieldSignature fieldSignature{};
    std::optional<std::uint64_t> elementIdentity{};
    std::optional<std::uint64_t> windowIdentity{};
    std::optional<QString> fullValueBefore{};
    std::optional<TextRange> selectedRangeBefore{};
    std::optional<QString> selectedTextBefore{};
    std::optional<TextRange> caretRangeBefore{};
    std::optional<NativeCaretBoundaryObservation> nativeCaretBoundary{};
    std::optional<NativeEditableFieldReference> nativeFieldReference{};
    // The surface the capture recognised, when it did.
    std::optional<EditableSurfaceKind> surfaceKind{};

    bool operator==(const PrePasteSnapshot&) const = default;
};

} // namespace vesk
