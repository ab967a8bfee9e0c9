#pragma once

#include "VeskKit/ScreenContext/AXTreeDumper.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

#include <QList>

#include <vector>

namespace vesk {

// Short typed terms found in the visible text of a capture: links, file
// names, technical identifiers and proper names, each tagged with the first
// application that showed it. Unbounded: callers keep the first 80.
class ScreenTermExtractor {
public:
    ScreenTermExtractor() = delete;

    static QList<ScreenTerm> extract(const std::vector<AXDumpResult>& results);
};

} // namespace vesk
