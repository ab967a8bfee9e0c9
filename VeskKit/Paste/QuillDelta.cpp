#include "VeskKit/Paste/QuillDelta.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <limits>

namespace vesk {

std::optional<QString> QuillAttributeValue::stringValue() const {
    if (const auto* text = std::get_if<QString>(&m_value)) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> QuillAttributeValue::intValue() const {
    if (const auto* value = std::get_if<std::int64_t>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<bool> QuillAttributeValue::boolValue() const {
    if (const auto* value = std::get_if<bool>(&m_value)) return *value;
    return std::nullopt;
}

bool QuillAttributeValue::operator==(const QuillAttributeValue& other) const {
    if (m_value.index() != other.m_value.index()) return false;
    if (const auto* text = std::get_if<QString>(&m_value)) {
        return canonicallyEquivalent(*text, std::get<QString>(other.m_value));
    }
    return m_value == other.m_value;
}

bool isTrue(const QuillAttributes& attributes, const QString& key) {
    const auto it = attributes.find(key);
    return it != attributes.end() && it->second.boolValue() == true;
}

std::optional<QString> stringAttribute(const QuillAttributes& attributes, const QString& key) {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::nullopt : it->second.stringValue();
}

std::optional<std::int64_t> intAttribute(const QuillAttributes& attributes, const QString& key) {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::nullopt : it->second.intValue();
}

bool QuillOp::operator==(const QuillOp& other) const {
    return attributes == other.attributes && canonicallyEquivalent(insert, other.insert);
}

QString QuillDelta::plainText() const {
    QString text;
    for (const QuillOp& op : ops) text += op.insert;
    return text;
}

std::optional<QString> QuillDelta::jsonString() const {
    nlohmann::json array = nlohmann::json::array();
    for (const QuillOp& op : ops) {
        nlohmann::json object = nlohmann::json::object();
        object["insert"] = op.insert;
        if (!op.attributes.empty()) {
            nlohmann::json attributes = nlohmann::json::object();
            for (const auto& [key, value] : op.attributes) {
                const std::string name = key.toStdString();
                switch (value.kind()) {
                case QuillAttributeValue::Kind::string: attributes[name] = *value.stringValue(); break;
                case QuillAttributeValue::Kind::int_: attributes[name] = *value.intValue(); break;
                case QuillAttributeValue::Kind::bool_: attributes[name] = *value.boolValue(); break;
                }
            }
            object["attributes"] = std::move(attributes);
        }
        array.push_back(std::move(object));
    }
    try {
        const QByteArray bytes = encodeJson(nlohmann::json{{"ops", std::move(array)}},
                                            JsonEncoding{.pretty = false, .escapeSlashes = false});
        return QString::fromUtf8(bytes);
    } catch (const JsonEncodingError&) {
        return std::nullopt;
    }
}

namespace {

std::optional<QuillAttributeValue> readAttribute(const nlohmann::json& value) {
    if (value.is_boolean()) return QuillAttributeValue::boolean(value.get<bool>());
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return QuillAttributeValue::integer(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return QuillAttributeValue::integer(static_cast<std::int64_t>(number));
    }
    if (value.is_string()) return QuillAttributeValue::string(QString::fromStdString(value.get<std::string>()));
    return std::nullopt;
}

} // namespace

std::optional<QuillDelta> QuillDelta::decode(const QString& json) {
    nlohmann::json root;
    try {
        root = decodeJson(json.toUtf8());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    const auto opsIt = root.find("ops");
    if (opsIt == root.end() || !opsIt->is_array()) return std::nullopt;
    QuillDelta delta;
    delta.ops.reserve(opsIt->size());
    for (const nlohmann::json& element : *opsIt) {
        if (!element.is_object()) return std::nullopt;
        const auto insert = element.find("insert");
        if (insert == element.end() || !insert->is_string()) return std::nullopt;
        QuillOp op{QString::fromStdString(insert->get<std::string>()), {}};
        const auto attributes = element.find("attributes");
        if (attributes != element.end() && !attributes->is_null()) {
            if (!attributes->is_object()) return std::nullopt;
            for (const auto& [key, value] : attributes->items()) {
                auto read = readAttribute(value);
                if (!read) return std::nullopt;
                op.attributes.insert_or_assign(QString::fromStdString(key), std::move(*read));
            }
        }
        delta.ops.push_back(std::move(op));
    }
    return delta;
}

std::optional<QuillDelta> NativeLiteralInsertionSource::slice(const QuillDelta& delta,
                                                              qsizetype start, qsizetype length) {
    if (start < 0 || length < 0) return std::nullopt;
    qsizetype total = 0;
    for (const QuillOp& op : delta.ops) total += op.insert.size();
    if (start > total - length) return std::nullopt;
    const qsizetype end = start + length;
    QuillDelta result;
    qsizetype offset = 0;
    for (const QuillOp& op : delta.ops) {
        const qsizetype opStart = offset;
        const qsizetype opEnd = offset + op.insert.size();
        offset = opEnd;
        const qsizetype from = std::max(start, opStart);
        const qsizetype to = std::min(end, opEnd);
        if (from >= to) continue;
        const Utf16Range range{from - opStart, to - from};
        if (range.splitsSurrogatePair(op.insert)) return std::nullopt;
        const QString piece = op.insert.mid(range.location, range.length);
        if (!result.ops.empty() && result.ops.back().attributes == op.attributes) {
            result.ops.back().insert += piece;
        } else {
            result.ops.push_back(QuillOp{piece, op.attributes});
        }
    }
    return result;
}

} // namespace vesk
