#include "VeskKit/Selection/NativeSelectionReleaseWitness.h"

namespace vesk {

namespace {

using Witness = NativeSelectionReleaseWitness;

constexpr detail::RawTable<Witness::CoordinateSource, 2> kSources{{
    {Witness::CoordinateSource::nativeMarker, "nativeMarker"},
    {Witness::CoordinateSource::numericAX, "numericAX"},
}};

// The platform's string equality: canonically equivalent texts are equal.
bool same(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool same(const std::optional<QString>& a, const QString& b) {
    return a && same(*a, b);
}

bool bounded(const QString& text) {
    return text.size() <= Witness::maxUnits;
}

// Checked before any substring is taken.
bool within(TextRange range, const QString& text) {
    return range.location >= 0 && range.length >= 0 && range.location <= text.size() &&
           text.size() - range.location >= range.length;
}

bool selectionWithin(TextRange range, const QString& text) {
    return range.isSelection() && within(range, text);
}

QString slice(const QString& text, TextRange range) {
    return text.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

bool holdsAt(const QString& document, TextRange range, const QString& expected) {
    return bounded(document) && within(range, document) && same(slice(document, range), expected);
}

bool sameCurrent(const Witness& witness, const std::optional<TextRange>& currentNativeRange,
                 const std::optional<QString>& currentMarkerText) {
    return currentNativeRange && *currentNativeRange == witness.nativeRange &&
           same(currentMarkerText, witness.selectedMarkerText);
}

} // namespace

std::optional<Witness> Witness::make(const std::optional<QString>& fullValue,
                                     const std::optional<TextRange>& nativeRange,
                                     const std::optional<QString>& selectedMarkerText,
                                     const std::optional<QString>& reobservedValue,
                                     const std::optional<TextRange>& reobservedRange,
                                     CoordinateSource coordinateSource, const std::optional<QString>& numericDocument,
                                     const std::optional<QString>& nativeDocument) {
    if (!fullValue || !bounded(*fullValue)) return std::nullopt;
    if (!same(reobservedValue, *fullValue)) return std::nullopt;
    if (!nativeRange || !nativeRange->isSelection() || nativeRange->location > maxUnits ||
        maxUnits - nativeRange->location < nativeRange->length)
        return std::nullopt;
    if (!reobservedRange || *reobservedRange != *nativeRange) return std::nullopt;
    if (!selectedMarkerText || selectedMarkerText->isEmpty() || !bounded(*selectedMarkerText)) return std::nullopt;

    std::optional<QString> candidate;
    if (coordinateSource == CoordinateSource::numericAX) {
        if (!same(numericDocument, *fullValue)) return std::nullopt;
        if (!holdsAt(*fullValue, *nativeRange, *selectedMarkerText)) return std::nullopt;
        candidate = numericDocument;
    } else {
        candidate = nativeDocument;
    }

    Witness witness{*fullValue, *nativeRange, *selectedMarkerText, coordinateSource, std::nullopt};
    if (candidate && holdsAt(*candidate, *nativeRange, *selectedMarkerText)) witness.coordinateDocument = candidate;
    return witness;
}

std::optional<TextRange> Witness::physicalRangeForRelease(const QString& expectedValue,
                                                          const std::optional<TextRange>& currentNativeRange,
                                                          const std::optional<QString>& currentMarkerText) const {
    if (!same(expectedValue, fullValue) || !sameCurrent(*this, currentNativeRange, currentMarkerText))
        return std::nullopt;
    return currentNativeRange;
}

std::optional<TextRange> Witness::rangeForRelease(const QString& expectedValue, TextRange expectedLogicalRange,
                                                  const std::optional<TextRange>& currentNativeRange,
                                                  const std::optional<QString>& currentMarkerText) const {
    if (!same(expectedValue, fullValue) || !selectionWithin(expectedLogicalRange, expectedValue)) return std::nullopt;
    if (!same(slice(expectedValue, expectedLogicalRange), selectedMarkerText)) return std::nullopt;
    if (!sameCurrent(*this, currentNativeRange, currentMarkerText)) return std::nullopt;
    return currentNativeRange;
}

std::optional<TextRange> Witness::uniquelyRelocatedNativeRange(const QString& expectedValue,
                                                               const QString& currentValue,
                                                               const std::optional<QString>& currentDocument,
                                                               const std::optional<TextRange>& currentNativeRange,
                                                               const std::optional<QString>& currentMarkerText) const {
    if (!same(expectedValue, fullValue) || same(currentValue, fullValue)) return std::nullopt;
    if (!bounded(currentValue) || !coordinateDocument || !currentDocument || !bounded(*currentDocument) ||
        !currentNativeRange || !same(currentMarkerText, selectedMarkerText))
        return std::nullopt;
    if (coordinateSource == CoordinateSource::numericAX) {
        if (!same(*currentDocument, currentValue) || currentMarkerText->isEmpty() ||
            !selectionWithin(*currentNativeRange, currentValue) ||
            !same(slice(currentValue, *currentNativeRange), *currentMarkerText))
            return std::nullopt;
    }
    if (uniqueRange(*coordinateDocument) != std::optional<TextRange>(nativeRange)) return std::nullopt;
    if (uniqueRange(*currentDocument) != currentNativeRange) return std::nullopt;
    return currentNativeRange;
}

std::optional<TextRange> Witness::uniqueRange(const QString& document) const {
    const qsizetype first = document.indexOf(selectedMarkerText, 0, Qt::CaseSensitive);
    if (selectedMarkerText.isEmpty() || first < 0) return std::nullopt;
    if (document.indexOf(selectedMarkerText, first + 1, Qt::CaseSensitive) >= 0) return std::nullopt;
    return TextRange{first, selectedMarkerText.size()};
}

bool Witness::numericAXSelectionMatches(const QString& fullValue, const std::optional<QString>& numericDocument,
                                        const std::optional<TextRange>& range,
                                        const std::optional<QString>& selectedText) {
    return bounded(fullValue) && same(numericDocument, fullValue) && range && selectionWithin(*range, fullValue) &&
           selectedText && !selectedText->isEmpty() && same(slice(fullValue, *range), *selectedText);
}

QString rawValue(Witness::CoordinateSource source) {
    return detail::rawOf(kSources, source);
}

template <>
std::optional<Witness::CoordinateSource> fromRaw<Witness::CoordinateSource>(QStringView raw) {
    return detail::parseRaw(kSources, raw);
}

} // namespace vesk
