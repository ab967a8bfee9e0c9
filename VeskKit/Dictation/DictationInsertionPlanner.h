#pragma once

#include "VeskKit/Paste/PrePasteSnapshot.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <functional>
#include <optional>

namespace vesk {

// What is written around a text so that it joins its neighbours.
struct DictationInsertionPlan {
    QString semanticText{};
    QString leadingBoundaryText{};
    QString trailingBoundaryText{};

    QString insertionText() const { return leadingBoundaryText + semanticText + trailingBoundaryText; }
    bool operator==(const DictationInsertionPlan&) const = default;
};

// The value and range that the target's surface joins text against (an
// empty composer may render as placeholder text); both none when the
// surface keeps what it was given.
struct CaretBoundarySource {
    std::optional<QString> value;
    std::optional<TextRange> range;
    bool operator==(const CaretBoundarySource&) const = default;
};
// Resolves the surface of (bundle, signature) and asks it for the boundary
// source of (value, range, role). An empty function keeps value and range.
using CaretBoundarySourceResolver = std::function<CaretBoundarySource(
    const QString& bundleID, const HostFieldSignature& signature, const std::optional<QString>& value,
    const std::optional<TextRange>& range, const QString& role)>;

// Plans for an ordinary dictation, from the pre-paste snapshot of the field.
namespace DictationInsertionPlanner {
// A replaced selection gets no padding unless `padsSelection`.
DictationInsertionPlan insertionPlan(const QString& text, const std::optional<PrePasteSnapshot>& snapshot,
                                     bool padsSelection, const CaretBoundarySourceResolver& surface = {});
QString insertionText(const QString& text, const std::optional<PrePasteSnapshot>& snapshot,
                      const CaretBoundarySourceResolver& surface = {});
} // namespace DictationInsertionPlanner

// The boundary rules and their variants for replacements. Offsets are
// UTF-16 units; no cut falls inside a surrogate pair.
namespace PasteBoundaryPlanner {

// A space where two words would run together; none before a closer or
// after an opener.
DictationInsertionPlan plan(const QString& semanticText, const std::optional<QString>& fullValueBefore,
                            const std::optional<TextRange>& replacementRange, bool appendTrailingAtDocumentEnd);
// The line breaks the replaced span began or ended with, beyond those of
// the replacement.
DictationInsertionPlan lineSeparatorPlan(const QString& replacementText, const std::optional<QString>& fullValueBefore,
                                         const std::optional<TextRange>& replacementRange);
QString preservingSurroundingLineSeparators(const QString& replacementText,
                                            const std::optional<QString>& fullValueBefore,
                                            const std::optional<TextRange>& replacementRange);
DictationInsertionPlan replacementPlan(const QString& replacementText, const std::optional<QString>& fullValueBefore,
                                       const std::optional<TextRange>& replacementRange, bool preservesExactBytes,
                                       bool preservesSurroundingLineSeparators);
DictationInsertionPlan sourceBoundAuthoredEnvelope(const QString& replacementText,
                                                   const std::optional<QString>& fullValueBefore,
                                                   const std::optional<TextRange>& replacementRange,
                                                   const QString& leadingBoundaryText,
                                                   const QString& trailingBoundaryText);

struct InlineSpaceEnvelope {
    TextRange range;
    QString leading;
    QString trailing;
    bool operator==(const InlineSpaceEnvelope&) const = default;
};
// Widens a one-line selection over the spaces around it.
std::optional<InlineSpaceEnvelope> inlineSpaceEnvelope(const QString& fullValue, const TextRange& selectedRange);

std::optional<TextRange> freshSourceMarkdownTargetRange(const QString& canonicalSource,
                                                        const std::optional<QString>& frozenAXValue,
                                                        const std::optional<TextRange>& verifiedSelectionRange,
                                                        const QString& selectedText);

struct SourceMarkdownReplacement {
    QString canonicalSourceAfter;
    TextRange targetRangeAfter;
    bool operator==(const SourceMarkdownReplacement&) const = default;
};
// None when the target is absent or ambiguous.
std::optional<SourceMarkdownReplacement> sourceMarkdownReplacementPlan(
    const QString& canonicalSource, const QString& selectedText, const QString& editedText,
    const std::optional<TextRange>& preferredTargetRange, bool preservesSurroundingLineSeparators);

} // namespace PasteBoundaryPlanner

} // namespace vesk
