#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include "VeskKit/Paste/PasteIntegrityEngine.h"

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

std::optional<TextRange> claudeComposerUniquePartialSelectionRange(const QString& copiedText, const QString& axValue) {
    QString selected = copiedText;
    if (selected.endsWith(u'\n')) selected.chop(1);
    return PasteIntegrityEngine::contentRangeForExactNativeSelection(selected, axValue);
}

bool developerChatWholeSourceMatchesAXField(const QString& source, const QString& axText) {
    return nonNewlineUnits(source) == nonNewlineUnits(axText);
}

std::optional<TextRange> newlineEquivalentReplacementRange(const QString& before, const TextRange& range,
                                                           const QString& replacement, const QString& after) {
    if (!range.isValid(before)) return std::nullopt;
    const QString expected = before.left(range.location) + replacement + before.mid(range.end());
    if (nonNewlineUnits(expected) != nonNewlineUnits(after)) return std::nullopt;
    const auto leading = std::int64_t(nonNewlineUnits(before.left(range.location)).size());
    const auto length = std::int64_t(nonNewlineUnits(replacement).size());
    if (length == 0) return std::nullopt;
    std::int64_t seen = 0;
    std::optional<std::int64_t> start;
    for (qsizetype k = 0; k < after.size(); ++k) {
        if (isLineBreakUnit(after.at(k).unicode())) continue;
        if (seen == leading) start = k;
        if (seen == leading + length - 1) return TextRange{*start, k + 1 - *start};
        ++seen;
    }
    return std::nullopt;
}

} // namespace vesk::PasteTextEquivalenceEngine
