// How the chat client's composer reads lists back: marker glyphs for
// bullets, numbers, letters or roman numerals for ordered rows, and the
// markers of an ordered list sometimes run together on one line.

#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace vesk::PasteTextEquivalenceEngine {

namespace {

using Ordinal = std::function<std::optional<qint64>(const QString&)>;

std::optional<qint64> decimalOrdinal(const QString& digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Runs of markers numbered 1, 2, 3 ... anywhere in the text lose their
// markers; a run of one is left alone.
QString normalizeFlattenedSlackMarkerRuns(const QString& text, const QString& pattern, const Ordinal& ordinal) {
    const QRegularExpression expression(pattern);
    if (!expression.isValid()) return text;
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = expression.globalMatch(text); it.hasNext();) matches.push_back(it.next());
    if (matches.size() < 2) return text;

    std::vector<std::pair<qsizetype, qsizetype>> collected;
    for (std::size_t i = 0; i < matches.size();) {
        if (ordinal(matches[i].captured(1)) != 1) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < matches.size() && ordinal(matches[end].captured(1)) == static_cast<qint64>(end - i + 1)) ++end;
        if (end - i >= 2) {
            for (std::size_t k = i; k < end; ++k) collected.emplace_back(matches[k].capturedStart(0), matches[k].capturedLength(0));
            i = end;
        } else {
            ++i;
        }
    }
    if (collected.empty()) return text;
    QString result = text;
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        const auto [location, length] = *it;
        if (location == 0 || text[location - 1] == u'\n')
            result.remove(location, length);
        else
            result.replace(location, length, QStringLiteral("\n"));
    }
    return result;
}

QString normalizedFlattenedSlackOrderedList(const QString& text) {
    QString result = normalizeFlattenedSlackMarkerRuns(text, QStringLiteral("([1-9][0-9]*)[.)]"), decimalOrdinal);
    result = normalizeFlattenedSlackMarkerRuns(result, QStringLiteral("([ivxlcdm]+)[.)]"), [](const QString& numeral) {
        const auto row = SlackTextyAXListDialect::renderedOrderedRow(numeral + QStringLiteral(".x"));
        return row ? std::optional<qint64>(row->ordinal) : std::nullopt;
    });
    return normalizeFlattenedSlackMarkerRuns(result, QStringLiteral("([a-z])[.)]"), [](const QString& letter) {
        return std::optional<qint64>(letter[0].unicode() - u'a' + 1);
    });
}

struct OrderedRow {
    qint64 number = 0;
    QString body;
};

std::optional<OrderedRow> orderedRow(const QString& line) {
    if (const auto row = SlackTextyAXListDialect::renderedOrderedRow(line)) return OrderedRow{row->ordinal, row->text};
    static const QRegularExpression loose(QStringLiteral("^[ \t]*([1-9][0-9]*)[.)][ \t]?(.*)$"));
    const auto match = loose.match(line);
    if (!match.hasMatch() || match.capturedStart(0) != 0 || match.capturedLength(0) != line.size()) return std::nullopt;
    const auto number = decimalOrdinal(match.captured(1));
    if (!number) return std::nullopt;
    return OrderedRow{*number, match.captured(2)};
}

} // namespace

QString normalizedSlackText(const QString& text) {
    QString result = SlackTextyAXListDialect::replacingMarkersWithLineBreaks(lineNormalized(text));
    while (result.contains(QStringLiteral("\n\n"))) result.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    QStringList lines = normalizedFlattenedSlackOrderedList(result).split(u'\n');
    while (!lines.isEmpty() && lines.front().isEmpty()) lines.removeFirst();
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();

    // Rows renumbered from 1 by the composer lose their numbers.
    for (qsizetype i = 0; i < lines.size();) {
        const auto first = orderedRow(lines[i]);
        if (!first || first->number != 1) {
            ++i;
            continue;
        }
        std::vector<QString> bodies{first->body};
        qsizetype end = i + 1;
        for (; end < lines.size(); ++end) {
            const auto row = orderedRow(lines[end]);
            if (!row || row->number != static_cast<qint64>(bodies.size()) + 1) break;
            bodies.push_back(row->body);
        }
        if (bodies.size() >= 2) {
            for (qsizetype k = i; k < end; ++k) lines[k] = bodies[static_cast<std::size_t>(k - i)];
            i = end;
        } else {
            ++i;
        }
    }
    return lines.join(u'\n');
}

std::optional<QString> flattenedOrderedSelection(const QString& text) {
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    if (lines.size() < 2) return std::nullopt;
    QString result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto row = orderedRow(lines[i]);
        if (!row || row->number != i + 1) return std::nullopt;
        if (i == 0) {
            result = row->body;
            continue;
        }
        const qsizetype at = row->body.isEmpty() ? -1 : lines[i].indexOf(row->body);
        if (at >= 0) result += lines[i].left(at);
        result += row->body;
    }
    return result;
}

} // namespace vesk::PasteTextEquivalenceEngine
