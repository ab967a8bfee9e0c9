#include "VeskKit/ScreenContext/FocusedFieldWire.h"

#include "VeskKit/Core/Text.h"

#include <QHashFunctions>

namespace vesk {

namespace {

constexpr qsizetype kValueCharacters = 2000;

} // namespace

std::optional<QString> FocusedFieldWire::incompleteRefreshReason(const FocusedFieldWire& other) const {
    const bool sameField = appPID == other.appPID && appBundleID == other.appBundleID &&
                           appLocalizedName == other.appLocalizedName && role == other.role &&
                           subrole == other.subrole && title == other.title &&
                           descriptionText == other.descriptionText && identifier == other.identifier;
    if (!sameField) return std::nullopt;
    if (value.has_value() != other.value.has_value()) return QStringLiteral("focused_value_unavailable");
    if (!value || *value == *other.value) return std::nullopt;
    if (graphemeCount(*other.value) > kValueCharacters && *value == graphemePrefix(*other.value, kValueCharacters)) {
        return QStringLiteral("focused_value_bounded_prefix");
    }
    return std::nullopt;
}

size_t qHash(const FocusedFieldWire& wire, size_t seed) {
    const auto part = [](const std::optional<QString>& text) {
        return text ? qHash(*text) : size_t(0x9e3779b9);
    };
    return qHashMulti(seed, wire.appPID, wire.appBundleID, wire.appLocalizedName, wire.role, part(wire.subrole),
                      part(wire.title), part(wire.value), part(wire.descriptionText), part(wire.identifier));
}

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
