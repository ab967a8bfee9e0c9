#include "VeskKit/Core/Time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vesk;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// MARK: Reference date

TEST(TimeReference, ConvertsBothWays) {
    const std::vector<std::pair<QDateTime, double>> cases = {
        {utc(2001, 1, 1, 0, 0, 0), 0.0},
        {utc(2000, 12, 31, 23, 59, 59), -1.0},
        {utc(1970, 1, 1, 0, 0, 0), -978307200.0},
        {utc(2026, 12, 17, 19, 20, 43, 123), 819228043.123},
        {QDateTime(QDate(2001, 1, 1), QTime(2, 0), QTimeZone(7200)), 0.0}, // an offset names the same instant
    };
    for (const auto& [date, seconds] : cases) {
        EXPECT_DOUBLE_EQ(toReferenceSeconds(date), seconds) << date.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(fromReferenceSeconds(seconds), date) << seconds;
        EXPECT_EQ(fromReferenceSeconds(seconds).timeSpec(), Qt::UTC);
    }
    EXPECT_TRUE(std::isnan(toReferenceSeconds(QDateTime())));
}

TEST(TimeReference, RoundsToMillisecondsAndRefusesTheUnrepresentable) {
    const QDateTime reference = utc(2001, 1, 1, 0, 0, 0);
    const std::vector<std::pair<double, qint64>> rounding = {
        {0.0004, 0}, {0.0005, 1}, {-0.0005, -1}, {-0.0004, 0}, {1.2345, 1235}, {-1.2345, -1235},
    };
    for (const auto& [seconds, millis] : rounding)
        EXPECT_EQ(reference.msecsTo(fromReferenceSeconds(seconds)), millis) << seconds;

    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_FALSE(fromReferenceSeconds(bad).isValid()) << bad;
}

TEST(TimeUnix, MillisecondsRoundTripInUtc) {
    for (const qint64 millis : {qint64(0), qint64(-1), qint64(1797535243123), qint64(-62135596800000)}) {
        const QDateTime date = fromUnixMillis(millis);
        EXPECT_EQ(date.timeSpec(), Qt::UTC);
        EXPECT_EQ(toUnixMillis(date), millis);
    }
    EXPECT_EQ(fromUnixMillis(1797535243123), utc(2026, 12, 17, 19, 20, 43, 123));
}

// MARK: ISO 8601

TEST(TimeIso8601, FormatsInUtc) {
    const std::vector<std::tuple<QDateTime, QString, QString>> cases = {
        {utc(2026, 12, 17, 19, 20, 43, 123), "2026-12-17T19:20:43Z", "2026-12-17T19:20:43.123Z"},
        {utc(2026, 12, 17, 19, 20, 43, 999), "2026-12-17T19:20:43Z", "2026-12-17T19:20:43.999Z"},
        {utc(2001, 1, 1, 0, 0, 0), "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z"},
        {utc(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500Z"},
        {QDateTime(QDate(2026, 12, 17), QTime(21, 20, 43, 7), QTimeZone(7200)), "2026-12-17T19:20:43Z",
         "2026-12-17T19:20:43.007Z"},
    };
    for (const auto& [date, whole, millis] : cases) {
        EXPECT_EQ(formatIso8601(date), whole);
        EXPECT_EQ(formatIso8601Millis(date), millis);
        EXPECT_EQ(parseIso8601(millis), date);
    }
}

TEST(TimeIso8601, ParsesStrictly) {
    const std::vector<std::pair<QString, std::optional<QDateTime>>> cases = {
        {"2026-12-17T19:20:43Z", utc(2026, 12, 17, 19, 20, 43)},
        {"2026-12-17T19:20:43.1Z", utc(2026, 12, 17, 19, 20, 43, 100)},
        {"2026-12-17T19:20:43.123Z", utc(2026, 12, 17, 19, 20, 43, 123)},
        {"2026-12-17T19:20:43.123999Z", utc(2026, 12, 17, 19, 20, 43, 123)}, // beyond ms: truncated
        {"2026-12-17T21:20:43+02:00", utc(2026, 12, 17, 19, 20, 43)},
        {"2026-12-17T13:50:43.5-05:30", utc(2026, 12, 17, 19, 20, 43, 500)},
        {"2026-12-18T00:20:43+05:00", utc(2026, 12, 17, 19, 20, 43)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2026-12-17T19:20:43", std::nullopt},
        {"2026-12-17T19:20:43z", std::nullopt},
        {"2026-12-17 19:20:43Z", std::nullopt},
        {"2026-12-17T19:20Z", std::nullopt},
        {"2026-1-17T19:20:43Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-17T24:00:00Z", std::nullopt},
        {"2026-12-17T23:59:60Z", std::nullopt},
        {"2026-12-17T19:20:43.Z", std::nullopt},
        {"2026-12-17T19:20:43+0200", std::nullopt},
        {"2026-12-17T19:20:43+02", std::nullopt},
        {"2026-12-17T19:20:43+24:00", std::nullopt},
        {"2026-12-17T19:20:43Z ", std::nullopt},
        {" 2026-12-17T19:20:43Z", std::nullopt},
        {QStringLiteral("\u0662026-12-17T19:20:43Z"), std::nullopt}, // a non-ASCII digit
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parseIso8601(text);
        EXPECT_EQ(parsed, expected) << text.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << text.toStdString();
        }
    }
}

// MARK: Rounding

TEST(TimeRounding, HalvesGoAwayFromZero) {
    const std::vector<std::pair<double, double>> whole = {
        {0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {-0.5, -1.0}, {-2.5, -3.0}, {2.4999, 2.0}, {-2.4999, -2.0}, {0.0, 0.0},
    };
    for (const auto& [value, expected] : whole) EXPECT_EQ(roundHalfAwayFromZero(value), expected) << value;

    const std::vector<std::tuple<double, int, double>> places = {
        {1.25, 1, 1.3}, {-1.25, 1, -1.3}, {1.2345, 3, 1.235}, {1.005, 2, 1.0}, {0.125, 2, 0.13}, {7.0, 0, 7.0},
    };
    for (const auto& [value, digits, expected] : places)
        EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(value, digits), expected) << value << " @" << digits;
}
