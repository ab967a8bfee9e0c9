#pragma once

#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

// A node's frame on screen, in global points with the origin at the top left
// of the main display.
struct FrameWire {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    FrameWire() = default;
    FrameWire(double x, double y, double width, double height) : x(x), y(y), width(width), height(height) {}
    // Standardized: the minimum corner and a size that is never negative.
    explicit FrameWire(const QRectF& rect);

    QRectF cgRect() const { return QRectF(x, y, width, height); }
    bool isFinite() const;

    bool operator==(const FrameWire&) const = default;
    nlohmann::json toJson() const;
    // Requires all four numbers. Throws JsonDecodeError.
    static FrameWire fromJson(const nlohmann::json& json);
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

    // Absent optional fields are left out, never null. A frame with a
    // non-finite number is left out too, so one bad frame cannot make the
    // whole message unencodable.
    nlohmann::json toJson() const;
    // Requires "bundle_id", "role", "depth" and "used_visible_children".
    // Throws JsonDecodeError.
    static ScreenNodeWire fromJson(const nlohmann::json& json);
};

size_t qHash(const FrameWire& frame, size_t seed = 0);
size_t qHash(const ScreenNodeWire& node, size_t seed = 0);

} // namespace vesk
