#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace vesk {

// MARK: UUID text

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": the canonical upper-case form.
QString uuidString(const QUuid& id);
// "e621e1f8-c36c-495a-93fc-0c247a3e6e5f".
QString uuidLowerString(const QUuid& id);
// Exactly 8-4-4-4-12 hex digits in either case; no braces, no spaces.
std::optional<QUuid> parseUuid(QStringView text);

// MARK: UTF-16 ranges

// A range of UTF-16 code units, the unit QString and host text ranges share.
struct Utf16Range {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;

    // Non-negative and inside the text.
    bool isValid(QStringView text) const;
    // Pulled inside the text: the location into [0, size], the end into
    // [location, size].
    Utf16Range clamped(QStringView text) const;
    // Either end falls between the two halves of a surrogate pair.
    bool splitsSurrogatePair(QStringView text) const;
};

// MARK: Lengths and cuts

// The byte length of text.toUtf8(), without building it.
qsizetype utf8Length(QStringView text);

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(QStringView text);
// The longest prefix of at most `maxGraphemes` grapheme clusters.
QString graphemePrefix(QStringView text, qsizetype maxGraphemes);
// The longest prefix whose UTF-8 form fits in `maxBytes`, cut only between
// grapheme clusters (so never inside a code point either).
QString utf8BytePrefix(QStringView text, qsizetype maxBytes);

// MARK: Normalization

QString nfc(const QString& text);
// Canonical equivalence: "é" precomposed equals "e" + combining acute.
bool canonicallyEquivalent(const QString& a, const QString& b);

} // namespace vesk
