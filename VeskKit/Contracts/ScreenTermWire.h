#pragma once

#include <QString>

namespace vesk {

// One term of the screen context, as a dictation record carries it.
struct ScreenTermWire {
    QString category{};
    QString term{};

    bool operator==(const ScreenTermWire&) const = default;
};

} // namespace vesk
