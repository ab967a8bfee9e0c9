#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <QString>

namespace vesk {

// Projections of host field contents to canonical Markdown and their
// comparison with what hosts show.
namespace CanonicalMarkdownProjector {

// MARK: Document normal form

// Lists indented by nesting depth, "-" bullets and "." delimiters, NFC, one
// final line break dropped.
QString normalizedCanonicalDocument(const QString& markdown);
// List rows re-indented by depth; blank rows inside lists removed.
QString normalizedSemanticListLayout(const QString& markdown);
// Empty rows removed (rows of spaces kept), NFC.
QString collapsedParagraphBoundaries(const QString& text);
bool equivalentDocuments(const QString& a, const QString& b);

// MARK: Visible text

inline const QString kSlackBundleID = QStringLiteral("com.tinyspeck.slackmacgap");
inline const QString kClaudeBundleID = QStringLiteral("com.anthropic.claudefordesktop");

// Whether a field that shows `visibleText` shows this document: whole-text
// forms first, then row by row (kind, number and text; markers as the host
// draws them).
bool deltaMatchesVisibleText(const QuillDelta& delta, const QString& visibleText, const QString& bundleID,
                             bool claudeCanonicalSource);
bool plainTextMatchesVisibleText(const QString& plainText, const QString& visibleText, const QString& bundleID);

} // namespace CanonicalMarkdownProjector

} // namespace vesk
