#pragma once

#include "VeskKit/Core/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// The wire form of the focused text field, as the screen context, the
// stream's end of speech and the paste and edit records carry it.
struct FocusedFieldWire {
    std::int32_t appPID = 0;
    QString appBundleID{};
    QString appLocalizedName{};
    QString role{};
    std::optional<QString> subrole{};
    std::optional<QString> title{};
    std::optional<QString> value{};
    std::optional<QString> descriptionText{}; // "description" on the wire
    std::optional<QString> identifier{};

    bool operator==(const FocusedFieldWire&) const = default;

    // Why this refreshed wire falls short of `other`, a wire of the same
    // field: "focused_value_unavailable" or "focused_value_bounded_prefix";
    // none when they are of different fields or the value is complete.
    std::optional<QString> incompleteRefreshReason(const FocusedFieldWire& other) const;

    // Absent optional fields are left out, never null.
    nlohmann::json toJson() const;
    // Requires "app_pid", "app_bundle_id", "app_localized_name" and "role";
    // unknown keys are ignored. Throws JsonDecodeError.
    static FocusedFieldWire fromJson(const nlohmann::json& json);
};

size_t qHash(const FocusedFieldWire& wire, size_t seed = 0);

} // namespace vesk

template <>
struct std::hash<vesk::FocusedFieldWire> {
    size_t operator()(const vesk::FocusedFieldWire& wire) const { return vesk::qHash(wire); }
};
