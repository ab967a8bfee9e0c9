#pragma once

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/RawValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

struct QuillDelta;

struct PasteIntegrityAdapter;

enum class PasteStructuralBlockKind { paragraph, bullet, ordered, blockquote, codeBlock, heading };

QString rawValue(PasteStructuralBlockKind kind);
template <>
std::optional<PasteStructuralBlockKind> fromRaw<PasteStructuralBlockKind>(QStringView raw);

// One line a paste must produce in the host.
struct PasteStructuralBlock {
    PasteStructuralBlockKind kind = PasteStructuralBlockKind::paragraph;
    // List depth; never negative when built here.
    std::int64_t indent = 0;
    // Without list marker and line break; not trimmed.
    QString text;
    // The number an ordered item must show, when the source fixes it.
    std::optional<std::int64_t> ordinal;

    PasteStructuralBlock() = default;
    PasteStructuralBlock(PasteStructuralBlockKind kind, std::int64_t indent, QString text,
                         std::optional<std::int64_t> ordinal);

    bool operator==(const PasteStructuralBlock&) const = default;

    nlohmann::json toJson() const;
    // Throws JsonDecodeError; the indent is kept as decoded.
    static PasteStructuralBlock fromJson(const nlohmann::json& json);
};

// Whether a read-back shows the expected document.
enum class PasteStructuralReadbackMatch {
    matched,
    // Every text matches, but some expected structure or formatting cannot
    // be seen in plain text.
    unobservable,
    mismatched,
};

// The block structure a paste must produce, derived from the content that is
// put on the pasteboard and compared with what the host reads back.
struct PasteStructuralDocument {
    // A delta attribute value: text, integer or Boolean.
    using DeltaAttributeValue = std::variant<QString, std::int64_t, bool>;
    // One insert operation of a rich-text delta; a line's block attributes
    // sit on the operation that holds its line feed.
    struct DeltaOp {
        QString insert;
        std::map<QString, DeltaAttributeValue> attributes;
    };

    std::vector<PasteStructuralBlock> blocks;
    // Some text carries inline formatting a plain read-back cannot show.
    bool hasInlineFormatting = false;

    bool operator==(const PasteStructuralDocument&) const = default;

    // Absent when the delta yields no block.
    static std::optional<PasteStructuralDocument> from(const std::vector<DeltaOp>& delta);
    static std::optional<PasteStructuralDocument> from(const QuillDelta& delta);
    // The "slack/texty" flavour: delta JSON.
    static std::optional<PasteStructuralDocument> slackTexty(const QString& json);
    static std::optional<PasteStructuralDocument> canonicalMarkdown(const QString& markdown);

    PasteStructuralReadbackMatch readbackMatch(const QString& readback, const PasteIntegrityAdapter& adapter) const;

    nlohmann::json toJson() const;
    // Throws JsonDecodeError on a missing or mistyped required key.
    static PasteStructuralDocument fromJson(const nlohmann::json& json);

private:
    PasteStructuralReadbackMatch slackTextyReadbackMatch(const QString& readback,
                                                         bool allowsCollapsedParagraphSeparators) const;
    PasteStructuralReadbackMatch richAXReadbackMatch(const QString& readback,
                                                     const PasteIntegrityAdapter& adapter) const;
    PasteStructuralReadbackMatch slackTextyBlocksReadbackMatch(const std::vector<PasteStructuralBlock>& blocks,
                                                               const QStringList& lines) const;
    PasteStructuralReadbackMatch richBlocksReadbackMatch(const std::vector<PasteStructuralBlock>& blocks,
                                                         const QStringList& lines,
                                                         const PasteIntegrityAdapter& adapter) const;
};

} // namespace vesk
