#include "VeskKit/Paste/PasteSpanReplacementPlans.h"

#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteNormalizedText.h"
#include "VeskKit/Paste/PasteSpanLocator.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QRegularExpression>
#include <QStringList>

namespace vesk {

namespace {

constexpr qsizetype maxTextLength = 40000;

bool hasNonWhitespace(const QString& text) { return !trimmedWhitespace(text).isEmpty(); }

QString leadingIndent(const QString& line) {
    qsizetype k = 0;
    while (k < line.size() && (line[k] == u' ' || line[k] == u'\t')) ++k;
    return line.left(k);
}

QString key(const QString& line) { return line.mid(leadingIndent(line).size()); }

bool onCharacterBoundaries(const QString& text, const TextRange& range) {
    const auto boundary = [&](std::int64_t at) {
        return at <= 0 || at >= text.size() || !(text[at - 1].isHighSurrogate() && text[at].isLowSurrogate());
    };
    return boundary(range.location) && boundary(range.end());
}

} // namespace

QString rawValue(TrustedPasteWriteStrategy strategy) {
    return strategy == TrustedPasteWriteStrategy::wholeFieldOwned ? QStringLiteral("whole_field_owned")
                                                                  : QStringLiteral("fresh_whole_field_search");
}

template <>
std::optional<TrustedPasteWriteStrategy> fromRaw<TrustedPasteWriteStrategy>(QStringView raw) {
    if (raw == QLatin1String("whole_field_owned")) return TrustedPasteWriteStrategy::wholeFieldOwned;
    if (raw == QLatin1String("fresh_whole_field_search")) return TrustedPasteWriteStrategy::freshWholeFieldSearch;
    return std::nullopt;
}

bool PasteSpanReplacementPreparation::claudeReplacementRequiresBlockIsolation(const QString& replacement) {
    static const QRegularExpression blockStart(
        QStringLiteral("^(?:#{1,6}\\s|[-+*]\\s|\\d+[.)]\\s|>\\s?|```|~~~|(?:---+|___+|\\*\\*\\*+)$)"));
    if (replacement.contains(u'\n')) return true;
    const QString line = trimmedWhitespace(replacement);
    return !line.isEmpty() && blockStart.match(line).hasMatch();
}

QString PasteSpanReplacementPreparation::canonicalLineFragmentAfterTarget(const QString& after) {
    const qsizetype lineBreak = after.indexOf(u'\n');
    return lineBreak < 0 ? after : after.left(lineBreak);
}

ClaudeCanonicalWholeFieldReplacementPlan PasteSpanReplacementPreparation::claudeCanonicalReplacementPlan(
    const QString& document, const TextRange& range, const QString& replacement) {
    const QString before = document.left(range.location);
    const QString after = document.mid(range.end());
    QString leading;
    QString trailing;
    if (claudeReplacementRequiresBlockIsolation(replacement)) {
        if (hasNonWhitespace(before.mid(before.lastIndexOf(u'\n') + 1))) leading = QStringLiteral("\n\n");
        if (hasNonWhitespace(canonicalLineFragmentAfterTarget(after))) trailing = QStringLiteral("\n\n");
    }
    return {before + leading + replacement + trailing + after, replacement};
}

std::optional<ClaudeCanonicalWholeFieldReplacementPlan> PasteSpanReplacementPreparation::replacingUniqueRelativeCanonicalLinesPlan(
    const QString& document, const QString& target, const QString& replacement) {
    QStringList targetLines = target.split(u'\n');
    while (!targetLines.isEmpty() && trimmedHorizontal(targetLines.front()).isEmpty()) targetLines.removeFirst();
    while (!targetLines.isEmpty() && trimmedHorizontal(targetLines.back()).isEmpty()) targetLines.removeLast();
    if (targetLines.size() < 2) return std::nullopt;
    QStringList lines = document.split(u'\n');
    if (lines.size() < targetLines.size()) return std::nullopt;
    QStringList keys;
    for (const QString& line : targetLines) keys.append(key(line));
    std::optional<qsizetype> window;
    for (qsizetype start = 0; start + targetLines.size() <= lines.size(); ++start) {
        bool same = true;
        for (qsizetype k = 0; k < keys.size() && same; ++k) same = key(lines[start + k]) == keys[k];
        if (!same) continue;
        if (window) return std::nullopt;
        window = start;
    }
    if (!window) return std::nullopt;
    const QString indent = leadingIndent(lines[*window]);
    QStringList indented = replacement.split(u'\n');
    for (QString& line : indented) {
        if (!line.isEmpty()) line.prepend(indent);
    }
    for (qsizetype k = 0; k < targetLines.size(); ++k) lines.removeAt(*window);
    for (qsizetype k = 0; k < indented.size(); ++k) lines.insert(*window + k, indented[k]);
    return ClaudeCanonicalWholeFieldReplacementPlan{lines.join(u'\n'), indented.join(u'\n')};
}

std::optional<TrustedPasteWholeFieldSplicePlan> PasteSpanLocator::trustedPasteWholeFieldSplicePlan(
    const QString& ownedText, const QString& copied, bool allowProseNewlineProjection) {
    if (ownedText.isEmpty() || copied.isEmpty() || ownedText.size() > maxTextLength || copied.size() > maxTextLength) {
        return std::nullopt;
    }
    std::vector<TextRange> projected;
    if (allowProseNewlineProjection) {
        projected = PasteTextEquivalenceEngine::newlineProjectedRanges(ownedText, copied, 2);
        if (projected.size() > 1) return std::nullopt;
    }
    std::optional<TextRange> candidate;
    const auto exact = ranges(ownedText, copied);
    if (exact.size() > 1) return std::nullopt;
    if (exact.size() == 1) {
        candidate = exact.front();
    } else {
        const auto normalized = normalizedRanges(ownedText, copied, PasteTextNormalizationLevel::canonical);
        if (normalized.size() > 1) return std::nullopt;
        if (normalized.size() == 1) {
            candidate = normalized.front();
        } else if (projected.size() == 1) {
            candidate = projected.front();
        }
    }
    if (!candidate || candidate->location < 0 || candidate->length < 1 || candidate->end() > copied.size() ||
        !onCharacterBoundaries(copied, *candidate)) {
        return std::nullopt;
    }
    const QString selected = copied.mid(candidate->location, candidate->length);
    const bool equivalent = PasteTextEquivalenceEngine::equivalent(selected, ownedText, PasteIntegrityAdapter()) ||
                            (allowProseNewlineProjection && PasteTextEquivalenceEngine::nonNewlineUnits(selected) ==
                                                                PasteTextEquivalenceEngine::nonNewlineUnits(ownedText));
    if (!equivalent) return std::nullopt;
    return TrustedPasteWholeFieldSplicePlan{*candidate, selected};
}

std::optional<qsizetype> PasteSpanLocator::claudePreservedSuffixStart(const QString& text, const QString& value,
                                                                      qsizetype minimumLocation) {
    if (text.isEmpty()) return value.size();
    std::optional<qsizetype> kept;
    for (const TextRange& range : ranges(text, value)) {
        if (range.location < minimumLocation) continue;
        const QString rest = value.mid(range.end());
        if (!rest.isEmpty() && rest != QLatin1String("\n") && rest != QLatin1String("\r\n")) continue;
        if (kept) return std::nullopt;
        kept = range.location;
    }
    return kept;
}

std::optional<TextRange> PasteSpanLocator::claudeExactVisibleTargetRange(const QString& target, const QString& value,
                                                                         const TextRange& bound) {
    if (bound.location < 0 || bound.length < 0 || bound.end() > value.size()) return std::nullopt;
    const auto found = ranges(target, value.mid(bound.location, bound.length));
    if (found.size() != 1) return std::nullopt;
    return TextRange{found.front().location + bound.location, found.front().length};
}

} // namespace vesk
