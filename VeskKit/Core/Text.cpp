#include "VeskKit/Core/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vesk {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A boundary at `index` separates a high surrogate from the low one after it.
bool splitsPairAt(QStringView text, qsizetype index) {
    return index > 0 && index < text.size() && text[index - 1].isHighSurrogate() && text[index].isLowSurrogate();
}

// Walks the grapheme boundaries of `text` and returns the last one for which
// `fits(boundary)` holds, given that `fits` stops holding once it fails.
template <typename Fits>
qsizetype lastFittingBoundary(QStringView text, Fits fits) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype last = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (!fits(last, next)) break;
        last = next;
    }
    return last;
}

} // namespace

// MARK: UUID text

QString uuidString(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString uuidLowerString(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot ? text[i] != u'-' : !isHexDigit(text[i])) return std::nullopt;
    }
    return QUuid::fromString(text);
}

// MARK: UTF-16 ranges

bool Utf16Range::isValid(QStringView text) const {
    return location >= 0 && length >= 0 && location <= text.size() && length <= text.size() - location;
}

Utf16Range Utf16Range::clamped(QStringView text) const {
    const qsizetype start = std::clamp<qsizetype>(location, 0, text.size());
    // Compared as a remaining length so that a huge length cannot overflow.
    const qsizetype kept = std::clamp<qsizetype>(location < 0 ? length + location : length, 0, text.size() - start);
    return {start, kept};
}

bool Utf16Range::splitsSurrogatePair(QStringView text) const {
    return splitsPairAt(text, location) || splitsPairAt(text, end());
}

// MARK: Lengths and cuts

qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else if (QChar::isSurrogate(u)) {
            bytes += 1; // Qt's encoder writes a lone surrogate as '?'
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

qsizetype graphemeCount(QStringView text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype maxGraphemes) {
    qsizetype taken = 0;
    const qsizetype end = lastFittingBoundary(text, [&](qsizetype, qsizetype) { return taken++ < maxGraphemes; });
    return text.first(end).toString();
}

QString utf8BytePrefix(QStringView text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    const qsizetype end = lastFittingBoundary(text, [&](qsizetype from, qsizetype to) {
        bytes += utf8Length(text.sliced(from, to - from));
        return bytes <= maxBytes;
    });
    return text.first(end).toString();
}

// MARK: Normalization

QString nfc(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

bool canonicallyEquivalent(const QString& a, const QString& b) {
    return a == b || nfc(a) == nfc(b);
}

} // namespace vesk
