#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace vesk {

// Character tests for the Markdown dialect and the host renderings, where a
// character is an extended grapheme cluster and its properties are those of
// its first scalar unless said otherwise.

// The text split into extended grapheme clusters.
QStringList graphemeClusters(QStringView text);

// Unicode White_Space (line separators and the no-break space included).
bool isWhitespaceScalar(char32_t scalar);
bool isWhitespaceCharacter(QStringView character);
// Every scalar is in general category P or S.
bool isPunctuationLikeCharacter(QStringView character);
// Unicode Emoji_Presentation.
bool hasEmojiPresentation(char32_t scalar);
// Spaces and tabs only (the Unicode space separators and U+0009).
bool isHorizontalSpace(char32_t scalar);
// Trims Unicode space separators and tabs at both ends.
QString trimmedHorizontal(QStringView text);
// Trims Unicode White_Space (line breaks included) at both ends.
QString trimmedWhitespace(QStringView text);

} // namespace vesk
