#include "VeskKit/Paste/TextCharacters.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace vesk {

QStringList graphemeClusters(QStringView text) {
    QStringList clusters;
    if (text.isEmpty()) return clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype previous = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next > previous) clusters.append(text.sliced(previous, next - previous).toString());
        previous = next;
    }
    return clusters;
}

namespace {

char32_t firstScalar(QStringView character) {
    if (character.isEmpty()) return 0;
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(character[0], character[1]);
    }
    return character[0].unicode();
}

template <typename Keep>
QString trimmedBy(QStringView text, Keep isTrimmed) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        const char32_t c = text[start].isHighSurrogate() && start + 1 < end
                               ? QChar::surrogateToUcs4(text[start], text[start + 1])
                               : text[start].unicode();
        if (!isTrimmed(c)) break;
        start += c > 0xFFFF ? 2 : 1;
    }
    while (end > start) {
        const char32_t c = text[end - 1].isLowSurrogate() && end - 2 >= start
                               ? QChar::surrogateToUcs4(text[end - 2], text[end - 1])
                               : text[end - 1].unicode();
        if (!isTrimmed(c)) break;
        end -= c > 0xFFFF ? 2 : 1;
    }
    return text.sliced(start, end - start).toString();
}

} // namespace

bool isWhitespaceScalar(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isWhitespaceCharacter(QStringView character) {
    return !character.isEmpty() && isWhitespaceScalar(firstScalar(character));
}

bool isPunctuationLikeCharacter(QStringView character) {
    if (character.isEmpty()) return false;
    for (const char32_t scalar : character.toUcs4()) {
        switch (QChar::category(scalar)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
            break;
        default:
            return false;
        }
    }
    return true;
}

bool hasEmojiPresentation(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION);
}

bool isHorizontalSpace(char32_t scalar) {
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

QString trimmedHorizontal(QStringView text) {
    return trimmedBy(text, isHorizontalSpace);
}

QString trimmedWhitespace(QStringView text) {
    return trimmedBy(text, isWhitespaceScalar);
}

} // namespace vesk
