#pragma once

#include <vector>

namespace vesk::app {

// The brand-mark bird as one black-and-white bitmap: 162 rows of 120
// columns, row-major, true = ink. The bird faces left; the engines mirror it.
struct ZeebData {
    static constexpr int width = 120;
    static constexpr int height = 162;
    static constexpr int pixelCount = width * height;

    // Built once on first use.
    static const std::vector<bool>& mask();
};

} // namespace vesk::app
