#pragma once

#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk::HTMLToDelta {

// Flat paragraph HTML a Chromium editor copied, read as a Delta only when it
// holds nothing but paragraphs of inline runs and its text agrees with the
// copied plain text and the selection's accessibility text.
std::optional<QuillDelta> chromiumParagraphSelectionProjection(const QString& html, const QString& copiedPlainText,
                                                               const QString& selectedAXText);

// Whether the selection starts and ends at line boundaries of the field (or
// starts inside a paragraph whose fragment opens with a span).
bool chromiumParagraphFragmentHasOwnedBoundaries(const QString& html, const QString& selectedAXText,
                                                 const std::optional<QString>& fullAXValue,
                                                 const std::optional<TextRange>& selectedRange);

// The copied HTML with each paragraph's inner HTML swapped for that of the
// replacement's paragraph, the editor's own paragraph elements kept byte for
// byte; nothing for anything but plain paragraphs paired one to one.
std::optional<QString> chromiumParagraphPreservingReplacement(const QString& html, const QString& copiedPlainText,
                                                              const QString& selectedAXText,
                                                              const QString& replacementHTML,
                                                              const QString& replacementMarkdown);

// Each paragraph's terminal <br> wrapped in a span, so that the Claude
// composer keeps the hard break when the HTML is pasted.
std::optional<QString> claudePreservingTerminalHardBreaks(const QString& html, bool literalEmptyParagraphBreaks);

} // namespace vesk::HTMLToDelta
