#pragma once

// THE LEAST of the surface-profile helpers that the Markdown and span code
// needs, until the surface profiles land; replace these with the real ones.

#include <QString>

#include <optional>

namespace vesk {

namespace BasicSelectedReplacementAdmission {

// The plain text of constrained Markdown made only of plain paragraphs (or
// empty rows) without inline formatting; nothing for an empty text, one over
// 40000 UTF-16 units, or any other structure.
std::optional<QString> basicPlainText(const QString& text);

} // namespace BasicSelectedReplacementAdmission

// What SlackTextyAXListDialect will answer once completed there.
namespace SlackTextyAXListDialectLeast {

// Every list marker glyph of the composer's accessibility text becomes "\n".
QString replacingMarkersWithLineBreaks(const QString& text);

struct RenderedOrderedRow {
    int level = 0;
    QString ordinal;
    QString body;
};
// "1." (level 0), "a." (level 1) or "iv." (level 2) rows, ")" as well.
std::optional<RenderedOrderedRow> renderedOrderedRow(const QString& row);

} // namespace SlackTextyAXListDialectLeast

} // namespace vesk
