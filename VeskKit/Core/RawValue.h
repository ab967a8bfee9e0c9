#pragma once

#include "VeskKit/Core/Json.h"

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// Enumerations with string raw values: `rawValue(e)` gives the text and
// `fromRaw<E>(text)` reads it back by an exact, case-sensitive match; any
// other text gives nothing and the caller picks a fallback.
template <typename E>
std::optional<E> fromRaw(QStringView raw);

namespace detail {

template <typename E, std::size_t N>
using RawTable = std::array<std::pair<E, const char*>, N>;

template <typename E, std::size_t N>
QString rawOf(const RawTable<E, N>& table, E value) {
    for (const auto& [e, text] : table) {
        if (e == value) return QString::fromLatin1(text);
    }
    return {};
}

template <typename E, std::size_t N>
std::optional<E> parseRaw(const RawTable<E, N>& table, QStringView raw) {
    for (const auto& [e, text] : table) {
        if (raw == QLatin1String(text)) return e;
    }
    return std::nullopt;
}

} // namespace detail

// A raw-valued enumeration on the wire is its raw value; unknown text is a
// decode error naming `path`.
template <typename E>
E decodeRaw(const nlohmann::json& value, std::string_view path) {
    const QString text = asString(value, path);
    if (auto parsed = fromRaw<E>(text)) return *parsed;
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, std::string(path),
                          "unknown value \"" + text.toStdString() + "\"");
}

} // namespace vesk
