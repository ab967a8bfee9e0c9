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

} // namespace vesk
