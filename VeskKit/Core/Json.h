#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

// MARK: Encoding

struct JsonEncoding {
    // Object keys always come out sorted by their UTF-8 bytes: nlohmann::json
    // keeps objects in a std::map, so there is no unsorted form to opt into.
    bool pretty = false;        // two-space indentation instead of compact text
    bool escapeSlashes = true;  // "/" written as "\/", as the platform's serializer does
};

class JsonEncodingError : public std::runtime_error {
public:
    enum class Kind { nonFiniteNumber, invalidUtf8 };
    JsonEncodingError(Kind kind, std::string path, const std::string& detail);
    Kind kind() const { return m_kind; }
    const std::string& path() const { return m_path; }

private:
    Kind m_kind;
    std::string m_path;
};

// The one wire encoder: UTF-8 text, control characters escaped, 64-bit
// integers exact, NaN and infinities refused (never written as null).
QByteArray encodeJson(const nlohmann::json& value, const JsonEncoding& options = {});

// An absent optional value leaves the key out; it is never written as null.
template <typename T>
void setIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// MARK: Decoding

class JsonDecodeError : public std::runtime_error {
public:
    enum class Kind { malformed, wrongType, missingKey, outOfRange, invalidValue };
    // `path` names the offending key or element ("" for the document itself).
    JsonDecodeError(Kind kind, std::string path, const std::string& detail);
    Kind kind() const { return m_kind; }
    const std::string& path() const { return m_path; }

private:
    Kind m_kind;
    std::string m_path;
};

// The deepest nesting of arrays and objects a document from outside may
// have: encoding, dumping and copying a value walk it recursively, so a
// deeper one would exhaust the stack.
inline constexpr int maxJsonDepth = 512;

// Parses one complete JSON document (strict: no comments, no trailing text,
// well-formed UTF-8, at most maxJsonDepth levels); throws
// JsonDecodeError(malformed).
nlohmann::json decodeJson(QByteArrayView data);
// As decodeJson, but a refused document comes back discarded
// (`is_discarded()`), for readers that treat every bad body alike.
nlohmann::json decodeJsonOrDiscarded(QByteArrayView data);

// Typed readers for fromJson(). The `as*` forms read a value (an array
// element, say) and use `path` in their error; `require*` read a key of an
// object and refuse a missing or null value; `optional*` treat a missing key
// and null alike as absent but refuse a present value of the wrong type.
//
// A bool is never a number and a number never a bool. Integer readers accept
// an integral-valued float such as 3.0 (as the platform's decoder did) below
// 2^53 in magnitude, where a double still holds every integer exactly, and
// refuse 1.5; every integer is range-checked before it is narrowed.
QString asString(const nlohmann::json& value, std::string_view path);
bool asBool(const nlohmann::json& value, std::string_view path);
std::int64_t asInt64(const nlohmann::json& value, std::string_view path);
std::uint64_t asUInt64(const nlohmann::json& value, std::string_view path);
int asInt(const nlohmann::json& value, std::string_view path);
double asDouble(const nlohmann::json& value, std::string_view path);

// Throws wrongType when `object` is not an object, missingKey when the key
// is absent; a present null is returned as is.
const nlohmann::json& requireValue(const nlohmann::json& object, std::string_view key);

QString requireString(const nlohmann::json& object, std::string_view key);
bool requireBool(const nlohmann::json& object, std::string_view key);
std::int64_t requireInt64(const nlohmann::json& object, std::string_view key);
std::uint64_t requireUInt64(const nlohmann::json& object, std::string_view key);
int requireInt(const nlohmann::json& object, std::string_view key);
double requireDouble(const nlohmann::json& object, std::string_view key);
const nlohmann::json& requireObject(const nlohmann::json& object, std::string_view key);
const nlohmann::json& requireArray(const nlohmann::json& object, std::string_view key);

std::optional<QString> optionalString(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> optionalUInt64(const nlohmann::json& object, std::string_view key);
std::optional<int> optionalInt(const nlohmann::json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key);
// Objects and arrays are returned by pointer (nullptr when absent) to avoid a copy.
const nlohmann::json* optionalObject(const nlohmann::json& object, std::string_view key);
const nlohmann::json* optionalArray(const nlohmann::json& object, std::string_view key);

// MARK: Strict number text

// Decimal digits with an optional leading '-': no '+', no spaces, no
// trailing text, nothing outside the 64-bit range.
std::optional<std::int64_t> parseInt64Strict(QStringView text);
// '-'? digits ('.' digits?)? or '-'? '.' digits, then an optional exponent;
// no "inf"/"nan", no hex, and a result that overflows to infinity is refused.
std::optional<double> parseDoubleStrict(QStringView text);

} // namespace vesk

// QString converts to and from a JSON string (`object["k"] = text;`).
NLOHMANN_JSON_NAMESPACE_BEGIN
template <>
struct adl_serializer<QString> {
    static void to_json(nlohmann::json& j, const QString& text) { j = text.toStdString(); }
    static void from_json(const nlohmann::json& j, QString& text) { text = vesk::asString(j, ""); }
};
NLOHMANN_JSON_NAMESPACE_END
