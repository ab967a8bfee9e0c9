#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// How a native selection can be released again: the field's value and the
// selected range as the native text markers gave them.
struct NativeSelectionReleaseWitness {
    // Only marker coordinates let a range beyond the numeric value be trusted.
    enum class CoordinateSource { nativeMarker, numericAX };

    QString fullValue{};
    TextRange nativeRange{};
    QString selectedMarkerText{};
    CoordinateSource coordinateSource = CoordinateSource::numericAX;
    std::optional<QString> coordinateDocument{};

    bool operator==(const NativeSelectionReleaseWitness&) const = default;
};

} // namespace vesk
