#pragma once

#include "Platform/Accessibility.h"
#include "VeskKit/Selection/NativeSelectionReleaseWitness.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// A host field held by its accessibility element, with the witness that
// lets a native selection made in it be released.
struct NativeEditableFieldReference {
    platform::AXElement element{};
    platform::AXElement window{};
    QString appBundleID{};
    std::int32_t appPID = 0;
    std::int32_t elementPID = 0;
    std::optional<NativeSelectionReleaseWitness> selectionReleaseWitness{};

    bool operator==(const NativeEditableFieldReference&) const = default;
};

} // namespace vesk
