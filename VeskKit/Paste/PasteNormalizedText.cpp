#include "VeskKit/Paste/PasteNormalizedText.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QTextBoundaryFinder>

namespace vesk {

namespace {

bool isLineBreak(const QString& c) {
    return c == u"\r\n" || c == u"\r" || c == u"\n" || c == u"\u2028" || c == u"\u2029";
}

bool isSpaceLike(const QString& c) {
    if (c == u"\u00a0" || c == u"\u202f") return true;
    for (const char32_t scalar : c.toUcs4()) {
        if (!isHorizontalSpace(scalar)) return false;
    }
    return true;
}

QString folded(const QString& c) {
    if (c.size() != 1) return isSpaceLike(c) ? QStringLiteral(" ") : c;
    switch (c[0].unicode()) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B:
        return QStringLiteral("'");
    case 0x201C: case 0x201D: case 0x201E: case 0x201F:
        return QStringLiteral("\"");
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
        return QStringLiteral("-");
    default:
        return isSpaceLike(c) ? QStringLiteral(" ") : c;
    }
}

} // namespace

PasteNormalizedText PasteNormalizedText::make(const QString& source, PasteTextNormalizationLevel level) {
    PasteNormalizedText result;
    result.rawUTF16Length = source.size();
    result.text.reserve(source.size());
    result.rawUnits.reserve(static_cast<std::size_t>(source.size()));
    const bool typographic = level == PasteTextNormalizationLevel::typographic;
    const auto append = [&result](const QString& piece, qsizetype start, qsizetype end) {
        result.text += piece;
        for (qsizetype k = 0; k < piece.size(); ++k) result.rawUnits.push_back(RawUnit{start, end});
    };
    if (source.isEmpty()) return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, source);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end <= start) continue;
        const QString c = nfc(source.mid(start, end - start));
        if (isLineBreak(c)) {
            if (typographic && result.text.endsWith(u'\n')) {
                result.rawUnits.back().end = end;
            } else {
                append(QStringLiteral("\n"), start, end);
            }
        } else if (!typographic) {
            append(c, start, end);
        } else {
            const QString f = folded(c);
            if (f == u" " && result.text.endsWith(u' ')) {
                result.rawUnits.back().end = end;
            } else {
                append(f, start, end);
            }
        }
        start = end;
    }
    return result;
}

} // namespace vesk
