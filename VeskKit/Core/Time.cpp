#include "VeskKit/Core/Time.h"

#include <cmath>
#include <limits>

namespace vesk {

namespace {

constexpr std::int64_t kReferenceDateUnixMillis = kReferenceDateUnixSeconds * 1000;

// Reads `count` ASCII digits at `at`; -1 when any is missing.
int readDigits(QStringView text, qsizetype at, qsizetype count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype at, char16_t c) { return at < text.size() && text[at] == c; }

} // namespace

// MARK: Reference date

double toReferenceSeconds(const QDateTime& date) {
    if (!date.isValid()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateUnixMillis) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    const double millis = std::round(seconds * 1000.0);
    // Far inside both int64 and QDateTime's range (about 142,000 years).
    if (!std::isfinite(millis) || std::abs(millis) > 4.5e18 / 1000) return {};
    return fromUnixMillis(static_cast<std::int64_t>(millis) + kReferenceDateUnixMillis);
}

// MARK: Unix epoch

std::int64_t toUnixMillis(const QDateTime& date) { return date.toMSecsSinceEpoch(); }

QDateTime fromUnixMillis(std::int64_t millis) { return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC); }

// MARK: ISO 8601

QString formatIso8601(const QDateTime& date) { return date.toUTC().toString(Qt::ISODate); }

QString formatIso8601Millis(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

std::optional<QDateTime> parseIso8601(QStringView text) {
    const int year = readDigits(text, 0, 4), month = readDigits(text, 5, 2), day = readDigits(text, 8, 2);
    const int hour = readDigits(text, 11, 2), minute = readDigits(text, 14, 2), second = readDigits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    if (!charAt(text, 4, u'-') || !charAt(text, 7, u'-') || !charAt(text, 10, u'T') || !charAt(text, 13, u':') ||
        !charAt(text, 16, u':'))
        return std::nullopt;

    qsizetype at = 19;
    int millis = 0;
    if (charAt(text, at, u'.')) {
        const qsizetype first = ++at;
        for (; readDigits(text, at, 1) >= 0; ++at) {
            if (at - first < 3) millis = millis * 10 + readDigits(text, at, 1);
        }
        if (at == first) return std::nullopt;
        for (qsizetype n = at - first; n < 3; ++n) millis *= 10;
    }

    int offsetSeconds = 0;
    if (charAt(text, at, u'Z')) {
        ++at;
    } else if (charAt(text, at, u'+') || charAt(text, at, u'-')) {
        const int sign = text[at] == u'-' ? -1 : 1;
        const int offsetHours = readDigits(text, at + 1, 2), offsetMinutes = readDigits(text, at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || !charAt(text, at + 3, u':') || offsetMinutes < 0 ||
            offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    // QDate and QTime refuse what does not exist: month 13, 30 February, 24:00, second 60.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

// MARK: Rounding

double roundHalfAwayFromZero(double value) { return std::round(value); }

double roundHalfAwayFromZero(double value, int places) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

} // namespace vesk
