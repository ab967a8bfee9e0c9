#pragma once

#include "VeskKit/Paste/PasteStructuralDocument.h"

#include <QString>

#include <vector>

// The least of the rich-text readers that the structural expectation needs:
// constrained Markdown (block prefixes, fences, inline marks), its inline-only
// form, and HTML blocks. Each gives delta operations with the block attribute
// names of the full readers ("list", "indent", "vesk-list-number",
// "blockquote", "code-block", "header") and marks formatted text with an
// inline attribute.
namespace vesk::structural {

std::vector<PasteStructuralDocument::DeltaOp> markdownOps(const QString& markdown);
std::vector<PasteStructuralDocument::DeltaOp> inlineMarkdownOps(const QString& markdown);
std::vector<PasteStructuralDocument::DeltaOp> htmlOps(const QString& html);

} // namespace vesk::structural
