#pragma once

#include "VeskKit/Core/Json.h"

#include <QUuid>

namespace vesk {

// The organisation and workspace that scope a signed-in account's writes.
// Complete by construction: no scope is the absence of the whole value. It
// checks nothing itself; the stores and services that receive one refuse
// partial or foreign scopes.
struct CaptureTenantScope {
    QUuid orgId{};
    QUuid workspaceId{};

    bool operator==(const CaptureTenantScope&) const = default;

    // {"orgId": <UUID>, "workspaceId": <UUID>}, canonical upper-case text.
    nlohmann::json toJson() const;
    // Requires both keys as UUID text; unknown keys are ignored. Throws
    // JsonDecodeError.
    static CaptureTenantScope fromJson(const nlohmann::json& json);
};

} // namespace vesk
