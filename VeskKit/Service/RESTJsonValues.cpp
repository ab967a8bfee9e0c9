#include "VeskKit/Service/VeskRESTClient.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace vesk {

namespace {
// [-2^63, 2^63): the doubles that truncate into a signed 64-bit integer.
bool fitsInt64(double value) {
    return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

bool isIntegral(const nlohmann::json& value) {
    if (value.is_number_integer()) return true;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) && std::trunc(d) == d;
    }
    return false;
}

QString trimmed(const nlohmann::json& value) {
    return QString::fromStdString(value.get<std::string>()).trimmed();
}

// strtod in the "C" locale, whatever the process's locale says.
std::optional<double> parseWholeDouble(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}
} // namespace

std::optional<std::int64_t> VeskRESTClient::intValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!fitsInt64(d)) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value->is_string()) {
        QString text = QString::fromStdString(value->get<std::string>());
        if (text.startsWith(u'+')) {
            text.remove(0, 1);
            if (text.isEmpty() || !text.front().isDigit()) return std::nullopt;
        }
        return parseInt64Strict(text);
    }
    return std::nullopt;
}

std::optional<double> VeskRESTClient::doubleValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text.empty() || std::string(" \t\n\v\f\r").find(text.front()) != std::string::npos) return std::nullopt;
        if (text.find('\0') != std::string::npos) return std::nullopt;
        return parseWholeDouble(text);
    }
    return std::nullopt;
}

std::optional<bool> VeskRESTClient::boolValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
        if (!isIntegral(*value)) return std::nullopt;
        return value->is_number_float() ? value->get<double>() != 0 : value->get<std::int64_t>() != 0;
    }
    if (value->is_string()) {
        const QString text = trimmed(*value);
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1") ||
               text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    return std::nullopt;
}

std::optional<QString> VeskRESTClient::firstString(std::initializer_list<const nlohmann::json*> values) {
    for (const auto* value : values) {
        if (!value || !value->is_string()) continue;
        QString text = trimmed(*value);
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

QStringList VeskRESTClient::stringArray(const nlohmann::json* value) {
    QStringList list;
    if (!value || !value->is_array()) return list;
    for (const auto& element : *value) {
        if (!element.is_string()) continue;
        QString text = trimmed(element);
        if (!text.isEmpty()) list.append(text);
    }
    return list;
}

std::map<QString, QString> VeskRESTClient::stringMap(const nlohmann::json* value) {
    std::map<QString, QString> map;
    if (!value || !value->is_object()) return map;
    for (const auto& [key, member] : value->items()) {
        const QString name = QString::fromStdString(key);
        if (member.is_string()) {
            map[name] = QString::fromStdString(member.get<std::string>());
        } else if (member.is_boolean()) {
            map[name] = member.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        } else if (member.is_number_unsigned()) {
            map[name] = QString::number(member.get<std::uint64_t>());
        } else if (member.is_number_integer()) {
            map[name] = QString::number(member.get<std::int64_t>());
        } else if (isIntegral(member) && fitsInt64(member.get<double>())) {
            map[name] = QString::number(static_cast<std::int64_t>(member.get<double>()));
        }
    }
    return map;
}

JsonEncoding VeskRESTClient::bodyEncoder() {
    JsonEncoding encoding;
    encoding.pretty = false;
    encoding.escapeSlashes = false;
    return encoding;
}

QByteArray VeskRESTClient::encodeBody(const nlohmann::json& body) {
    return encodeJson(body, bodyEncoder());
}

} // namespace vesk
