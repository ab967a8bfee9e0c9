#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace vesk {

// MARK: Reference date

// 2001-01-01T00:00:00Z, the epoch of the original platform's dates.
inline constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

// Seconds since the reference date, with the millisecond fraction QDateTime
// holds; NaN for an invalid date (which the JSON encoder then refuses).
double toReferenceSeconds(const QDateTime& date);
// The UTC instant, rounded to the nearest millisecond (halves away from
// zero); an invalid QDateTime for a non-finite or unrepresentable value.
QDateTime fromReferenceSeconds(double seconds);

// MARK: Unix epoch

std::int64_t toUnixMillis(const QDateTime& date);
QDateTime fromUnixMillis(std::int64_t millis); // in UTC

// MARK: ISO 8601

// "2026-12-17T19:20:43Z": UTC, the fraction of a second dropped.
QString formatIso8601(const QDateTime& date);
// "2026-12-17T19:20:43.123Z": UTC with milliseconds.
QString formatIso8601Millis(const QDateTime& date);
// Strict "YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)"; a fraction beyond
// milliseconds is truncated. The result is in UTC.
std::optional<QDateTime> parseIso8601(QStringView text);

// MARK: Rounding

// 2.5 -> 3, -2.5 -> -3.
double roundHalfAwayFromZero(double value);
// Scales by 10^places, rounds and scales back, so it works on the binary
// value: 1.005 (really 1.00499...) gives 1.0 at two places.
double roundHalfAwayFromZero(double value, int places);

} // namespace vesk
