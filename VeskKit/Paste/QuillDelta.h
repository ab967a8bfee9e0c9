#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

// One attribute value of a Delta op. Text compares by canonical equivalence.
class QuillAttributeValue {
public:
    enum class Kind { string, int_, bool_ };

    static QuillAttributeValue string(QString text) { return QuillAttributeValue(std::move(text)); }
    static QuillAttributeValue integer(std::int64_t value) { return QuillAttributeValue(value); }
    static QuillAttributeValue boolean(bool value) { return QuillAttributeValue(value); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    // Each gives nothing when the value is of another kind.
    std::optional<QString> stringValue() const;
    std::optional<std::int64_t> intValue() const;
    std::optional<bool> boolValue() const;

    bool operator==(const QuillAttributeValue& other) const;

private:
    explicit QuillAttributeValue(QString text) : m_value(std::move(text)) {}
    explicit QuillAttributeValue(std::int64_t value) : m_value(value) {}
    explicit QuillAttributeValue(bool value) : m_value(value) {}

    std::variant<QString, std::int64_t, bool> m_value;
};

using QuillAttributes = std::map<QString, QuillAttributeValue>;

// Whether `attributes` holds `key` as the Boolean true.
bool isTrue(const QuillAttributes& attributes, const QString& key);
std::optional<QString> stringAttribute(const QuillAttributes& attributes, const QString& key);
std::optional<std::int64_t> intAttribute(const QuillAttributes& attributes, const QString& key);

// One insert operation. Only inserts exist: no retain, delete or embeds.
struct QuillOp {
    QString insert;
    QuillAttributes attributes;

    // Inserts compare by canonical equivalence.
    bool operator==(const QuillOp& other) const;
};

// A rich-text document as the "slack/texty" pasteboard flavour carries it.
// Nothing is merged or checked: op boundaries are part of the value.
struct QuillDelta {
    std::vector<QuillOp> ops;

    bool operator==(const QuillDelta&) const = default;

    QString plainText() const;

    // Compact JSON, keys sorted, "/" unescaped; nothing when encoding fails.
    // The text is the user's: log it only through `Private`.
    std::optional<QString> jsonString() const;
    // Nothing on any problem: not JSON, no "ops" array, an op without a
    // string "insert" (retain and delete included), or an attribute value
    // that is not a Boolean, a 64-bit integer or a string.
    static std::optional<QuillDelta> decode(const QString& json);
};

// Where a dictation written natively into the chat composer was meant to
// land in its copied document, and the proof that it landed there.
struct NativeLiteralInsertionSource {
    QuillDelta before;
    qsizetype offset = 0;
    // The whole text inserted, joining characters included.
    QString insertion;
    // The dictated text inside `insertion`.
    QString semantic;
    qsizetype leadingLength = 0;

    struct Placement {
        // In the field's full value.
        TextRange targetRange;
        QString targetText;
        QString targetCanonicalMarkdown;
        QString wholeCanonicalMarkdown;

        bool operator==(const Placement&) const = default;
    };

    bool operator==(const NativeLiteralInsertionSource&) const = default;

    // Nothing unless `after` is `before` with exactly `insertion` at `offset`,
    // the text around it unchanged to the attribute, and the dictated text
    // shows in the full value (the rendering of `after` when none is given).
    std::optional<Placement> verify(const QuillDelta& after, const std::optional<QString>& fullAX) const;

    // The sub-document over [start, start + length) in UTF-16 units of the
    // plain text, pieces with equal attributes merged. Nothing when the range
    // is negative, runs past the end or splits a surrogate pair.
    static std::optional<QuillDelta> slice(const QuillDelta& delta, qsizetype start,
                                           qsizetype length);
};

} // namespace vesk
