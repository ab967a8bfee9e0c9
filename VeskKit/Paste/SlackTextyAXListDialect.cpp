#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include "VeskKit/Core/Text.h"

#include <QRegularExpression>

#include <functional>

namespace vesk {

namespace {

char32_t firstScalar(QStringView text) {
    if (text.isEmpty()) return 0;
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

bool holdsLineBreak(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

std::optional<std::int64_t> decimalValue(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::optional<std::int64_t> romanValue(const QString& numeral) {
    std::int64_t total = 0;
    std::int64_t lastAdded = 0;
    for (qsizetype i = numeral.size() - 1; i >= 0; --i) {
        std::int64_t digit = 0;
        switch (numeral.at(i).unicode()) {
        case 'i': digit = 1; break;
        case 'v': digit = 5; break;
        case 'x': digit = 10; break;
        case 'l': digit = 50; break;
        case 'c': digit = 100; break;
        case 'd': digit = 500; break;
        case 'm': digit = 1000; break;
        default: return std::nullopt;
        }
        if (digit < lastAdded) {
            total -= digit;
        } else {
            total += digit;
            lastAdded = digit;
        }
    }
    return total > 0 ? std::optional<std::int64_t>(total) : std::nullopt;
}

std::optional<std::int64_t> letterValue(const QString& letter) {
    return letter.at(0).unicode() - 96;
}

struct OrderedPattern {
    QRegularExpression expression;
    int level;
    std::function<std::optional<std::int64_t>(const QString&)> convert;
};

const std::vector<OrderedPattern>& orderedPatterns() {
    static const std::vector<OrderedPattern> patterns{
        {QRegularExpression(QStringLiteral("^([1-9][0-9]*)[.)][ \\t]?(.*)$")), 0, decimalValue},
        {QRegularExpression(QStringLiteral("^([ivxlcdm]+)[.)][ \\t]?(.*)$")), 2, romanValue},
        {QRegularExpression(QStringLiteral("^([a-z])[.)][ \\t]?(.*)$")), 1, letterValue},
    };
    return patterns;
}

} // namespace

const std::map<char32_t, int>& SlackTextyAXListDialect::indentByMarker() {
    static const std::map<char32_t, int> table{{U'\uE506', 0}, {U'\uE507', 1}, {U'\uE509', 2}};
    return table;
}

const std::set<char32_t>& SlackTextyAXListDialect::markers() {
    static const std::set<char32_t> keys = [] {
        std::set<char32_t> out;
        for (const auto& [marker, indent] : indentByMarker()) out.insert(marker);
        return out;
    }();
    return keys;
}

bool SlackTextyAXListDialect::isMarker(char32_t scalar) {
    return markers().contains(scalar);
}

QString SlackTextyAXListDialect::strippingLeadingMarkers(const QString& text) {
    QString rest = text;
    // A marker and any combining marks on it form one character; the whole
    // character goes.
    while (!rest.isEmpty() && isMarker(firstScalar(rest))) rest.remove(0, graphemePrefix(rest, 1).size());
    return rest;
}

std::optional<SlackTextyAXListDialect::RenderedOrderedRow> SlackTextyAXListDialect::renderedOrderedRow(
    const QString& row) {
    // A row never spans a line break.
    if (holdsLineBreak(row)) return std::nullopt;
    for (const auto& pattern : orderedPatterns()) {
        if (!pattern.expression.isValid()) continue;
        const auto match = pattern.expression.match(row);
        if (!match.hasMatch() || match.capturedStart(0) != 0 || match.capturedLength(0) != row.size() ||
            match.lastCapturedIndex() != 2)
            continue;
        const auto ordinal = pattern.convert(match.captured(1));
        if (!ordinal) continue;
        return RenderedOrderedRow{pattern.level, *ordinal, match.captured(2)};
    }
    return std::nullopt;
}

QString SlackTextyAXListDialect::replacingMarkersWithLineBreaks(const QString& text) {
    QString result;
    result.reserve(text.size());
    // The markers lie in the Basic Multilingual Plane, so a unit that is a
    // marker is the whole scalar and surrogate pairs pass through untouched.
    for (const QChar unit : text) {
        if (isMarker(unit.unicode())) {
            if (!result.isEmpty() && !result.endsWith(QLatin1Char('\n'))) result.append(QLatin1Char('\n'));
            continue;
        }
        result.append(unit);
    }
    return result;
}

} // namespace vesk
