#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/PasteTextEquivalenceLines.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace vesk::PasteTextEquivalenceEngine {

namespace {

using AK = PasteIntegrityAdapterKind;

constexpr qsizetype kMaximumSearchUnits = 40000;

bool isProseKind(AK kind) {
    return kind == AK::slackTexty || kind == AK::developerChat || kind == AK::nativeRich || kind == AK::browserRich ||
           kind == AK::blockDocument;
}

std::optional<qint64> decimal(const QString& digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

namespace detail {

StructuralLine structuralLine(const QString& line, bool preservingSourceBytes) {
    static const QRegularExpression ordered(QStringLiteral("^([ \t]*)([1-9][0-9]*)[.)][ \t]+(.*)$"));
    static const QRegularExpression bullet(
        QStringLiteral("^([ \t]*)[-+*\u2022\u25E6\u25AA\u25A0\u25CF\u25CB\u2023\u2043][ \t]+(.*)$"));
    const QString text = preservingSourceBytes ? line : nfc(line);
    if (const auto m = ordered.match(text); m.hasMatch())
        return {m.captured(3), Marker::ordered, m.capturedLength(1), decimal(m.captured(2))};
    if (const auto m = bullet.match(text); m.hasMatch()) return {m.captured(2), Marker::bullet, m.capturedLength(1), {}};
    return {text, Marker::none, 0, {}};
}

QString foldedSeparators(const QString& text) {
    QString folded = lineNormalized(text);
    folded.replace(QChar(0x2028), u'\n');
    folded.replace(QChar(0x2029), u'\n');
    return folded;
}

// Non-empty lines of the text, blank lines collapsed, separators folded.
QStringList structuralRows(const QString& text) {
    QString folded = foldedSeparators(text);
    while (folded.contains(QStringLiteral("\n\n"))) folded.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    QStringList rows = folded.split(u'\n');
    while (!rows.isEmpty() && rows.front().isEmpty()) rows.removeFirst();
    while (!rows.isEmpty() && rows.back().isEmpty()) rows.removeLast();
    return rows;
}

std::vector<StructuralLine> browserRichDocument(const QString& text) {
    std::vector<StructuralLine> lines;
    for (const QString& row : structuralRows(text)) lines.push_back(structuralLine(row));
    return lines;
}

QString removingDeveloperChatTrailingLayoutWhitespace(QString line) {
    while (line.endsWith(u' ') || line.endsWith(u'\t')) line.chop(1);
    return line;
}

std::vector<StructuralLine> developerChatDocument(const QString& text) {
    std::vector<StructuralLine> lines;
    for (const QString& row : structuralRows(text))
        lines.push_back(structuralLine(removingDeveloperChatTrailingLayoutWhitespace(row)));
    return lines;
}

} // namespace detail

namespace {

using namespace detail;

bool browserRichEquivalent(const QString& a, const QString& b) {
    const auto left = browserRichDocument(a);
    const auto right = browserRichDocument(b);
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](const auto& x, const auto& y) {
        if (x.text != y.text) return false;
        if (x.marker == Marker::none || y.marker == Marker::none) return true;
        return x.marker == y.marker && x.indent == y.indent && (x.marker != Marker::ordered || x.ordinal == y.ordinal);
    });
}

bool developerChatEquivalent(const QString& a, const QString& b) {
    const auto left = developerChatDocument(a);
    const auto right = developerChatDocument(b);
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](const auto& x, const auto& y) {
        return x.text == y.text && x.marker == y.marker && (x.marker != Marker::ordered || x.ordinal == y.ordinal);
    });
}

// Offsets of the non-newline units of `text`, alongside the units.
void project(const QString& text, std::vector<char16_t>& units, std::vector<qsizetype>& offsets) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (isNewlineUnit(unit)) continue;
        units.push_back(unit);
        offsets.push_back(i);
    }
}

} // namespace

bool isNewlineUnit(char16_t u) {
    return u == 0x0A || u == 0x0B || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString lineNormalized(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return nfc(result);
}

std::vector<char16_t> nonNewlineUnits(const QString& text) {
    std::vector<char16_t> units;
    units.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        if (!isNewlineUnit(c.unicode())) units.push_back(c.unicode());
    }
    return units;
}

bool equivalentIgnoringNewlines(const QString& a, const QString& b) { return nonNewlineUnits(a) == nonNewlineUnits(b); }

bool equivalent(const QString& expected, const QString& observed, const PasteIntegrityAdapter& adapter) {
    if (isProseKind(adapter.kind) && equivalentIgnoringNewlines(expected, observed)) return true;
    const QString a = lineNormalized(expected);
    const QString b = lineNormalized(observed);
    if (a == b) return true;
    if (adapter.kind == AK::slackTexty) {
        if (normalizedSlackText(a) == normalizedSlackText(b)) return true;
        if (flattenedOrderedSelection(a) == b || flattenedOrderedSelection(b) == a) return true;
    }
    if (adapter.kind == AK::browserRich && browserRichEquivalent(a, b)) return true;
    if (adapter.allowsNativeSourceReadback && CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(a, b))
        return true;
    return adapter.kind == AK::developerChat && developerChatEquivalent(a, b);
}

std::optional<PasteIntegrityMatchKind> equivalentFullField(const QString& expected, const QString& observed,
                                                           const PasteIntegrityAdapter& adapter) {
    if (expected == observed) return PasteIntegrityMatchKind::exact;
    QString a = lineNormalized(expected);
    QString b = lineNormalized(observed);
    if (a == b) return PasteIntegrityMatchKind::normalizedLineEndings;
    if (adapter.allowsSingleTerminalNewline) {
        if (a.endsWith(u'\n')) a.chop(1);
        if (b.endsWith(u'\n')) b.chop(1);
        if (a == b) return PasteIntegrityMatchKind::terminalNewline;
    }
    if (isProseKind(adapter.kind) && equivalentIgnoringNewlines(expected, observed))
        return PasteIntegrityMatchKind::newlineOnly;
    return std::nullopt;
}

std::vector<TextRange> newlineProjectedRanges(const QString& needle, const QString& haystack, int maximumMatches) {
    std::vector<TextRange> found;
    const std::vector<char16_t> pattern = nonNewlineUnits(needle);
    if (pattern.empty() || std::ssize(pattern) > kMaximumSearchUnits || haystack.size() > kMaximumSearchUnits ||
        maximumMatches < 1)
        return found;
    std::vector<char16_t> units;
    std::vector<qsizetype> offsets;
    project(haystack, units, offsets);
    if (units.size() < pattern.size()) return found;

    // Knuth-Morris-Pratt: one prefix table, one pass, overlaps included.
    std::vector<std::size_t> prefix(pattern.size(), 0);
    for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = prefix[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        prefix[i] = k;
    }
    for (std::size_t j = 0, k = 0; j < units.size(); ++j) {
        while (k > 0 && units[j] != pattern[k]) k = prefix[k - 1];
        if (units[j] == pattern[k]) ++k;
        if (k < pattern.size()) continue;
        const qsizetype first = offsets[j + 1 - pattern.size()];
        found.push_back(TextRange{first, offsets[j] - first + 1});
        if (std::ssize(found) >= maximumMatches) break;
        k = prefix[k - 1];
    }
    return found;
}

std::optional<TextRange> newlineEquivalentReplacementRange(const QString& before, const TextRange& range,
                                                           const QString& replacement, const QString& after) {
    if (range.location < 0 || range.length < 0 || range.location > before.size() ||
        before.size() - range.location < range.length || replacement.isEmpty())
        return std::nullopt;
    const QString prefix = before.left(range.location);
    const QString suffix = before.mid(range.end());
    const auto prefixUnits = nonNewlineUnits(prefix);
    const auto replacementUnits = nonNewlineUnits(replacement);
    if (replacementUnits.empty()) return std::nullopt;
    std::vector<char16_t> expected = prefixUnits;
    expected.insert(expected.end(), replacementUnits.begin(), replacementUnits.end());
    const auto suffixUnits = nonNewlineUnits(suffix);
    expected.insert(expected.end(), suffixUnits.begin(), suffixUnits.end());
    std::vector<char16_t> units;
    std::vector<qsizetype> offsets;
    project(after, units, offsets);
    if (units != expected) return std::nullopt;

    if (after.size() >= prefix.size() + suffix.size() && after.startsWith(prefix) && after.endsWith(suffix))
        return TextRange{prefix.size(), after.size() - prefix.size() - suffix.size()};
    const std::size_t p = prefixUnits.size();
    const std::size_t r = replacementUnits.size();
    const qsizetype start = p == 0 ? 0 : offsets[p];
    const qsizetype end = p + r == offsets.size() ? after.size() : offsets[p + r - 1] + 1;
    return TextRange{start, end - start};
}

bool proseSelectionCoversField(const PasteIntegrityAdapter& adapter, const QString& selectedText,
                               const QString& fullValue, const TextRange& range) {
    if (!isProseKind(adapter.kind) || range.location < 0 || range.length <= 0 || fullValue.size() < range.location ||
        fullValue.size() - range.location < range.length)
        return false;
    const auto selected = nonNewlineUnits(selectedText);
    if (selected.empty() || selected != nonNewlineUnits(fullValue.mid(range.location, range.length))) return false;
    return nonNewlineUnits(fullValue.left(range.location) + fullValue.mid(range.end())).empty();
}

} // namespace vesk::PasteTextEquivalenceEngine
