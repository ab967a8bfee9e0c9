#include "VeskKit/ScreenContext/FocusedFieldWire.h"

namespace vesk {

nlohmann::json FocusedFieldWire::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["app_pid"] = appPID;
    json["app_bundle_id"] = appBundleID;
    json["app_localized_name"] = appLocalizedName;
    json["role"] = role;
    setIfPresent(json, "subrole", subrole);
    setIfPresent(json, "title", title);
    setIfPresent(json, "value", value);
    setIfPresent(json, "identifier", identifier);
    setIfPresent(json, "description", descriptionText);
    return json;
}

FocusedFieldWire FocusedFieldWire::fromJson(const nlohmann::json& json) {
    FocusedFieldWire wire;
    wire.appPID = requireInt(json, "app_pid");
    wire.appBundleID = requireString(json, "app_bundle_id");
    wire.appLocalizedName = requireString(json, "app_localized_name");
    wire.role = requireString(json, "role");
    wire.subrole = optionalString(json, "subrole");
    wire.title = optionalString(json, "title");
    wire.value = optionalString(json, "value");
    wire.identifier = optionalString(json, "identifier");
    wire.descriptionText = optionalString(json, "description");
    return wire;
}

} // namespace vesk
