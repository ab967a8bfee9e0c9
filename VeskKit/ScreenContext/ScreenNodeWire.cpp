#include "VeskKit/ScreenContext/ScreenNodeWire.h"

#include "VeskKit/Core/Json.h"

#include <QHash>

#include <cmath>

namespace vesk {

namespace {

void setString(nlohmann::json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = value->toStdString();
}

size_t hashOptional(const std::optional<QString>& value, size_t seed) {
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

} // namespace

FrameWire::FrameWire(const QRectF& rect) {
    const QRectF standard = rect.normalized();
    x = standard.x();
    y = standard.y();
    width = standard.width();
    height = standard.height();
}

bool FrameWire::isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
}

nlohmann::json FrameWire::toJson() const { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

FrameWire FrameWire::fromJson(const nlohmann::json& json) {
    return FrameWire(requireDouble(json, "x"), requireDouble(json, "y"), requireDouble(json, "width"),
                     requireDouble(json, "height"));
}

nlohmann::json ScreenNodeWire::toJson() const {
    nlohmann::json json = {{"bundle_id", bundleID.toStdString()},
                           {"role", role.toStdString()},
                           {"depth", depth},
                           {"used_visible_children", usedVisibleChildren}};
    setString(json, "app_name", appName);
    setString(json, "subrole", subrole);
    setString(json, "title", title);
    setString(json, "value", value);
    setString(json, "description", descriptionText);
    setString(json, "identifier", identifier);
    if (frame && frame->isFinite()) json["frame"] = frame->toJson();
    setIfPresent(json, "is_focused", isFocused);
    setIfPresent(json, "is_selected", isSelected);
    return json;
}

ScreenNodeWire ScreenNodeWire::fromJson(const nlohmann::json& json) {
    ScreenNodeWire node;
    node.bundleID = requireString(json, "bundle_id");
    node.appName = optionalString(json, "app_name");
    node.role = requireString(json, "role");
    node.subrole = optionalString(json, "subrole");
    node.title = optionalString(json, "title");
    node.value = optionalString(json, "value");
    node.descriptionText = optionalString(json, "description");
    node.identifier = optionalString(json, "identifier");
    if (const auto* frame = optionalObject(json, "frame")) node.frame = FrameWire::fromJson(*frame);
    node.isFocused = optionalBool(json, "is_focused");
    node.isSelected = optionalBool(json, "is_selected");
    node.depth = requireInt64(json, "depth");
    node.usedVisibleChildren = requireBool(json, "used_visible_children");
    return node;
}

size_t qHash(const FrameWire& frame, size_t seed) {
    // 0 and -0 are equal frames, so they must hash alike.
    const auto plain = [](double v) { return v == 0 ? 0.0 : v; };
    return qHashMulti(seed, plain(frame.x), plain(frame.y), plain(frame.width), plain(frame.height));
}

size_t qHash(const ScreenNodeWire& node, size_t seed) {
    size_t h = qHashMulti(seed, node.bundleID, node.role, node.depth, node.usedVisibleChildren);
    for (const auto* text : {&node.appName, &node.subrole, &node.title, &node.value, &node.descriptionText,
                             &node.identifier})
        h = hashOptional(*text, h);
    h = node.frame ? qHash(*node.frame, qHashMulti(h, true)) : qHashMulti(h, false);
    for (const auto* flag : {&node.isFocused, &node.isSelected})
        h = *flag ? qHashMulti(h, true, **flag) : qHashMulti(h, false);
    return h;
}

} // namespace vesk
