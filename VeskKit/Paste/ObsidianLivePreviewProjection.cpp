#include "VeskKit/Paste/ObsidianLivePreviewProjection.h"

namespace vesk::ObsidianLivePreviewProjection {

namespace {

constexpr qsizetype kMaxUnits = 40000;

bool isBreak(QChar c) { return c == u'\n' || c == u'\r'; }

struct Projected {
    QString text;
    std::vector<qsizetype> raw;  // raw index of each projected unit
};

Projected project(const QString& source) {
    Projected projected;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        if (isBreak(c)) continue;
        const bool zeroWidth = c == QChar(0x200B);
        if (zeroWidth && ((i > 0 && isBreak(source[i - 1])) || (i + 1 < source.size() && isBreak(source[i + 1])))) {
            continue;
        }
        projected.text += c;
        projected.raw.push_back(i);
    }
    return projected;
}

std::vector<TextRange> projectedRanges(const QString& needle, const Projected& haystack, int maximum) {
    std::vector<TextRange> found;
    const QString pattern = project(needle).text;
    if (pattern.isEmpty()) return found;
    for (qsizetype at = haystack.text.indexOf(pattern); at != -1; at = haystack.text.indexOf(pattern, at + 1)) {
        const qsizetype first = haystack.raw[static_cast<std::size_t>(at)];
        const qsizetype last = haystack.raw[static_cast<std::size_t>(at + pattern.size() - 1)];
        found.push_back(TextRange{first, last - first + 1});
        if (static_cast<int>(found.size()) >= maximum) break;
    }
    return found;
}

} // namespace

std::vector<TextRange> ranges(const QString& needle, const QString& haystack) {
    if (needle.size() > kMaxUnits || haystack.size() > kMaxUnits) return {};
    return projectedRanges(needle, project(haystack), 2);
}

std::optional<TextRange> insertionRange(const QString& before, const TextRange& range, const QString& replacement,
                                        const QString& after) {
    if (!range.isValid(before) || before.size() > kMaxUnits || after.size() > kMaxUnits) return std::nullopt;
    QString expected = before;
    expected.replace(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length), replacement);
    const Projected projectedAfter = project(after);
    if (project(expected).text != projectedAfter.text) return std::nullopt;
    const auto found = projectedRanges(replacement, projectedAfter, 2);
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

} // namespace vesk::ObsidianLivePreviewProjection
