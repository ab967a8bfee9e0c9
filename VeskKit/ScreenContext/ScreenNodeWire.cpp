#include "VeskKit/ScreenContext/ScreenNodeWire.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

void setString(nlohmann::json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = value->toStdString();
}

} // namespace

nlohmann::json FrameWire::toJson() const { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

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
    if (frame) json["frame"] = frame->toJson();
    setIfPresent(json, "is_focused", isFocused);
    setIfPresent(json, "is_selected", isSelected);
    return json;
}

} // namespace vesk
