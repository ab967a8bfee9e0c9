#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include "VeskKit/Core/Text.h"

namespace vesk::PasteTextEquivalenceEngine {

namespace {

bool isLineBreakUnit(char16_t u) {
    return u == 0x0A || u == 0x0B || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

std::vector<char16_t> nonNewlineUnits(const QString& text) {
    std::vector<char16_t> units;
    units.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        if (!isLineBreakUnit(c.unicode())) units.push_back(c.unicode());
    }
    return units;
}

bool equivalent(const QString& expected, const QString& observed, const PasteIntegrityAdapter& adapter) {
    const auto normalized = [](QString text) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        return nfc(text);
    };
    const QString a = normalized(expected);
    const QString b = normalized(observed);
    if (a == b) return true;
    if (adapter.allowsSingleTerminalNewline && (a + u'\n' == b || b + u'\n' == a)) return true;
    return adapter.acceptsProseNewlineReadback() && nonNewlineUnits(a) == nonNewlineUnits(b);
}

std::vector<TextRange> newlineProjectedRanges(const QString& needle, const QString& haystack, int maximumMatches) {
    std::vector<TextRange> found;
    if (maximumMatches < 1 || needle.size() > 40000 || haystack.size() > 40000) return found;
    const std::vector<char16_t> pattern = nonNewlineUnits(needle);
    if (pattern.empty()) return found;
    std::vector<char16_t> units;
    std::vector<qsizetype> rawIndex;
    for (qsizetype i = 0; i < haystack.size(); ++i) {
        if (isLineBreakUnit(haystack[i].unicode())) continue;
        units.push_back(haystack[i].unicode());
        rawIndex.push_back(i);
    }
    for (std::size_t start = 0; start + pattern.size() <= units.size(); ++start) {
        if (!std::equal(pattern.begin(), pattern.end(), units.begin() + static_cast<std::ptrdiff_t>(start))) continue;
        const qsizetype first = rawIndex[start];
        const qsizetype last = rawIndex[start + pattern.size() - 1];
        found.push_back(TextRange{first, last - first + 1});
        if (static_cast<int>(found.size()) >= maximumMatches) break;
    }
    return found;
}

} // namespace vesk::PasteTextEquivalenceEngine
