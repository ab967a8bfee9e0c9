#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

// Code documents as canonical Markdown: the literal source in one fenced
// block, with the language named by the document.
class CodeDocumentMarkdownCodec {
public:
    CodeDocumentMarkdownCodec() = delete;

    // The language of the first token, across the hints in order, whose file
    // extension is a known one ("main.py — project" gives "python").
    static std::optional<QString> languageHint(const std::vector<std::optional<QString>>& hints);
};

} // namespace vesk
