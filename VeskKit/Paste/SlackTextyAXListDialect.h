#pragma once

#include <QString>

#include <map>
#include <set>

namespace vesk {

// How the chat client's message composer shows lists in its accessibility
// text: each row starts with a private-use marker glyph whose code point
// gives the row's indent level.
class SlackTextyAXListDialect {
public:
    SlackTextyAXListDialect() = delete;

    // U+E506 -> 0, U+E507 -> 1, U+E509 -> 2.
    static const std::map<char32_t, int>& indentByMarker();
    static const std::set<char32_t>& markers();
    static bool isMarker(char32_t scalar);

    // The text without its leading markers; a space after them stays.
    static QString strippingLeadingMarkers(const QString& text);
};

} // namespace vesk
