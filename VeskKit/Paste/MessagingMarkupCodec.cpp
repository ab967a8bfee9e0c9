#include "VeskKit/Paste/MessagingMarkupCodec.h"

#include "VeskKit/Paste/TextCharacters.h"

#include <QStringList>

#include <unicode/uchar.h>

namespace vesk::MessagingMarkupCodec {

namespace {

char32_t firstScalar(const QString& character) {
    if (character.isEmpty()) return 0;
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(character[0], character[1]);
    }
    return character[0].unicode();
}

bool isSpace(const QString& character) { return isWhitespaceCharacter(character); }

// General category P only: "~" and "`" are symbols and do not count.
bool isPunctuation(const QString& character) {
    return !character.isEmpty() && (U_GET_GC_MASK(static_cast<UChar32>(firstScalar(character))) & U_GC_P_MASK) != 0;
}

bool isLineSeparator(const QString& character) {
    const char32_t c = firstScalar(character);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool spaceOrPunctuation(const QString& character) { return isSpace(character) || isPunctuation(character); }

using Characters = QStringList;

bool canOpenMarker(qsizetype i, const Characters& chars) {
    return i + 1 < chars.size() && !isSpace(chars[i + 1]) && (i == 0 || spaceOrPunctuation(chars[i - 1]));
}

bool canCloseMarker(qsizetype i, const Characters& chars) {
    return i > 0 && !isSpace(chars[i - 1]) && (i == chars.size() - 1 || spaceOrPunctuation(chars[i + 1]));
}

std::optional<qsizetype> closingMarker(const QString& marker, qsizetype opener, const Characters& chars) {
    for (qsizetype j = opener + 1; j < chars.size(); ++j) {
        if (chars[j] != marker) continue;
        if (chars[j - 1] == marker || (j + 1 < chars.size() && chars[j + 1] == marker)) continue;
        if (isSpace(chars[j - 1])) continue;
        if (j == chars.size() - 1 || spaceOrPunctuation(chars[j + 1])) return j;
    }
    return std::nullopt;
}

QString rewritePairedMarker(const QString& line, const QString& marker, const QString& replacement) {
    const Characters chars = graphemeClusters(line);
    const QString backtick = QStringLiteral("`");
    QString out;
    bool outsideCode = true;
    qsizetype openingRun = 0;
    qsizetype i = 0;
    while (i < chars.size()) {
        if (chars[i] == backtick) {
            qsizetype run = 0;
            while (i + run < chars.size() && chars[i + run] == backtick) ++run;
            out += QString(run, QLatin1Char('`'));
            if (outsideCode) {
                outsideCode = false;
                openingRun = run;
            } else if (run == openingRun) {
                outsideCode = true;
                openingRun = 0;
            }
            i += run;
            continue;
        }
        if (!outsideCode || chars[i] != marker) {
            out += chars[i++];
            continue;
        }
        qsizetype run = 0;
        while (i + run < chars.size() && chars[i + run] == marker) ++run;
        if (run >= 2) {
            for (qsizetype k = 0; k < run; ++k) out += QLatin1Char('\\') + marker;
            i += run;
            continue;
        }
        const bool lone = (i == 0 || chars[i - 1] != marker) && (i + 1 >= chars.size() || chars[i + 1] != marker);
        if (lone && i + 1 < chars.size() && !isSpace(chars[i + 1]) && (i == 0 || spaceOrPunctuation(chars[i - 1]))) {
            if (const auto closer = closingMarker(marker, i, chars)) {
                out += replacement;
                for (qsizetype k = i + 1; k < *closer; ++k) out += chars[k];
                out += replacement;
                i = *closer + 1;
                continue;
            }
        }
        out += chars[i++];
    }
    return out;
}

bool rangeIsInsideLiteralMarker(const QString& marker, const QString& fullValue, const TextRange& range) {
    const Characters chars = graphemeClusters(fullValue);
    std::vector<std::int64_t> offsets;
    offsets.reserve(std::size_t(chars.size()));
    std::int64_t offset = 0;
    for (const auto& c : chars) {
        offsets.push_back(offset);
        offset += c.size();
    }
    // The pending opener's index; -1 for none.
    qsizetype opener = -1;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (isLineSeparator(chars[i])) {
            opener = -1;
            continue;
        }
        if (chars[i] != marker) continue;
        if ((i > 0 && chars[i - 1] == marker) || (i + 1 < chars.size() && chars[i + 1] == marker)) continue;
        qsizetype backslashes = 0;
        while (i - backslashes - 1 >= 0 && chars[i - backslashes - 1] == QLatin1String("\\")) ++backslashes;
        if (backslashes % 2) continue;
        if (opener >= 0 && canCloseMarker(i, chars)) {
            const std::int64_t afterOpener = offsets[std::size_t(opener)] + chars[opener].size();
            if (range.location >= afterOpener && range.end() <= offsets[std::size_t(i)]) return true;
            opener = -1;
            continue;
        }
        if (canOpenMarker(i, chars)) opener = i;
    }
    return false;
}

} // namespace

QString canonicalMarkdown(const QString& text, Dialect dialect) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (dialect == Dialect::discord) return normalized;
    QStringList lines = normalized.split(QLatin1Char('\n'));
    bool inFence = false;
    for (QString& line : lines) {
        const QString trimmed = trimmedHorizontal(line);
        qsizetype ticks = 0;
        while (ticks < trimmed.size() && trimmed[ticks] == QLatin1Char('`')) ++ticks;
        if (ticks >= 3 && !trimmed.mid(ticks).contains(QLatin1Char('`'))) {
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        line = rewritePairedMarker(line, QStringLiteral("*"), QStringLiteral("**"));
        line = rewritePairedMarker(line, QStringLiteral("~"), QStringLiteral("~~"));
        line = rewritePairedMarker(line, QStringLiteral("_"), QStringLiteral("_"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString authoredFragmentInheritingWhatsAppMarkup(const QString& fragment, const std::optional<QString>& fullValueBefore,
                                                 const std::optional<TextRange>& replacementRange) {
    if (!fullValueBefore || !replacementRange) return fragment;
    const TextRange range = *replacementRange;
    if (range.location < 0 || range.length <= 0 || range.end() > fullValueBefore->size()) return fragment;
    for (const auto& c : graphemeClusters(fragment)) {
        if (isLineSeparator(c)) return fragment;
    }
    struct Pair {
        const char* wrapper;
        const char* marker;
    };
    static const std::vector<Pair> outsideCode{{"**", "*"}, {"__", "*"}, {"*", "_"}, {"_", "_"}, {"~~", "~"}};
    static const std::vector<Pair> insideCode{{"`", "`"}};
    const bool inCode = rangeIsInsideLiteralMarker(QStringLiteral("`"), *fullValueBefore, range);
    const qsizetype fragmentLength = graphemeClusters(fragment).size();
    for (const auto& pair : inCode ? insideCode : outsideCode) {
        const QString wrapper = QString::fromLatin1(pair.wrapper);
        if (!fragment.startsWith(wrapper) || !fragment.endsWith(wrapper) || 2 * wrapper.size() >= fragmentLength) {
            continue;
        }
        const QString inner = fragment.mid(wrapper.size(), fragment.size() - 2 * wrapper.size());
        if (inner.contains(wrapper)) continue;
        if (rangeIsInsideLiteralMarker(QString::fromLatin1(pair.marker), *fullValueBefore, range)) return inner;
    }
    return fragment;
}

} // namespace vesk::MessagingMarkupCodec
