#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

// A node's frame on screen, in points.
struct FrameWire {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const FrameWire&) const = default;
    nlohmann::json toJson() const;
};

// The wire form of one node of the visible screen context.
struct ScreenNodeWire {
    QString bundleID{};
    std::optional<QString> appName{};
    QString role{};
    std::optional<QString> subrole{};
    std::optional<QString> title{};
    std::optional<QString> value{};
    std::optional<QString> descriptionText{}; // "description" on the wire
    std::optional<QString> identifier{};
    std::optional<FrameWire> frame{};
    std::optional<bool> isFocused{};
    std::optional<bool> isSelected{};
    std::int64_t depth = 0;
    bool usedVisibleChildren = false;

    bool operator==(const ScreenNodeWire&) const = default;

    // Absent optional fields are left out, never null. A non-finite frame
    // value is kept as is: the wire encoder refuses the whole message.
    nlohmann::json toJson() const;
};

} // namespace vesk
