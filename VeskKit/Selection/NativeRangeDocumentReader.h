#pragma once

// Some hosts report a compact "AXValue" that lacks spaces of the visible
// document while range reads show the whole document. This reader finds the
// true end of such a document by probing ranges from 0, checks that the two
// texts differ only by omitted interior spaces, and maps a selection
// reported against the compact text onto the complete one.

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class NativeRangeDocumentReader {
public:
    NativeRangeDocumentReader() = delete;

    // The outcome of reading the range (0, n).
    struct Read {
        enum class Kind { text, noValue, failure };
        Kind kind = Kind::failure;
        QString text;
        static Read ofText(QString text) { return {Kind::text, std::move(text)}; }
        static Read noValue() { return {Kind::noValue, {}}; }
        static Read failure() { return {}; }
    };
    using ReadFunction = std::function<Read(const TextRange&)>;

    // A complete document may grow at most this many units past the reported length.
    static constexpr qsizetype growthWindow = 1024;
    static constexpr qsizetype maximumBudget = 40000;

    static std::optional<QString> completeText(qsizetype reportedLength, qsizetype maximumLength,
                                               const ReadFunction& read);
    // Ascending offsets into `complete` of the interior spaces `compact` lacks.
    static std::optional<std::vector<qsizetype>> omittedSpaceOffsets(QStringView compact, QStringView complete);

    struct ReconciledSelection {
        QString text;
        TextRange range;
        bool operator==(const ReconciledSelection&) const = default;
    };
    static std::optional<ReconciledSelection> reconciledSelection(QStringView compact, QStringView complete,
                                                                  const TextRange& reportedRange,
                                                                  QStringView selectedText);
};

} // namespace vesk
