#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

char32_t firstScalar(QStringView text) {
    if (text.isEmpty()) return 0;
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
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

} // namespace vesk
