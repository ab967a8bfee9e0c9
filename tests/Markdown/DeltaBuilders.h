#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>

namespace vesk::test {

inline QuillAttributeValue b(bool value) { return QuillAttributeValue::boolean(value); }
inline QuillAttributeValue n(std::int64_t value) { return QuillAttributeValue::integer(value); }
inline QuillAttributeValue s(const char* value) { return QuillAttributeValue::string(QString::fromUtf8(value)); }

using AttributeList = std::initializer_list<std::pair<const char*, QuillAttributeValue>>;

inline QuillAttributes attrs(AttributeList list) {
    QuillAttributes attributes;
    for (const auto& [key, value] : list) attributes.insert_or_assign(QString::fromLatin1(key), value);
    return attributes;
}

inline QuillOp op(const char* text, AttributeList list = {}) {
    return QuillOp{QString::fromUtf8(text), attrs(list)};
}

inline QuillDelta delta(std::initializer_list<QuillOp> ops) { return QuillDelta{ops}; }

} // namespace vesk::test

namespace vesk {
inline void PrintTo(const QuillDelta& value, std::ostream* os) {
    *os << value.jsonString().value_or(QStringLiteral("<unencodable>")).toStdString();
}
inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
} // namespace vesk
