#pragma once

#include <QString>

namespace vesk {

struct VeskKitInfo {
    // The version of the loaded framework library (not of the headers a
    // program was compiled against).
    static QString version();
};

} // namespace vesk
