#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk {

// One line of a Delta: its text ops without the ending "\n", and the
// attributes of the "\n" op that ended it (empty when it did not end).
struct DeltaLine {
    std::vector<QuillOp> ops;
    QuillAttributes blockAttributes;
    bool terminated = false;

    bool operator==(const DeltaLine&) const = default;

    static std::vector<DeltaLine> lines(const QuillDelta& delta);
};

// The system's own Markdown dialect and its Delta form. Positions inside
// the dialect count characters (extended grapheme clusters).
//
// Block attributes sit on the "\n" op ending a line: "header", "blockquote",
// "indent", "list", "vesk-list-marker", "vesk-list-number",
// "vesk-list-delimiter", "vesk-list-source-column", "vesk-task",
// "vesk-task-checked", "vesk-list-continuation", "code-block",
// "code-language", "vesk-code-fence-length". Inline attributes sit on text
// ops: "bold", "italic", "strike", "code" (true) and "link" (the URL).
namespace ConstrainedMarkdown {

// MARK: Document

// Never fails; unrecognised syntax stays literal text.
QuillDelta parse(const QString& markdown);
// Inline syntax only; every line is a plain paragraph line.
QuillDelta parseInlineContent(const QString& text);
// The normalised dialect text of a Delta (one marker per construct, list
// numbers filled in, fences as long as the content needs).
QString render(const QuillDelta& delta);

// A Delta read back from the Claude composer with the marks standing in its
// text turned into formatting; code-block lines stay literal.
QuillDelta interpretingClaudeComposerInlineSource(const QuillDelta& delta);

// MARK: Inline

// The ops of one line; plain text gets `inherited`, constructs add theirs.
std::vector<QuillOp> parseInline(const QString& line, const QuillAttributes& inherited = {});
// Empty inserts are dropped, "\n" ops stand alone, equal attributes merge.
void appendMerged(std::vector<QuillOp>& ops, QuillOp op);
// `base` with every entry of `overrides` written over it.
QuillAttributes merging(QuillAttributes base, const QuillAttributes& overrides);
// Backslash escapes removed; a trailing backslash is kept.
QString unescape(const QString& text);

struct Flanking {
    bool left = false;
    bool right = false;
    bool beforePunctuation = false;
    bool afterPunctuation = false;
};
bool hasMarker(const QString& marker, const QStringList& chars, qsizetype index);
std::optional<qsizetype> findMarker(const QString& marker, const QStringList& chars, qsizetype start);
std::optional<qsizetype> findEmphasisMarker(const QString& marker, const QStringList& chars,
                                            qsizetype start);
Flanking emphasisFlanking(qsizetype width, const QStringList& chars, qsizetype at);
std::optional<qsizetype> findLinkLabelClose(const QStringList& chars, qsizetype start);
std::optional<qsizetype> findURLClose(const QStringList& chars, qsizetype start);
std::optional<qsizetype> bareURLEnd(const QStringList& chars, qsizetype start);

// MARK: Line helpers shared by the parser and the renderer

struct SplitLine {
    QString text;
    bool terminated = false;
};
// CRLF and CR become LF; a final LF ends the last line rather than opening one.
std::vector<SplitLine> splitLines(const QString& text);

struct BlockPrefix {
    QString text;
    QuillAttributes attributes;
};
BlockPrefix parseBlockPrefix(const QString& line);

struct OrderedListPrefix {
    qsizetype length = 0;  // characters, number and delimiter and space
    std::int64_t number = 0;
    QString delimiter;
};
std::optional<OrderedListPrefix> orderedListPrefix(const QString& text);

struct OpeningFence {
    QString marker;
    std::optional<QString> language;
};
std::optional<OpeningFence> openingFence(const QString& line);

// The renderer's own pieces.
QString renderInline(const QuillOp& op);
QString escapeLineStart(const QString& line);
std::optional<QString> escapeOrderedListStart(const QString& line);
qsizetype longestRun(QChar character, const QString& text);

} // namespace ConstrainedMarkdown

} // namespace vesk
