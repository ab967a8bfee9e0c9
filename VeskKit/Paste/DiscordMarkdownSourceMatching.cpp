#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <QRegularExpression>

#include <unicode/uchar.h>

namespace vesk::CanonicalMarkdownProjector {

namespace {

constexpr qsizetype kMaxEmojiBlocks = 128;
constexpr qsizetype kMaxDrift = 9;
const QChar kZeroWidthNoBreak(0xFEFF);
const QChar kObject(0xFFFC);

struct EmojiBlock {
    qsizetype start;
    qsizetype length;
    QString shortcode;
};

std::vector<EmojiBlock> emojiBlocks(const QString& text) {
    static const QRegularExpression block(QStringLiteral("\n\n(:[A-Za-z0-9_+\\-]+:)\n\uFEFF\n"));
    std::vector<EmojiBlock> blocks;
    if (!block.isValid()) return blocks;
    auto it = block.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        blocks.push_back(EmojiBlock{match.capturedStart(), match.capturedLength(), match.captured(1)});
    }
    return blocks;
}

QString replacingBlocks(const QString& text, const std::vector<EmojiBlock>& blocks, bool asTokens) {
    QString result = text;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        result.replace(it->start, it->length, asTokens ? kObject + it->shortcode + kZeroWidthNoBreak : it->shortcode);
    }
    return result;
}

QString normalizedLineBreaks(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

struct DiscordSourceRow {
    bool isList = false;
    QString marker;
    std::optional<std::int64_t> number;
    QString text;  // the whole line, or the list body
    bool operator==(const DiscordSourceRow&) const = default;
};

std::pair<QString, QString> splitLeadingBlanks(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
    return {line.left(n), line.mid(n)};
}

DiscordSourceRow discordSourceRow(const QString& line) {
    const QString rest = splitLeadingBlanks(line).second;
    if (rest.size() >= 2 && (rest[0] == u'-' || rest[0] == u'*' || rest[0] == u'+') && rest[1] == u' ') {
        return DiscordSourceRow{true, rest.left(1), std::nullopt, rest.mid(2)};
    }
    qsizetype run = 0;
    while (run < rest.size()
           && u_getIntPropertyValue(static_cast<UChar32>(rest[run].unicode()), UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
        ++run;
    }
    if (run > 0 && run + 1 < rest.size() && (rest[run] == u'.' || rest[run] == u')') && rest[run + 1] == u' ') {
        if (const auto number = parseInt64Strict(rest.left(run)); number) {
            return DiscordSourceRow{true, rest.mid(run, 1), number, rest.mid(run + 2)};
        }
    }
    return DiscordSourceRow{false, {}, std::nullopt, line};
}

std::optional<QString> removingHiddenQuotePrefix(const QString& line) {
    const auto [blanks, rest] = splitLeadingBlanks(line);
    if (rest.startsWith(QStringLiteral(">>> "))) return blanks + rest.mid(4);
    if (rest.startsWith(QStringLiteral("> "))) return blanks + rest.mid(2);
    return std::nullopt;
}

QStringList projectedLines(const QStringList& sourceLines) {
    QStringList projected;
    for (const QString& source : sourceLines) {
        QString line = nfc(source);
        if (auto unquoted = removingHiddenQuotePrefix(line)) line = *unquoted;
        const auto [blanks, rest] = splitLeadingBlanks(line);
        if (!blanks.isEmpty() && !projected.isEmpty() && !projected.last().isEmpty()) {
            projected.last() += blanks;
            projected.append(rest);
        } else {
            projected.append(line);
        }
    }
    return projected;
}

QString markerDocument(const QString& text) {
    const QString tokens = replacingBlocks(text, emojiBlocks(text), true);
    QString result;
    result.reserve(tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == u'\n' && (i == 0 || tokens[i - 1] != kZeroWidthNoBreak)) continue;
        result += tokens[i];
    }
    return result;
}

bool sameWithTrailingSpaces(const QString& source, const QString& shown) {
    return shown == source || shown == source + QStringLiteral("  ");
}

bool rowsPass(const DiscordSourceRow& source, const DiscordSourceRow& shown) {
    if (source.isList != shown.isList) return false;
    if (source.isList && (source.marker != shown.marker || source.number != shown.number)) return false;
    return sameWithTrailingSpaces(source.text, shown.text);
}

bool linePasses(const QString& sourceLine, const QString& axLine) {
    const QString source = nfc(sourceLine);
    QString shown = nfc(axLine);
    shown.remove(kZeroWidthNoBreak);
    if (source.isEmpty()) return shown.isEmpty();
    const auto unquoted = removingHiddenQuotePrefix(source);
    if (shown.isEmpty()) return unquoted && unquoted->isEmpty();
    const DiscordSourceRow shownRow = discordSourceRow(shown);
    if (rowsPass(discordSourceRow(source), shownRow)) return true;
    return unquoted && rowsPass(discordSourceRow(*unquoted), shownRow);
}

std::optional<TextRange> numericRangeInMarkerDocument(const TextRange& range, const QString& axValue) {
    const auto blocks = emojiBlocks(axValue);
    if (blocks.empty() || static_cast<qsizetype>(blocks.size()) > kMaxEmojiBlocks) return std::nullopt;
    std::vector<std::int64_t> boundaries;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        boundaries.push_back(markerDocument(axValue.left(blocks[i].start)).size() - static_cast<std::int64_t>(i));
    }
    const std::int64_t end = range.end();
    std::int64_t start = range.location;
    std::int64_t mappedEnd = end;
    for (const std::int64_t boundary : boundaries) {
        if (boundary == range.location || boundary == end) return std::nullopt;
        if (boundary < range.location) ++start;
        if (boundary < end) ++mappedEnd;
    }
    const TextRange mapped{start, mappedEnd - start};
    if (mapped.location < 0 || mapped.length < 0 || !mapped.isValid(markerDocument(axValue))) return std::nullopt;
    return mapped;
}

std::optional<QString> selectedSourceMarkerText(const QString& selected, const TextRange& range, const QString& axValue) {
    const auto blocks = emojiBlocks(axValue);
    if (static_cast<qsizetype>(blocks.size()) > kMaxEmojiBlocks) return std::nullopt;
    std::vector<std::pair<qsizetype, EmojiBlock>> noted;
    for (const EmojiBlock& block : blocks) {
        const QString token = kObject + block.shortcode + kZeroWidthNoBreak;
        const std::int64_t start = markerDocument(axValue.left(block.start)).size();
        const std::int64_t end = start + token.size();
        if (end <= range.location || start >= range.end()) continue;
        if (start < range.location || end > range.end()) return std::nullopt;
        const auto offset = static_cast<qsizetype>(start - range.location);
        if (selected.mid(offset, token.size()) != token) return std::nullopt;
        noted.emplace_back(offset, block);
    }
    QString result = selected;
    for (auto it = noted.rbegin(); it != noted.rend(); ++it) {
        result.replace(it->first, it->second.shortcode.size() + 2, it->second.shortcode);
    }
    return result;
}

bool driftIsStructural(QStringView text) {
    static const QString structural = QStringLiteral(" \t\n\r\uFEFF0123456789+-*.()[]>xX");
    for (QChar c : text) {
        if (!structural.contains(c)) return false;
    }
    return true;
}

std::vector<qsizetype> occurrences(const QString& needle, const QString& haystack) {
    std::vector<qsizetype> found;
    if (needle.isEmpty()) return found;
    for (qsizetype at = haystack.indexOf(needle); at != -1; at = haystack.indexOf(needle, at + std::max<qsizetype>(needle.size(), 1))) {
        found.push_back(at);
    }
    return found;
}

QString joinedWithMarkers(const QStringList& lines) {
    QStringList rows = lines;
    for (QString& row : rows) {
        if (row.isEmpty()) row = QString(kZeroWidthNoBreak);
    }
    return rows.join(u'\n');
}

} // namespace

bool discordMarkdownSourceMatchesAXField(const QString& source, const QString& axText) {
    if (source.isEmpty() && axText == QString(kZeroWidthNoBreak) + u'\n') return true;
    const QStringList sourceLines = normalizedLineBreaks(source).split(u'\n');
    const QString collapsed = normalizedLineBreaks(axText);
    const QStringList axLines = replacingBlocks(collapsed, emojiBlocks(collapsed), false).split(u'\n');
    if (sourceLines.size() != axLines.size()) return false;
    QStringList shown;
    for (const QString& line : axLines) shown.append(nfc(line).remove(kZeroWidthNoBreak));
    if (projectedLines(sourceLines) == shown) return true;
    for (qsizetype i = 0; i < sourceLines.size(); ++i) {
        if (!linePasses(sourceLines[i], axLines[i])) return false;
    }
    return true;
}

bool discordMarkdownSelectionMatchesAXRange(const QString& source, const QString& axText, const TextRange& reported,
                                            const std::optional<QString>& axSelectedText) {
    if (source.isEmpty() || axText.contains(u'\r') || reported.location < 0 || reported.length < 1
        || !reported.isValid(axText) || reported == TextRange{0, axText.size()}) {
        return false;
    }
    const QString markerValue = markerDocument(axText);
    std::vector<TextRange> candidates{reported};
    if (const auto mapped = numericRangeInMarkerDocument(reported, axText); mapped && *mapped != reported) {
        candidates.push_back(*mapped);
    }
    for (const TextRange& candidate : candidates) {
        if (candidate == TextRange{0, markerValue.size()}) return false;
    }
    QStringList lines = normalizedLineBreaks(source).split(u'\n');
    if (source.endsWith(u'\n') && !lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return false;
    const QString sourceMarker = markerDocument(joinedWithMarkers(projectedLines(lines)));
    if (reported.location > 0 && discordSourceRow(lines.first()).isList) lines.first() = splitLeadingBlanks(lines.first()).second;
    const QString sourceText = joinedWithMarkers(projectedLines(lines));

    const bool hasSelection = axSelectedText && !axSelectedText->isEmpty();
    const QString collapsed = replacingBlocks(axText, emojiBlocks(axText), false);
    const QString& searched = hasSelection ? collapsed : axText;
    const auto stretchEqualsSelection = [&](const TextRange& range) {
        return range.isValid(markerValue)
               && markerValue.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length)) == *axSelectedText;
    };
    if (hasSelection) {
        for (const TextRange& candidate : candidates) {
            if (!stretchEqualsSelection(candidate)) continue;
            const auto restored = selectedSourceMarkerText(*axSelectedText, candidate, axText);
            if (restored == sourceMarker && occurrences(sourceText, collapsed).size() == 1) return true;
            break;
        }
    }
    const auto hits = occurrences(sourceText, searched);
    if (hits.size() != 1) return false;
    if (hasSelection) {
        for (const TextRange& candidate : candidates) {
            if (stretchEqualsSelection(candidate) && *axSelectedText == sourceMarker) return true;
        }
        QString flatSource = normalizedLineBreaks(source);
        flatSource.remove(u'\n');
        QString flatSelected = *axSelectedText;
        flatSelected.remove(u'\n');
        if (flatSource == flatSelected) return true;
    }
    const qsizetype start = hits.front();
    const qsizetype end = start + sourceText.size();
    const auto reportedStart = static_cast<qsizetype>(reported.location);
    const auto reportedEnd = static_cast<qsizetype>(reported.end());
    const qsizetype startDrift = std::abs(start - reportedStart);
    const qsizetype endDrift = std::abs(end - reportedEnd);
    const qsizetype overlap = std::min(end, reportedEnd) - std::max(start, reportedStart);
    const qsizetype shorter = std::min(sourceText.size(), static_cast<qsizetype>(reported.length));
    if (startDrift >= kMaxDrift || endDrift >= kMaxDrift || overlap < std::max<qsizetype>(1, shorter - 8)) return false;
    return driftIsStructural(QStringView(searched).mid(std::min(start, reportedStart), startDrift))
           && driftIsStructural(QStringView(searched).mid(std::min(end, reportedEnd), endDrift));
}

} // namespace vesk::CanonicalMarkdownProjector
