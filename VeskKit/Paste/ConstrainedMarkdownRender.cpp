#include "VeskKit/Paste/ConstrainedMarkdown.h"

#include "VeskKit/Paste/TextCharacters.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vesk::ConstrainedMarkdown {

namespace {

// Host texty may carry any 64-bit value; widths are bounded before they
// become runs of spaces or backticks.
constexpr std::int64_t kMaxRenderedWidth = 40000;

std::int64_t clampWidth(std::int64_t value) {
    return std::clamp<std::int64_t>(value, 0, kMaxRenderedWidth);
}

std::int64_t indentLevel(const QuillAttributes& attributes) {
    return std::clamp<std::int64_t>(intAttribute(attributes, QStringLiteral("indent")).value_or(0), 0, 8);
}

QString escaped(const QString& text, QStringView set) {
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (set.contains(c)) result += u'\\';
        result += c;
    }
    return result;
}

std::pair<QString, QString> splitLeadingBlanks(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
    return {line.left(n), line.mid(n)};
}

QString blockPrefix(const QuillAttributes& attributes, std::optional<std::int64_t> orderedNumber) {
    QString prefix(static_cast<qsizetype>(2 * indentLevel(attributes)), u' ');
    if (const auto header = intAttribute(attributes, QStringLiteral("header")); header && *header >= 1 && *header <= 6) {
        prefix += QString(static_cast<qsizetype>(*header), u'#') + u' ';
    }
    if (isTrue(attributes, QStringLiteral("blockquote"))) prefix += QStringLiteral("> ");
    const auto list = stringAttribute(attributes, QStringLiteral("list"));
    if (!list) return prefix;
    if (const auto column = intAttribute(attributes, QStringLiteral("vesk-list-source-column"))) {
        prefix = QString(static_cast<qsizetype>(clampWidth(*column)), u' ');
    }
    if (*list != u"ordered") {
        const auto marker = stringAttribute(attributes, QStringLiteral("vesk-list-marker"));
        const bool known = marker && (*marker == u"-" || *marker == u"*" || *marker == u"+");
        prefix += (known ? *marker : QStringLiteral("-")) + u' ';
    } else {
        std::int64_t number = orderedNumber.value_or(1);
        if (const auto written = intAttribute(attributes, QStringLiteral("vesk-list-number"))) {
            number = std::max<std::int64_t>(*written, 0);
        }
        const auto delimiter = stringAttribute(attributes, QStringLiteral("vesk-list-delimiter"));
        prefix += QString::number(number) + (delimiter == u")" ? u')' : u'.') + u' ';
    }
    if (isTrue(attributes, QStringLiteral("vesk-task"))) {
        prefix += isTrue(attributes, QStringLiteral("vesk-task-checked")) ? QStringLiteral("[x] ")
                                                                          : QStringLiteral("[ ] ");
    }
    return prefix;
}

QString renderLine(const DeltaLine& line, std::optional<std::int64_t> orderedNumber) {
    QString body;
    for (const QuillOp& op : line.ops) body += renderInline(op);
    if (const auto column = intAttribute(line.blockAttributes, QStringLiteral("vesk-list-continuation"))) {
        if (body.isEmpty()) return {};
        const QString text = QString(static_cast<qsizetype>(clampWidth(*column)), u' ') + body;
        return escapeOrderedListStart(text).value_or(text);
    }
    const QString prefix = blockPrefix(line.blockAttributes, orderedNumber);
    const bool blank = std::all_of(prefix.begin(), prefix.end(), [](QChar c) { return c == u' '; });
    return blank ? escapeLineStart(prefix + body) : prefix + body;
}

} // namespace

qsizetype longestRun(QChar character, const QString& text) {
    qsizetype best = 0;
    qsizetype run = 0;
    for (QChar c : text) {
        run = c == character ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

QString renderInline(const QuillOp& op) {
    QString text = escaped(op.insert, u"\\*`_~[]");
    const QuillAttributes& a = op.attributes;
    if (isTrue(a, QStringLiteral("code"))) text = u'`' + text + u'`';
    if (const auto link = stringAttribute(a, QStringLiteral("link"))) {
        text = u'[' + text + QStringLiteral("](") + escaped(*link, u"\\()") + u')';
    }
    if (isTrue(a, QStringLiteral("bold"))) text = QStringLiteral("**") + text + QStringLiteral("**");
    if (isTrue(a, QStringLiteral("italic"))) text = u'_' + text + u'_';
    if (isTrue(a, QStringLiteral("strike"))) text = QStringLiteral("~~") + text + QStringLiteral("~~");
    return text;
}

std::optional<QString> escapeOrderedListStart(const QString& line) {
    const auto [blanks, rest] = splitLeadingBlanks(line);
    const auto prefix = orderedListPrefix(rest);
    if (!prefix) return std::nullopt;
    const QStringList chars = graphemeClusters(rest);
    QString result = blanks;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (i == prefix->length - 2) result += u'\\';
        result += chars[i];
    }
    return result;
}

QString escapeLineStart(const QString& line) {
    if (auto ordered = escapeOrderedListStart(line)) return *ordered;
    const auto [blanks, rest] = splitLeadingBlanks(line);
    bool needs = rest.startsWith(QStringLiteral("- ")) || rest.startsWith(QStringLiteral("* "))
                 || rest.startsWith(QStringLiteral("+ ")) || rest.startsWith(QStringLiteral("> "))
                 || openingFence(rest).has_value();
    if (!needs) {
        qsizetype hashes = 0;
        while (hashes < rest.size() && rest[hashes] == u'#') ++hashes;
        needs = hashes >= 1 && hashes <= 6 && hashes < rest.size() && rest[hashes] == u' ';
    }
    return needs ? blanks + u'\\' + rest : line;
}

QString render(const QuillDelta& delta) {
    const std::vector<DeltaLine> lines = DeltaLine::lines(delta);
    QStringList output;
    std::map<std::int64_t, std::int64_t> counters;
    const auto isCodeLine = [](const DeltaLine& line) {
        return !line.blockAttributes.empty() && isTrue(line.blockAttributes, QStringLiteral("code-block"));
    };
    std::size_t i = 0;
    while (i < lines.size()) {
        const DeltaLine& line = lines[i];
        if (isCodeLine(line)) {
            QStringList texts;
            std::size_t j = i;
            for (; j < lines.size() && isCodeLine(lines[j]); ++j) {
                QString text;
                for (const QuillOp& op : lines[j].ops) text += op.insert;
                texts.append(text);
            }
            const QString body = texts.join(u'\n');
            const std::int64_t written = clampWidth(
                intAttribute(line.blockAttributes, QStringLiteral("vesk-code-fence-length")).value_or(0));
            const qsizetype length = static_cast<qsizetype>(
                std::max<std::int64_t>({3, written, longestRun(u'`', body) + 1}));
            const QString fence(length, u'`');
            QStringList block{fence + stringAttribute(line.blockAttributes, QStringLiteral("code-language")).value_or(QString())};
            block += texts;
            block.append(fence);
            output.append(block.join(u'\n'));
            counters.clear();
            i = j;
            continue;
        }
        const std::int64_t level = indentLevel(line.blockAttributes);
        const auto list = stringAttribute(line.blockAttributes, QStringLiteral("list"));
        std::optional<std::int64_t> number;
        if (list && *list != u"ordered") {
            counters.erase(counters.lower_bound(level), counters.end());
        } else if (list) {
            if (const auto written = intAttribute(line.blockAttributes, QStringLiteral("vesk-list-number"))) {
                number = std::max<std::int64_t>(*written, 0);
            } else if (const auto it = counters.find(level); it != counters.end()) {
                const std::int64_t previous = it->second;
                number = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
            } else {
                number = 1;
            }
            counters[level] = *number;
            counters.erase(counters.upper_bound(level), counters.end());
        } else if (!intAttribute(line.blockAttributes, QStringLiteral("vesk-list-continuation"))) {
            counters.clear();
        }
        output.append(renderLine(line, number));
        ++i;
    }
    QString markdown = output.join(u'\n');
    if (!lines.empty() && lines.back().terminated) markdown += u'\n';
    return markdown;
}

} // namespace vesk::ConstrainedMarkdown
