#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <QRegularExpression>

#include <limits>

namespace vesk {

namespace {

using Kind = PasteStructuralBlockKind;
using Match = PasteStructuralReadbackMatch;
using Blocks = std::vector<PasteStructuralBlock>;

Match downgraded(Match match) { return match == Match::matched ? Match::unobservable : match; }

bool sameText(const QString& a, const QString& b) { return a == b || nfc(a) == nfc(b); }

bool isList(Kind kind) { return kind == Kind::bullet || kind == Kind::ordered; }

// Spaces, tabs and other horizontal white space; line breaks stay.
bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start))) ++start;
    while (end > start && isHorizontalSpace(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QStringList readbackLines(const QString& readback) {
    QString text = readback;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

const QRegularExpression& decimalOrderedLine() {
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]*)[.)][ \\t]?(.*)$"));
    return pattern;
}

const QRegularExpression& decimalOrderedMarker() {
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]*)[.)][ \\t]?"));
    return pattern;
}

PasteStructuralBlock parseRichReadbackLine(const QString& line, int root, int perLevel,
                                           const std::map<QString, int>& glyphLevels) {
    const auto& markers = SlackTextyAXListDialect::indentByMarker();
    if (!line.isEmpty()) {
        if (const auto marker = markers.find(line.at(0).unicode()); marker != markers.end())
            return PasteStructuralBlock(Kind::bullet, marker->second, trimmedHorizontally(line.mid(1)), std::nullopt);
    }
    qsizetype leading = 0;
    while (leading < line.size() && (line.at(leading) == QLatin1Char(' ') || line.at(leading) == QLatin1Char('\t')))
        ++leading;
    const std::int64_t depth = std::max<qsizetype>(0, leading - root) / std::max(1, perLevel);
    const QString trimmed = trimmedHorizontally(line);
    if (leading == 0) {
        if (const auto row = SlackTextyAXListDialect::renderedOrderedRow(line))
            return PasteStructuralBlock(Kind::ordered, std::max(0, row->level), row->text, std::nullopt);
    }
    if (const auto match = decimalOrderedLine().match(trimmed);
        match.hasMatch() && match.capturedStart(0) == 0 && match.capturedLength(0) == trimmed.size())
        return PasteStructuralBlock(Kind::ordered, depth, match.captured(2), std::nullopt);
    static const QString glyphs = QStringLiteral(u"\u2022\u25E6\u25AA\u25A0-*+");
    if (!trimmed.isEmpty() && glyphs.contains(trimmed.at(0))) {
        const auto level = glyphLevels.find(trimmed.left(1));
        return PasteStructuralBlock(Kind::bullet, level != glyphLevels.end() ? level->second : depth,
                                    trimmedHorizontally(trimmed.mid(1)), std::nullopt);
    }
    return PasteStructuralBlock(Kind::paragraph, 0, line, std::nullopt);
}

std::optional<std::int64_t> orderedMarkerOrdinal(const QString& line) {
    if (const auto row = SlackTextyAXListDialect::renderedOrderedRow(line)) return row->ordinal;
    const auto match = decimalOrderedMarker().match(trimmedHorizontally(line));
    if (!match.hasMatch() || match.capturedStart(0) != 0) return std::nullopt;
    bool ok = false;
    const qlonglong value = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The number each ordered block must show, in one forward pass: an explicit
// ordinal, else one more than the ordered block before it at the same depth
// (deeper blocks skipped), else 1. Computed ahead so that a long list costs
// no recursion.
std::vector<std::int64_t> expectedOrderedOrdinals(const Blocks& blocks) {
    std::vector<std::int64_t> expected(blocks.size(), 1);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].ordinal) {
            expected[i] = *blocks[i].ordinal;
            continue;
        }
        const std::int64_t depth = blocks[i].indent;
        for (std::size_t j = i; j-- > 0;) {
            if (blocks[j].indent > depth) continue;
            if (blocks[j].kind == Kind::ordered && blocks[j].indent == depth)
                expected[i] = expected[j] == std::numeric_limits<std::int64_t>::max() ? expected[j] : expected[j] + 1;
            break;
        }
    }
    return expected;
}

bool isFirstBlockOfListRun(std::size_t i, const Blocks& blocks) {
    if (i >= blocks.size() || !isList(blocks[i].kind)) return false;
    return i == 0 || blocks[i - 1].kind != blocks[i].kind || blocks[i - 1].indent != blocks[i].indent;
}

// Drops the empty paragraphs that a host may collapse; nothing when there
// were none.
std::optional<Blocks> withoutEmptyParagraphs(const Blocks& blocks) {
    Blocks kept;
    for (const auto& block : blocks)
        if (block.kind != Kind::paragraph || !block.text.isEmpty()) kept.push_back(block);
    if (kept.size() == blocks.size()) return std::nullopt;
    return kept;
}

} // namespace

PasteStructuralReadbackMatch PasteStructuralDocument::readbackMatch(const QString& readback,
                                                                    const PasteIntegrityAdapter& adapter) const {
    switch (adapter.kind) {
    case PasteIntegrityAdapterKind::slackTexty:
        return slackTextyReadbackMatch(readback, adapter.allowsCollapsedParagraphSeparators);
    case PasteIntegrityAdapterKind::browserRich:
    case PasteIntegrityAdapterKind::nativeRich:
    case PasteIntegrityAdapterKind::blockDocument:
    case PasteIntegrityAdapterKind::developerChat:
        return richAXReadbackMatch(readback, adapter);
    default:
        return Match::mismatched;
    }
}

PasteStructuralReadbackMatch PasteStructuralDocument::slackTextyReadbackMatch(
    const QString& readback, bool allowsCollapsedParagraphSeparators) const {
    const QStringList lines = readbackLines(readback);
    const Match result = slackTextyBlocksReadbackMatch(blocks, lines);
    if (result != Match::mismatched || !allowsCollapsedParagraphSeparators) return result;
    const auto kept = withoutEmptyParagraphs(blocks);
    return kept ? downgraded(slackTextyBlocksReadbackMatch(*kept, lines)) : Match::mismatched;
}

PasteStructuralReadbackMatch PasteStructuralDocument::richAXReadbackMatch(const QString& readback,
                                                                          const PasteIntegrityAdapter& adapter) const {
    Blocks trimmed = blocks;
    while (!trimmed.empty() && trimmed.back().kind == Kind::paragraph && trimmed.back().indent == 0 &&
           trimmed.back().text.isEmpty() && !trimmed.back().ordinal)
        trimmed.pop_back();
    const QStringList lines = readbackLines(readback);
    const Match result = richBlocksReadbackMatch(trimmed, lines, adapter);
    if (result != Match::mismatched || !adapter.allowsCollapsedParagraphSeparators) return result;
    const auto kept = withoutEmptyParagraphs(trimmed);
    return kept ? downgraded(richBlocksReadbackMatch(*kept, lines, adapter)) : Match::mismatched;
}

PasteStructuralReadbackMatch PasteStructuralDocument::slackTextyBlocksReadbackMatch(const Blocks& expected,
                                                                                    const QStringList& lines) const {
    const Match start = hasInlineFormatting ? Match::unobservable : Match::matched;
    if (expected.size() != std::size_t(lines.size())) return Match::mismatched;
    std::vector<PasteStructuralBlock> parsed;
    for (const QString& line : lines) parsed.push_back(parseRichReadbackLine(line, 0, 2, {}));
    const auto ordinals = expectedOrderedOrdinals(expected);

    Match result = start;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& b = expected[i];
        const auto& p = parsed[i];
        switch (b.kind) {
        case Kind::paragraph:
            if (p.kind != Kind::paragraph || !sameText(p.text, b.text)) return Match::mismatched;
            break;
        case Kind::blockquote:
        case Kind::codeBlock:
        case Kind::heading:
            if (!sameText(p.text, b.text)) return Match::mismatched;
            result = downgraded(result);
            break;
        case Kind::bullet:
        case Kind::ordered:
            if (p.kind == b.kind) {
                if (!sameText(p.text, b.text) || p.indent != b.indent) return Match::mismatched;
                if (b.kind == Kind::ordered && orderedMarkerOrdinal(lines.at(qsizetype(i))) != ordinals[i])
                    return Match::mismatched;
            } else if (p.kind != Kind::paragraph) {
                return Match::mismatched;
            } else {
                // The host hid this row's marker: when a later row of the
                // same run shows it, the run is visible and only the text of
                // this row needs to agree.
                bool runShowsMarker = false;
                if (isFirstBlockOfListRun(i, expected)) {
                    for (std::size_t j = i + 1;
                         j < expected.size() && expected[j].kind == b.kind && expected[j].indent == b.indent; ++j)
                        if (parsed[j].kind == b.kind) runShowsMarker = true;
                }
                if (!sameText(p.text, b.text)) return Match::mismatched;
                if (!runShowsMarker) result = downgraded(result);
            }
            break;
        }
    }
    return result;
}

PasteStructuralReadbackMatch PasteStructuralDocument::richBlocksReadbackMatch(
    const Blocks& expected, const QStringList& lines, const PasteIntegrityAdapter& adapter) const {
    if (expected.size() != std::size_t(lines.size())) return Match::mismatched;
    Match result = hasInlineFormatting ? Match::unobservable : Match::matched;
    const auto ordinals = expectedOrderedOrdinals(expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& b = expected[i];
        const QString& line = lines.at(qsizetype(i));
        const auto p = parseRichReadbackLine(line, adapter.listRootIndentColumns, adapter.listIndentColumnsPerLevel,
                                             adapter.listBulletGlyphLevels);
        switch (b.kind) {
        case Kind::paragraph:
            if (!sameText(line, b.text)) return Match::mismatched;
            break;
        case Kind::bullet:
        case Kind::ordered:
            if (!sameText(p.text, b.text)) return Match::mismatched;
            if (p.kind == Kind::paragraph) {
                result = downgraded(result);
                break;
            }
            if (p.kind != b.kind || p.indent != b.indent) return Match::mismatched;
            if (b.kind == Kind::ordered &&
                orderedMarkerOrdinal(line) != ordinals[i])
                return Match::mismatched;
            break;
        case Kind::blockquote:
        case Kind::codeBlock:
        case Kind::heading:
            if (!sameText(p.text, b.text) && !sameText(line, b.text)) return Match::mismatched;
            result = downgraded(result);
            break;
        }
    }
    return result;
}

} // namespace vesk
