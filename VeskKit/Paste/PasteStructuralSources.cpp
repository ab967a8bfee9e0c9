#include "VeskKit/Paste/PasteStructuralSources.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace vesk::structural {

namespace {

using Op = PasteStructuralDocument::DeltaOp;
using Value = PasteStructuralDocument::DeltaAttributeValue;

// Inline marks are removed from the visible text; `formatted` reports that
// one was met. Each mark's content holds no further mark of its own kind and
// link texts are taken as they stand, so nesting stays shallow; a closing
// mark that is missing is remembered, so a line of unmatched openers is not
// searched again and again.
class InlineStripper {
public:
    explicit InlineStripper(const QString& text) : m_text(text) {}

    QString strip(qsizetype from, qsizetype to, bool& formatted) {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_text.at(i);
            if (c == QLatin1Char('\\') && i + 1 < to && m_text.at(i + 1).unicode() < 128 && m_text.at(i + 1).isPunct()) {
                out.append(m_text.at(i + 1));
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                const qsizetype end = closing(QStringLiteral("`"), i + 1, to);
                if (end > i + 1) {
                    out.append(m_text.mid(i + 1, end - i - 1));
                    formatted = true;
                    i = end + 1;
                    continue;
                }
            }
            bool matchedPair = false;
            for (const char* pair : {"**", "__", "~~", "*", "_"}) {
                const QString mark = QLatin1String(pair);
                if (!QStringView(m_text).mid(i, to - i).startsWith(mark)) continue;
                const qsizetype start = i + mark.size();
                if (start >= to || m_text.at(start).isSpace()) continue;
                if (mark == QLatin1String("_") && i > 0 && m_text.at(i - 1).isLetterOrNumber()) continue;
                const qsizetype end = closing(mark, start + 1, to);
                if (end < 0 || m_text.at(end - 1).isSpace()) continue;
                out.append(strip(start, end, formatted));
                formatted = true;
                i = end + mark.size();
                matchedPair = true;
                break;
            }
            if (matchedPair) continue;
            if (c == QLatin1Char('[')) {
                const qsizetype middle = closing(QStringLiteral("]("), i + 1, to);
                const qsizetype end = middle < 0 ? -1 : closing(QStringLiteral(")"), middle + 2, to);
                if (end > 0) {
                    out.append(m_text.mid(i + 1, middle - i - 1));
                    formatted = true;
                    i = end + 1;
                    continue;
                }
            }
            out.append(c);
            ++i;
        }
        if (out.contains(QLatin1String("http://")) || out.contains(QLatin1String("https://"))) formatted = true;
        return out;
    }

private:
    qsizetype closing(QStringView mark, qsizetype from, qsizetype to) {
        const QString key = mark.toString();
        const auto missing = m_missingFrom.constFind(key);
        if (missing != m_missingFrom.constEnd() && from >= *missing) return -1;
        const qsizetype at = m_text.indexOf(mark, from);
        if (at < 0) {
            m_missingFrom[key] = std::min(from, m_missingFrom.value(key, from));
            return -1;
        }
        return at + mark.size() <= to ? at : -1;
    }

    const QString& m_text;
    QHash<QString, qsizetype> m_missingFrom;
};

QString stripInline(const QString& text, bool& formatted) {
    return InlineStripper(text).strip(0, text.size(), formatted);
}

std::optional<std::pair<qsizetype, std::int64_t>> orderedPrefix(const QString& text) {
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits) >= QLatin1Char('0') && text.at(digits) <= QLatin1Char('9'))
        ++digits;
    if (digits == 0) return std::nullopt;
    bool ok = false;
    const qlonglong number = text.left(digits).toLongLong(&ok);
    if (!ok) return std::nullopt;
    const QStringView rest = QStringView(text).mid(digits);
    if (rest.startsWith(QLatin1String(". ")) || rest.startsWith(QLatin1String(") ")))
        return std::pair<qsizetype, std::int64_t>{digits + 2, number};
    return std::nullopt;
}

bool startsWithBullet(const QString& text) {
    return text.startsWith(QLatin1String("- ")) || text.startsWith(QLatin1String("* ")) ||
           text.startsWith(QLatin1String("+ "));
}

void appendLine(std::vector<Op>& ops, QString text, std::map<QString, Value> block, bool terminated) {
    std::int64_t pairs = 0;
    while (text.startsWith(QLatin1String("  "))) {
        text.remove(0, 2);
        ++pairs;
    }
    if (pairs > 0) block[QStringLiteral("indent")] = std::min<std::int64_t>(pairs, 8);
    if (text.startsWith(QLatin1Char(' ')) && (startsWithBullet(text.mid(1)) || orderedPrefix(text.mid(1))))
        text.remove(0, 1);
    if (text.startsWith(QLatin1String("> "))) {
        block[QStringLiteral("blockquote")] = true;
        text.remove(0, 2);
    }
    qsizetype hashes = 0;
    while (hashes < text.size() && text.at(hashes) == QLatin1Char('#')) ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < text.size() && text.at(hashes) == QLatin1Char(' ')) {
        block[QStringLiteral("header")] = std::int64_t(hashes);
        text.remove(0, hashes + 1);
    }
    if (startsWithBullet(text)) {
        block[QStringLiteral("list")] = QStringLiteral("bullet");
        text.remove(0, 2);
        if (text.startsWith(QLatin1String("[ ] ")) || text.toLower().startsWith(QLatin1String("[x] ")))
            text.remove(0, 4);
    } else if (const auto prefix = orderedPrefix(text)) {
        block[QStringLiteral("list")] = QStringLiteral("ordered");
        block[QStringLiteral("vesk-list-number")] = prefix->second;
        text.remove(0, prefix->first);
    }
    bool formatted = false;
    const QString visible = stripInline(text, formatted);
    if (!visible.isEmpty()) {
        Op op{visible, {}};
        if (formatted) op.attributes[QStringLiteral("bold")] = true;
        ops.push_back(std::move(op));
    }
    if (terminated || !block.empty()) ops.push_back(Op{QStringLiteral("\n"), std::move(block)});
}

std::vector<Op> blockMarkdownOps(const QString& markdown) {
    std::vector<Op> ops;
    if (markdown.isEmpty()) return ops;
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    const qsizetype count = lines.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& line = lines.at(i);
        const bool terminated = i + 1 < count;
        if (!terminated && line.isEmpty()) break;
        qsizetype ticks = 0;
        while (ticks < line.size() && line.at(ticks) == QLatin1Char('`')) ++ticks;
        if (ticks >= 3 && !line.mid(ticks).contains(QLatin1Char('`'))) {
            if (!terminated) break;
            const QString marker(ticks, QLatin1Char('`'));
            qsizetype g = i + 1;
            for (; g < count; ++g) {
                if (lines.at(g) == marker) break;
                if (g + 1 == count && lines.at(g).isEmpty()) break;
                if (!lines.at(g).isEmpty()) ops.push_back(Op{lines.at(g), {}});
                ops.push_back(Op{QStringLiteral("\n"), {{QStringLiteral("code-block"), true}}});
            }
            i = g;
            continue;
        }
        appendLine(ops, line, {}, terminated);
    }
    return ops;
}

} // namespace

std::vector<Op> markdownOps(const QString& markdown) {
    return blockMarkdownOps(markdown);
}

std::vector<Op> inlineMarkdownOps(const QString& markdown) {
    std::vector<Op> ops;
    if (markdown.isEmpty()) return ops;
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool terminated = i + 1 < lines.size();
        bool formatted = false;
        const QString visible = stripInline(lines.at(i), formatted);
        if (!visible.isEmpty()) {
            Op op{visible, {}};
            if (formatted) op.attributes[QStringLiteral("bold")] = true;
            ops.push_back(std::move(op));
        }
        if (terminated) ops.push_back(Op{QStringLiteral("\n"), {}});
    }
    return ops;
}

} // namespace vesk::structural
