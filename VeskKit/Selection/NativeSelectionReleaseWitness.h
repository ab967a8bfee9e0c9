#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// Proof of the exact native range behind a captured host selection, so that
// it is released (collapsed or set again) only where the host still shows it.
struct NativeSelectionReleaseWitness {
    // Only marker coordinates let a range beyond the numeric value be trusted.
    enum class CoordinateSource { nativeMarker, numericAX };

    // Values, marker texts, documents and range ends are bounded to this many
    // UTF-16 units; larger fields never get a witness.
    static constexpr std::int64_t maxUnits = 40000;

    QString fullValue{};
    TextRange nativeRange{};
    QString selectedMarkerText{};
    CoordinateSource coordinateSource = CoordinateSource::numericAX;
    // Present only when proven to hold `selectedMarkerText` at `nativeRange`.
    std::optional<QString> coordinateDocument{};

    bool operator==(const NativeSelectionReleaseWitness&) const = default;

    // A witness from an observation and its immediate re-observation; none
    // when they differ or any bound or proof fails.
    static std::optional<NativeSelectionReleaseWitness>
    make(const std::optional<QString>& fullValue, const std::optional<TextRange>& nativeRange,
         const std::optional<QString>& selectedMarkerText, const std::optional<QString>& reobservedValue,
         const std::optional<TextRange>& reobservedRange, CoordinateSource coordinateSource,
         const std::optional<QString>& numericDocument, const std::optional<QString>& nativeDocument);

    // The range to release when nothing has moved since the capture.
    std::optional<TextRange> physicalRangeForRelease(const QString& expectedValue,
                                                     const std::optional<TextRange>& currentNativeRange,
                                                     const std::optional<QString>& currentMarkerText) const;
    // As above, for a selection the caller knows by its logical range of
    // `expectedValue`.
    std::optional<TextRange> rangeForRelease(const QString& expectedValue, TextRange expectedLogicalRange,
                                             const std::optional<TextRange>& currentNativeRange,
                                             const std::optional<QString>& currentMarkerText) const;
    // The range to release after the field's value changed: only when the
    // marker text occurs exactly once, before and now.
    std::optional<TextRange> uniquelyRelocatedNativeRange(const QString& expectedValue, const QString& currentValue,
                                                          const std::optional<QString>& currentDocument,
                                                          const std::optional<TextRange>& currentNativeRange,
                                                          const std::optional<QString>& currentMarkerText) const;
    // The one literal occurrence of `selectedMarkerText` in `document`; none
    // when absent or repeated (overlapping repeats included).
    std::optional<TextRange> uniqueRange(const QString& document) const;

    // Whether a selection read in numeric accessibility coordinates is proven
    // by the value itself.
    static bool numericAXSelectionMatches(const QString& fullValue, const std::optional<QString>& numericDocument,
                                          const std::optional<TextRange>& range,
                                          const std::optional<QString>& selectedText);
};

QString rawValue(NativeSelectionReleaseWitness::CoordinateSource source);
template <>
std::optional<NativeSelectionReleaseWitness::CoordinateSource>
fromRaw<NativeSelectionReleaseWitness::CoordinateSource>(QStringView raw);

} // namespace vesk
