#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// The wire form of one node of the visible screen context.
struct ScreenNodeWire {
    QString bundleID{};
    std::optional<QString> appName{};
    QString role{};
    std::optional<QString> subrole{};
    std::optional<QString> title{};
    std::optional<QString> value{};
    std::optional<QString> descriptionText{};
    std::optional<QString> identifier{};
    std::optional<bool> isFocused{};
    std::optional<bool> isSelected{};
    std::int64_t depth = 0;
    bool usedVisibleChildren = false;

    bool operator==(const ScreenNodeWire&) const = default;
};

} // namespace vesk
