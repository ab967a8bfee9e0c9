#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"
#include "VeskKit/Selection/NativeSelectionReleaseWitness.h"

#include <QString>

#include <optional>

namespace vesk {

// A verified selection in one plain paragraph of the Claude composer, mapped
// onto the canonical Markdown captured for it (escapes included).
namespace NativeLiteralCanonicalSelectionProjection {

std::optional<TextRange> targetRange(const QString& sourceHTML, const QString& copiedPlainText,
                                     const QString& frozenAXValue, const TextRange& verifiedSelectionRange,
                                     const QString& selectedText, const QString& capturedCanonicalMarkdown);

} // namespace NativeLiteralCanonicalSelectionProjection

// A physical selection in a native document (list markers, inline objects)
// related to the accessibility text.
namespace NativePlainSelectionBoundaryProjection {

bool nativeDocumentPreservesPhysicalSelection(const QString& document, const QString& fullAXValue,
                                              const TextRange& physicalRange);
// The selected text when it is exactly one whole plain Claude paragraph.
std::optional<QString> claudeParagraphLiteral(const QString& copiedPlainText, const QString& sourceHTML,
                                              const QString& fullAXValue, const TextRange& physicalRange,
                                              const QString& selectedAXText);
std::optional<TextRange> contentRangeForPhysicalSelection(const std::optional<NativeSelectionReleaseWitness>& witness,
                                                          const QString& fullAXValue, const TextRange& physicalRange,
                                                          const QString& selectedLiteral);

} // namespace NativePlainSelectionBoundaryProjection

} // namespace vesk
