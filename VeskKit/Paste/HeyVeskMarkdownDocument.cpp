#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <unicode/uchar.h>

namespace vesk {

namespace {

constexpr detail::RawTable<HeyVeskCalloutKind, 5> kCalloutKinds{{
    {HeyVeskCalloutKind::note, "note"},
    {HeyVeskCalloutKind::tip, "tip"},
    {HeyVeskCalloutKind::important, "important"},
    {HeyVeskCalloutKind::warning, "warning"},
    {HeyVeskCalloutKind::caution, "caution"},
}};

using Block = HeyVeskMarkdownBlock;

Block make(Block::Kind kind, QString text = {}) {
    Block block;
    block.kind = kind;
    block.text = std::move(text);
    return block;
}

} // namespace

QString rawValue(HeyVeskCalloutKind kind) {
    return detail::rawOf(kCalloutKinds, kind);
}

template <>
std::optional<HeyVeskCalloutKind> fromRaw<HeyVeskCalloutKind>(QStringView raw) {
    return detail::parseRaw(kCalloutKinds, raw);
}

Block Block::heading(int level, QString text) {
    Block b = make(Kind::heading, std::move(text));
    b.level = level;
    return b;
}
Block Block::paragraph(QString text) { return make(Kind::paragraph, std::move(text)); }
Block Block::unordered(int indent, QString text) {
    Block b = make(Kind::unordered, std::move(text));
    b.indent = indent;
    return b;
}
Block Block::ordered(int indent, QString number, QString text) {
    Block b = make(Kind::ordered, std::move(text));
    b.indent = indent;
    b.number = std::move(number);
    return b;
}
Block Block::listContinuation(int indent, int contentColumn, bool startsParagraph, QString text) {
    Block b = make(Kind::listContinuation, std::move(text));
    b.indent = indent;
    b.contentColumn = contentColumn;
    b.startsParagraph = startsParagraph;
    return b;
}
Block Block::task(int indent, bool checked, QString text) {
    Block b = make(Kind::task, std::move(text));
    b.indent = indent;
    b.checked = checked;
    return b;
}
Block Block::quote(QString text) { return make(Kind::quote, std::move(text)); }
Block Block::callout(HeyVeskCalloutKind kind, QString text) {
    Block b = make(Kind::callout, std::move(text));
    b.calloutKind = kind;
    return b;
}
Block Block::code(std::optional<QString> language, QString text) {
    Block b = make(Kind::code, std::move(text));
    b.language = std::move(language);
    return b;
}
Block Block::table(QStringList headers, std::vector<QStringList> rows) {
    Block b = make(Kind::table);
    b.headers = std::move(headers);
    b.rows = std::move(rows);
    return b;
}
Block Block::mermaid(QString text) { return make(Kind::mermaid, std::move(text)); }
Block Block::divider() { return make(Kind::divider); }
Block Block::spacer() { return make(Kind::spacer); }

namespace HeyVeskMarkdownDocument {

namespace {

QStringList sourceLines(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    return normalized.split(u'\n');
}

int leadingSpaces(const QString& line) {
    int count = 0;
    while (count < line.size() && line[count] == u' ') ++count;
    return count;
}

QString dropCharacters(const QString& text, qsizetype count) {
    const QStringList chars = graphemeClusters(text);
    QString rest;
    for (qsizetype i = count; i < chars.size(); ++i) rest += chars[i];
    return rest;
}

std::optional<int> openingFenceLength(const QString& trimmed) {
    int n = 0;
    while (n < trimmed.size() && trimmed[n] == u'`') ++n;
    return n >= 3 ? std::optional<int>(n) : std::nullopt;
}

bool isClosingFence(const QString& trimmed, int length) {
    if (trimmed.size() < length) return false;
    for (int i = 0; i < length; ++i) {
        if (trimmed[i] != u'`') return false;
    }
    return trimmedHorizontal(QStringView(trimmed).sliced(length)).isEmpty();
}

struct Heading {
    int level;
    QString text;
};

std::optional<Heading> headingIn(const QString& trimmed) {
    int hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == u'#') ++hashes;
    if (hashes < 1 || hashes > 6 || hashes >= trimmed.size() || trimmed[hashes] != u' ') {
        return std::nullopt;
    }
    return Heading{hashes, trimmed.mid(hashes + 1)};
}

bool isNumericCharacter(QStringView character) {
    if (character.isEmpty()) return false;
    const char32_t scalar = character.size() > 1 && character[0].isHighSurrogate()
                                ? QChar::surrogateToUcs4(character[0], character[1])
                                : character[0].unicode();
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

struct ListItem {
    int spaces;
    int indent;
    std::optional<QString> number;  // none for a bullet
    QString text;
    int contentColumn;
};

std::optional<ListItem> listItemIn(const QString& raw) {
    const int s = leadingSpaces(raw);
    const QStringList chars = graphemeClusters(QStringView(raw).sliced(s));
    const int indent = std::min(s / 2, 8);
    const auto rest = [&](qsizetype from) {
        QString text;
        for (qsizetype i = from; i < chars.size(); ++i) text += chars[i];
        return text;
    };
    if (chars.size() >= 2 && (chars[0] == u"-" || chars[0] == u"*" || chars[0] == u"+")
        && chars[1] == u" ") {
        return ListItem{s, indent, std::nullopt, rest(2), s + 2};
    }
    qsizetype run = 0;
    while (run < chars.size() && isNumericCharacter(chars[run])) ++run;
    if (run == 0 || run + 2 > chars.size()) return std::nullopt;
    if ((chars[run] != u"." && chars[run] != u")") || chars[run + 1] != u" ") return std::nullopt;
    QString number;
    for (qsizetype i = 0; i < run; ++i) number += chars[i];
    return ListItem{s, indent, number, rest(run + 2), static_cast<int>(s + run + 2)};
}

std::optional<QStringList> tableRow(const QString& line) {
    QString trimmed = trimmedHorizontal(line);
    if (!trimmed.contains(u'|')) return std::nullopt;
    qsizetype start = 0;
    qsizetype end = trimmed.size();
    while (start < end && trimmed[start] == u'|') ++start;
    while (end > start && trimmed[end - 1] == u'|') --end;
    QStringList cells;
    for (const QString& piece : trimmed.mid(start, end - start).split(u'|')) {
        cells.append(trimmedHorizontal(piece));
    }
    return cells;
}

bool isTableDivider(const QString& line, qsizetype columns) {
    const auto cells = tableRow(line);
    if (!cells || cells->size() != columns) return false;
    for (QString cell : *cells) {
        while (cell.startsWith(u':')) cell.remove(0, 1);
        while (cell.endsWith(u':')) cell.chop(1);
        if (cell.size() < 3) return false;
        for (QChar c : cell) {
            if (c != u'-') return false;
        }
    }
    return true;
}

struct Callout {
    HeyVeskCalloutKind kind;
    QString text;
};

std::optional<Callout> calloutIn(const QString& trimmed) {
    if (!trimmed.startsWith(QStringLiteral("> [!"))) return std::nullopt;
    const qsizetype close = trimmed.indexOf(u']');
    if (close <= 4) return std::nullopt;
    const auto kind = fromRaw<HeyVeskCalloutKind>(trimmed.mid(4, close - 4).toLower());
    if (!kind) return std::nullopt;
    QString text = trimmedHorizontal(QStringView(trimmed).sliced(close + 1));
    if (text.isEmpty()) {
        text = rawValue(*kind);
        text[0] = text[0].toUpper();
    }
    return Callout{*kind, text};
}

bool isDividerLine(const QString& trimmed) {
    return trimmed == u"---" || trimmed == u"***" || trimmed == u"___";
}

struct OpenItem {
    int markerColumn;
    int contentColumn;
    int indent;
};

} // namespace

std::map<qsizetype, ListContinuation> listContinuations(const QStringList& lines) {
    std::map<qsizetype, ListContinuation> result;
    std::vector<OpenItem> stack;
    std::vector<qsizetype> pendingBlanks;
    int fence = 0;
    for (qsizetype t = 0; t < lines.size(); ++t) {
        const QString& raw = lines[t];
        const QString trimmed = trimmedHorizontal(raw);
        if (fence > 0) {
            if (isClosingFence(trimmed, fence)) fence = 0;
            continue;
        }
        if (const auto length = openingFenceLength(trimmed)) {
            fence = *length;
            stack.clear();
            pendingBlanks.clear();
            continue;
        }
        if (trimmed.isEmpty()) {
            pendingBlanks.push_back(t);
            continue;
        }
        const int spaces = leadingSpaces(raw);
        if (const auto item = listItemIn(raw)) {
            while (!stack.empty() && stack.back().markerColumn >= spaces) stack.pop_back();
            if (!stack.empty() && stack.back().indent < item->indent) {
                for (qsizetype blank : pendingBlanks) {
                    result[blank] = ListContinuation{stack.back().indent, stack.back().contentColumn, true};
                }
            }
            stack.push_back(OpenItem{spaces, item->contentColumn, item->indent});
            pendingBlanks.clear();
            continue;
        }
        while (!stack.empty() && stack.back().contentColumn > spaces) stack.pop_back();
        if (stack.empty() || headingIn(trimmed) || trimmed.startsWith(u'>') || isDividerLine(trimmed)) {
            stack.clear();
            pendingBlanks.clear();
            continue;
        }
        const OpenItem& top = stack.back();
        for (qsizetype blank : pendingBlanks) {
            result[blank] = ListContinuation{top.indent, top.contentColumn, true};
        }
        result[t] = ListContinuation{top.indent, top.contentColumn, !pendingBlanks.empty()};
        pendingBlanks.clear();
    }
    return result;
}

std::vector<HeyVeskMarkdownBlock> parse(const QString& text, const BlockCallback& onBlock) {
    const QStringList lines = sourceLines(text);
    const auto continuations = listContinuations(lines);
    const qsizetype count = lines.size();
    std::vector<Block> blocks;
    const auto append = [&](Block block, qsizetype begin, qsizetype end) {
        if (onBlock) onBlock(block, begin, end);
        blocks.push_back(std::move(block));
    };
    QStringList paragraph;
    qsizetype paragraphStart = 0;
    const auto flush = [&](qsizetype upTo) {
        if (paragraph.isEmpty()) return;
        append(Block::paragraph(paragraph.join(u'\n')), paragraphStart, upTo);
        paragraph.clear();
    };

    qsizetype t = 0;
    while (t < count) {
        const QString& raw = lines[t];
        const QString trimmed = trimmedHorizontal(raw);
        if (const auto it = continuations.find(t); it != continuations.end()) {
            flush(t);
            if (!trimmed.isEmpty()) {
                const ListContinuation& c = it->second;
                append(Block::listContinuation(c.indent, c.contentColumn, c.startsParagraph,
                                               dropCharacters(raw, c.contentColumn)),
                       t, t + 1);
            }
            ++t;
            continue;
        }
        if (const auto fence = openingFenceLength(trimmed)) {
            flush(t);
            const QString info = trimmedHorizontal(QStringView(trimmed).sliced(*fence));
            QStringList code;
            qsizetype g = t + 1;
            while (g < count && !isClosingFence(trimmedHorizontal(lines[g]), *fence)) code.append(lines[g++]);
            const qsizetype end = g < count ? g + 1 : count;
            if (info.compare(QStringLiteral("mermaid"), Qt::CaseInsensitive) == 0) {
                append(Block::mermaid(code.join(u'\n')), t, end);
            } else {
                append(Block::code(info.isEmpty() ? std::nullopt : std::optional<QString>(info),
                                   code.join(u'\n')),
                       t, end);
            }
            t = end;
            continue;
        }
        if (trimmed.isEmpty()) {
            flush(t);
            if (t != count - 1 && (blocks.empty() || blocks.back().kind != Block::Kind::spacer)) {
                append(Block::spacer(), t, t + 1);
            }
            ++t;
            continue;
        }
        if (t + 1 < count) {
            const auto headers = tableRow(raw);
            if (headers && isTableDivider(lines[t + 1], headers->size())) {
                flush(t);
                std::vector<QStringList> rows;
                qsizetype g = t + 2;
                while (g < count && !trimmedHorizontal(lines[g]).isEmpty()) {
                    auto row = tableRow(lines[g]);
                    if (!row) break;
                    rows.push_back(std::move(*row));
                    ++g;
                }
                append(Block::table(*headers, std::move(rows)), t, g);
                t = g;
                continue;
            }
        }
        if (isDividerLine(trimmed)) {
            flush(t);
            append(Block::divider(), t, t + 1);
        } else if (const auto heading = headingIn(trimmed)) {
            flush(t);
            append(Block::heading(heading->level, heading->text), t, t + 1);
        } else if (const auto item = listItemIn(raw)) {
            flush(t);
            const QString lower = item->text.toLower();
            if (item->number) {
                append(Block::ordered(item->indent, *item->number, item->text), t, t + 1);
            } else if (lower.startsWith(QStringLiteral("[ ] ")) || lower.startsWith(QStringLiteral("[x] "))) {
                append(Block::task(item->indent, lower.startsWith(u"[x] "), item->text.mid(4)), t, t + 1);
            } else {
                append(Block::unordered(item->indent, item->text), t, t + 1);
            }
        } else if (const auto callout = calloutIn(trimmed)) {
            flush(t);
            append(Block::callout(callout->kind, callout->text), t, t + 1);
        } else if (trimmed.startsWith(QStringLiteral("> "))) {
            flush(t);
            append(Block::quote(trimmed.mid(2)), t, t + 1);
        } else {
            if (paragraph.isEmpty()) paragraphStart = t;
            paragraph.append(raw);
        }
        ++t;
    }
    flush(count);
    while (!blocks.empty() && blocks.back().kind == Block::Kind::spacer) blocks.pop_back();
    return blocks;
}

std::vector<SourceBlock> sourceBlocks(const QString& text) {
    std::vector<SourceBlock> result;
    parse(text, [&](const Block& block, qsizetype begin, qsizetype end) {
        result.push_back(SourceBlock{block, begin, end});
    });
    return result;
}

bool isPlainProse(const QString& text) {
    const auto blocks = parse(text);
    if (blocks.empty()) return false;
    for (const Block& block : blocks) {
        if (block.kind == Block::Kind::spacer) continue;
        if (block.kind != Block::Kind::paragraph) return false;
        const QuillDelta delta = ConstrainedMarkdown::parseInlineContent(block.text);
        for (const QuillOp& op : delta.ops) {
            if (!op.attributes.empty()) return false;
        }
        if (delta.plainText() != block.text) return false;
    }
    return true;
}

} // namespace HeyVeskMarkdownDocument

} // namespace vesk
