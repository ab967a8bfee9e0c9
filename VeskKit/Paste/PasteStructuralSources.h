#pragma once

#include "VeskKit/Paste/PasteStructuralDocument.h"

#include <QString>

#include <vector>

// The least of the constrained Markdown reader that the structural
// expectation needs (block prefixes, fences, inline marks) and its
// inline-only form, linear on any input. Each gives delta operations with the
// block attribute names of the full reader ("list", "indent",
// "vesk-list-number", "blockquote", "code-block", "header") and marks
// formatted text with an inline attribute. HTML goes through HTMLToDelta.
namespace vesk::structural {

std::vector<PasteStructuralDocument::DeltaOp> markdownOps(const QString& markdown);
std::vector<PasteStructuralDocument::DeltaOp> inlineMarkdownOps(const QString& markdown);

} // namespace vesk::structural
