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


// MARK: HTML

QString decodeEntities(const QString& text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    static const QHash<QString, QString> named{{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""},
                                               {"apos", "'"}, {"nbsp", QString(QChar(0xA0))}};
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype semicolon = text.at(i) == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        if (semicolon > i + 1 && semicolon - i <= 10) {
            const QString name = text.mid(i + 1, semicolon - i - 1);
            std::optional<char32_t> scalar;
            bool ok = false;
            if (name.startsWith(QLatin1String("#x")) || name.startsWith(QLatin1String("#X"))) {
                const uint value = name.mid(2).toUInt(&ok, 16);
                if (ok) scalar = value;
            } else if (name.startsWith(QLatin1Char('#'))) {
                const uint value = name.mid(1).toUInt(&ok, 10);
                if (ok) scalar = value;
            }
            if (scalar && *scalar > 0 && *scalar <= 0x10FFFF && (*scalar < 0xD800 || *scalar > 0xDFFF)) {
                out.append(QString::fromUcs4(&*scalar, 1));
                i = semicolon + 1;
                continue;
            }
            if (const auto found = named.constFind(name); found != named.constEnd()) {
                out.append(*found);
                i = semicolon + 1;
                continue;
            }
        }
        out.append(text.at(i));
        ++i;
    }
    return out;
}

std::optional<std::int64_t> integerAttribute(const QString& tag, const char* name) {
    static const QString pattern = QStringLiteral("\\b%1\\s*=\\s*[\"']?(-?[0-9]+)");
    const QRegularExpression expression(pattern.arg(QLatin1String(name)));
    const auto match = expression.match(tag);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong value = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

struct HTMLList {
    bool ordered = false;
    std::int64_t next = 1;
};

class HTMLReader {
public:
    std::vector<Op> read(const QString& html) {
        qsizetype i = 0;
        while (i < html.size()) {
            if (html.at(i) == QLatin1Char('<')) {
                if (html.mid(i, 4) == QLatin1String("<!--")) {
                    const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                    i = end < 0 ? html.size() : end + 3;
                    continue;
                }
                const qsizetype end = html.indexOf(QLatin1Char('>'), i);
                if (end < 0) break;
                i = tag(html, html.mid(i + 1, end - i - 1), end + 1);
                continue;
            }
            qsizetype end = html.indexOf(QLatin1Char('<'), i);
            if (end < 0) end = html.size();
            text(decodeEntities(html.mid(i, end - i)));
            i = end;
        }
        flush(false);
        return m_ops;
    }

private:
    qsizetype tag(const QString& html, const QString& body, qsizetype after) {
        const bool closing = body.startsWith(QLatin1Char('/'));
        qsizetype nameEnd = closing ? 1 : 0;
        while (nameEnd < body.size() && !body.at(nameEnd).isSpace() && body.at(nameEnd) != QLatin1Char('/')) ++nameEnd;
        const QString name = body.mid(closing ? 1 : 0, nameEnd - (closing ? 1 : 0)).toLower();
        static const QSet<QString> skipped{"script", "style", "head", "title"};
        if (!closing && skipped.contains(name)) {
            const qsizetype end = html.indexOf(QStringLiteral("</") + name, after, Qt::CaseInsensitive);
            const qsizetype close = end < 0 ? -1 : html.indexOf(QLatin1Char('>'), end);
            return close < 0 ? html.size() : close + 1;
        }
        static const QSet<QString> inlineTags{"b", "strong", "i", "em", "u", "s", "del", "strike", "code", "a"};
        if (inlineTags.contains(name)) {
            m_formatting += closing ? -1 : 1;
            m_formatting = std::max(0, m_formatting);
            return after;
        }
        if (name == QLatin1String("br")) {
            flush(true);
            return after;
        }
        if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
            flush(false);
            if (closing) {
                if (!m_lists.empty()) m_lists.pop_back();
            } else {
                m_lists.push_back({name == QLatin1String("ol"), integerAttribute(body, "start").value_or(1)});
            }
            return after;
        }
        static const QSet<QString> blocks{"p", "div", "li", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6", "tr"};
        if (!blocks.contains(name)) return after;
        flush(false);
        int& depth = name == QLatin1String("blockquote") ? m_quote
                     : name == QLatin1String("pre")      ? m_pre
                     : name.startsWith(QLatin1Char('h')) && name.size() == 2 ? m_heading
                                                                              : m_other;
        depth = std::max(0, depth + (closing ? -1 : 1));
        if (name == QLatin1String("li")) {
            if (closing) {
                m_item.reset();
            } else if (!m_lists.empty()) {
                HTMLList& list = m_lists.back();
                if (const auto value = integerAttribute(body, "value")) list.next = *value;
                m_item = Item{list.ordered, std::int64_t(m_lists.size()) - 1, list.ordered ? std::optional(list.next) : std::nullopt};
                if (list.ordered) list.next = list.next + 1;
            }
        }
        return after;
    }

    void text(QString content) {
        if (m_pre == 0) {
            // HTML white space only: a no-break space stays.
            static const QRegularExpression whitespace(QStringLiteral("[ \\t\\n\\f\\r]+"));
            content.replace(whitespace, QStringLiteral(" "));
            if (m_line.isEmpty()) {
                while (content.startsWith(QLatin1Char(' '))) content.remove(0, 1);
            }
        }
        if (content.isEmpty()) return;
        if (m_formatting > 0) m_formatted = true;
        if (m_pre > 0) {
            // Each line of preformatted text is a code line of its own.
            content.remove(QLatin1Char('\r'));
            const QStringList lines = content.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) flush(true);
                m_line.append(lines.at(i));
            }
            return;
        }
        m_line.append(content);
    }

    void flush(bool lineBreak) {
        if (m_pre == 0) {
            while (m_line.endsWith(QLatin1Char(' '))) m_line.chop(1);
        }
        if (m_line.isEmpty() && !lineBreak) return;
        if (!m_line.isEmpty()) {
            Op op{m_line, {}};
            if (m_formatted) op.attributes[QStringLiteral("bold")] = true;
            m_ops.push_back(std::move(op));
        }
        std::map<QString, Value> block;
        if (m_item) {
            block[QStringLiteral("list")] = m_item->ordered ? QStringLiteral("ordered") : QStringLiteral("bullet");
            if (m_item->indent > 0) block[QStringLiteral("indent")] = m_item->indent;
            if (m_item->number) block[QStringLiteral("vesk-list-number")] = *m_item->number;
        }
        if (m_quote > 0) block[QStringLiteral("blockquote")] = true;
        if (m_pre > 0) block[QStringLiteral("code-block")] = true;
        if (m_heading > 0) block[QStringLiteral("header")] = std::int64_t(1);
        m_ops.push_back(Op{QStringLiteral("\n"), std::move(block)});
        m_line.clear();
        m_formatted = false;
    }

    struct Item {
        bool ordered = false;
        std::int64_t indent = 0;
        std::optional<std::int64_t> number;
    };

    std::vector<Op> m_ops;
    std::vector<HTMLList> m_lists;
    std::optional<Item> m_item;
    QString m_line;
    bool m_formatted = false;
    int m_formatting = 0;
    int m_quote = 0;
    int m_pre = 0;
    int m_heading = 0;
    int m_other = 0;
};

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

std::vector<Op> htmlOps(const QString& html) {
    return HTMLReader().read(html);
}

} // namespace vesk::structural
