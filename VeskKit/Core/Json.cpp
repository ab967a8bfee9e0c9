#include "VeskKit/Core/Json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vesk {

using nlohmann::json;

namespace {

std::string describe(std::string_view path, const std::string& detail) {
    if (path.empty()) return detail;
    return std::string(path) + ": " + detail;
}

// Finds the first NaN or infinity; on a hit, `path` holds where it is.
bool findNonFinite(const json& value, std::vector<std::string>& path) {
    switch (value.type()) {
    case json::value_t::number_float:
        return !std::isfinite(value.get<double>());
    case json::value_t::object:
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (findNonFinite(it.value(), path)) {
                path.push_back("." + it.key());
                return true;
            }
        }
        return false;
    case json::value_t::array:
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (findNonFinite(value[i], path)) {
                path.push_back("[" + std::to_string(i) + "]");
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

[[noreturn]] void throwWrongType(std::string_view path, const char* expected, const json& found) {
    throw JsonDecodeError(JsonDecodeError::Kind::wrongType, std::string(path),
                          std::string("expected ") + expected + ", found " + found.type_name());
}

template <typename T>
T asInteger(const json& value, std::string_view path) {
    const auto outOfRange = [&](const std::string& text) {
        return JsonDecodeError(JsonDecodeError::Kind::outOfRange, std::string(path), text + " is out of range");
    };
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (!std::in_range<T>(n)) throw outOfRange(std::to_string(n));
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (!std::in_range<T>(n)) throw outOfRange(std::to_string(n));
        return static_cast<T>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) throwWrongType(path, "integer", value);
        // From 2^53 on a float no longer says which integer was written
        // ("-9223372036854775809" reads as -2^63), so it cannot be taken as one.
        constexpr double exactLimit = 9007199254740992.0; // 2^53
        if (std::abs(d) >= exactLimit) throw outOfRange(value.dump());
        const auto n = static_cast<std::int64_t>(d);
        if (!std::in_range<T>(n)) throw outOfRange(value.dump());
        return static_cast<T>(n);
    }
    throwWrongType(path, "integer", value);
}

// The value under `key`, or nullptr when the key is absent or null.
const json* lookup(const json& object, std::string_view key) {
    if (!object.is_object()) throwWrongType("", "object", object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename T, typename Read>
std::optional<T> readOptional(const json& object, std::string_view key, Read read) {
    const json* value = lookup(object, key);
    if (!value) return std::nullopt;
    return read(*value, key);
}

// True when arrays and objects nest deeper than maxJsonDepth. Exact for
// well-formed text; what it misjudges is malformed and refused by the parser.
bool nestsTooDeep(QByteArrayView data) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

} // namespace

// MARK: Encoding

JsonEncodingError::JsonEncodingError(Kind kind, std::string path, const std::string& detail)
    : std::runtime_error(describe(path, detail)), m_kind(kind), m_path(std::move(path)) {}

QByteArray encodeJson(const json& value, const JsonEncoding& options) {
    std::vector<std::string> reversedPath;
    if (findNonFinite(value, reversedPath)) {
        std::string path = "$";
        for (auto it = reversedPath.rbegin(); it != reversedPath.rend(); ++it) path += *it;
        throw JsonEncodingError(JsonEncodingError::Kind::nonFiniteNumber, path,
                                "a non-finite number has no JSON form");
    }
    std::string text;
    try {
        text = value.dump(options.pretty ? 2 : -1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error& error) {
        throw JsonEncodingError(JsonEncodingError::Kind::invalidUtf8, "", error.what());
    }
    if (!options.escapeSlashes) return QByteArray::fromStdString(text);
    // Outside strings the text holds only numbers, literals, punctuation and
    // whitespace, so every '/' is inside a string and can be escaped blindly.
    QByteArray out;
    out.reserve(qsizetype(text.size()) + 16);
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('/', from)) != std::string::npos; from = at + 1) {
        out.append(text.data() + from, qsizetype(at - from));
        out.append("\\/", 2);
    }
    out.append(text.data() + from, qsizetype(text.size() - from));
    return out;
}

// MARK: Decoding

JsonDecodeError::JsonDecodeError(Kind kind, std::string path, const std::string& detail)
    : std::runtime_error(describe(path, detail)), m_kind(kind), m_path(std::move(path)) {}

json decodeJson(QByteArrayView data) {
    if (nestsTooDeep(data))
        throw JsonDecodeError(JsonDecodeError::Kind::malformed, "",
                              "nested deeper than " + std::to_string(maxJsonDepth) + " levels");
    try {
        return json::parse(data.begin(), data.end());
    } catch (const json::out_of_range& error) { // a number beyond double's range
        throw JsonDecodeError(JsonDecodeError::Kind::outOfRange, "", error.what());
    } catch (const json::exception& error) {
        throw JsonDecodeError(JsonDecodeError::Kind::malformed, "", error.what());
    }
}

json decodeJsonOrDiscarded(QByteArrayView data) {
    if (nestsTooDeep(data)) return json(json::value_t::discarded);
    return json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
}

QString asString(const json& value, std::string_view path) {
    if (!value.is_string()) throwWrongType(path, "string", value);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool asBool(const json& value, std::string_view path) {
    if (!value.is_boolean()) throwWrongType(path, "boolean", value);
    return value.get<bool>();
}

std::int64_t asInt64(const json& value, std::string_view path) { return asInteger<std::int64_t>(value, path); }
std::uint64_t asUInt64(const json& value, std::string_view path) { return asInteger<std::uint64_t>(value, path); }
int asInt(const json& value, std::string_view path) { return asInteger<int>(value, path); }

double asDouble(const json& value, std::string_view path) {
    if (!value.is_number()) throwWrongType(path, "number", value);
    return value.get<double>();
}

const json& requireValue(const json& object, std::string_view key) {
    if (!object.is_object()) throwWrongType("", "object", object);
    const auto it = object.find(key);
    if (it == object.end())
        throw JsonDecodeError(JsonDecodeError::Kind::missingKey, std::string(key), "required key is missing");
    return *it;
}

QString requireString(const json& o, std::string_view key) { return asString(requireValue(o, key), key); }
bool requireBool(const json& o, std::string_view key) { return asBool(requireValue(o, key), key); }
std::int64_t requireInt64(const json& o, std::string_view key) { return asInt64(requireValue(o, key), key); }
std::uint64_t requireUInt64(const json& o, std::string_view key) { return asUInt64(requireValue(o, key), key); }
int requireInt(const json& o, std::string_view key) { return asInt(requireValue(o, key), key); }
double requireDouble(const json& o, std::string_view key) { return asDouble(requireValue(o, key), key); }

const json& requireObject(const json& o, std::string_view key) {
    const json& value = requireValue(o, key);
    if (!value.is_object()) throwWrongType(key, "object", value);
    return value;
}

const json& requireArray(const json& o, std::string_view key) {
    const json& value = requireValue(o, key);
    if (!value.is_array()) throwWrongType(key, "array", value);
    return value;
}

std::optional<QString> optionalString(const json& o, std::string_view key) {
    return readOptional<QString>(o, key, asString);
}
std::optional<bool> optionalBool(const json& o, std::string_view key) { return readOptional<bool>(o, key, asBool); }
std::optional<std::int64_t> optionalInt64(const json& o, std::string_view key) {
    return readOptional<std::int64_t>(o, key, asInt64);
}
std::optional<std::uint64_t> optionalUInt64(const json& o, std::string_view key) {
    return readOptional<std::uint64_t>(o, key, asUInt64);
}
std::optional<int> optionalInt(const json& o, std::string_view key) { return readOptional<int>(o, key, asInt); }
std::optional<double> optionalDouble(const json& o, std::string_view key) {
    return readOptional<double>(o, key, asDouble);
}

const json* optionalObject(const json& o, std::string_view key) {
    const json* value = lookup(o, key);
    if (value && !value->is_object()) throwWrongType(key, "object", *value);
    return value;
}

const json* optionalArray(const json& o, std::string_view key) {
    const json* value = lookup(o, key);
    if (value && !value->is_array()) throwWrongType(key, "array", *value);
    return value;
}

// MARK: Strict number text

std::optional<std::int64_t> parseInt64Strict(QStringView text) {
    const qsizetype start = text.startsWith(u'-') ? 1 : 0;
    if (text.size() == start) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (!isDigit(text[i])) return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(ascii.cbegin(), ascii.cend(), result);
    if (error != std::errc() || end != ascii.cend()) return std::nullopt;
    return result;
}

std::optional<double> parseDoubleStrict(QStringView text) {
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i - from;
    };
    qsizetype mantissaDigits = digits();
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    double result = 0;
    // from_chars refuses overflow and underflow alike (result_out_of_range).
    const auto [end, error] = std::from_chars(ascii.cbegin(), ascii.cend(), result);
    if (error != std::errc() || end != ascii.cend()) return std::nullopt;
    return result;
}

} // namespace vesk
