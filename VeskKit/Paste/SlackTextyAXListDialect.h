#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace vesk {

// How the chat client's message composer shows lists in its accessibility
// text: each bullet row starts with a private-use marker glyph whose code
// point gives the row's indent level; ordered rows are numbered by decimals,
// letters or roman numerals according to their depth.
class SlackTextyAXListDialect {
public:
    SlackTextyAXListDialect() = delete;

    struct RenderedOrderedRow {
        // 0 for decimals, 1 for a letter, 2 for roman numerals.
        int level = 0;
        std::int64_t ordinal = 0;
        // After the marker and its optional space or tab.
        QString text;

        bool operator==(const RenderedOrderedRow&) const = default;
    };

    // U+E506 -> 0, U+E507 -> 1, U+E509 -> 2.
    static const std::map<char32_t, int>& indentByMarker();
    static const std::set<char32_t>& markers();
    static bool isMarker(char32_t scalar);

    // The text without its leading markers; a space after them stays.
    static QString strippingLeadingMarkers(const QString& text);

    // "3. x", "b) x", "iv. x"; a single roman letter reads as roman.
    static std::optional<RenderedOrderedRow> renderedOrderedRow(const QString& row);
    // Each marker becomes a line break, except at the start or after one.
    static QString replacingMarkersWithLineBreaks(const QString& text);
};

} // namespace vesk
