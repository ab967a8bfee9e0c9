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
    // As `languageHint`; an untitled buffer ("untitled-3") whose source has
    // two or more Markdown-looking lines gives "markdown".
    static std::optional<QString> inferredLanguageHint(const std::vector<std::optional<QString>>& hints,
                                                       const std::optional<QString>& literalSource);

    // The source in one fenced block, the fence one longer than the longest
    // backtick run of the source (three at least); no final line break.
    static QString canonicalMarkdown(const QString& literalSource, const std::optional<QString>& language);
    // The source of one fenced block in the shape `canonicalMarkdown` writes
    // (one final line break tolerated); nothing for any other text.
    static std::optional<QString> literalSource(const QString& markdown);

    static qsizetype longestBacktickRun(const QString& text);
};

} // namespace vesk
