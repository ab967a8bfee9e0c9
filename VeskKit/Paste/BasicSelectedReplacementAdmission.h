#pragma once

#include <QString>

#include <optional>

namespace vesk::BasicSelectedReplacementAdmission {

// The text as plain prose when it is: Markdown-free after normalizing line
// ends, not empty and at most 40000 UTF-16 units; else nothing.
std::optional<QString> basicPlainText(const QString& text);

} // namespace vesk::BasicSelectedReplacementAdmission
