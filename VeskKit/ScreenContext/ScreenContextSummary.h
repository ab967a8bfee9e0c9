#pragma once

#include "VeskKit/ScreenContext/AXTreeDumper.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk {

// One line of plain English about a capture: the front application and its
// window, the other applications with content, the front application's tabs
// and how much was captured.
class ScreenContextSummary {
public:
    ScreenContextSummary() = delete;

    static QString generate(const std::vector<AXDumpResult>& results);

    // The first titled window, cut to 80 characters.
    static std::optional<QString> extractWindowTitle(const AXDumpResult& result);
    // Tab and document titles of two characters or more, first spelling of
    // each lower-cased title, each cut to 60 characters.
    static QStringList extractTabTitles(const AXDumpResult& result);
};

} // namespace vesk
