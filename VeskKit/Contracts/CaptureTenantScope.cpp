#include "VeskKit/Contracts/CaptureTenantScope.h"

#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

QUuid requireUuid(const nlohmann::json& json, std::string_view key) {
    const QString text = requireString(json, key);
    if (auto id = parseUuid(text)) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, std::string(key), "not a UUID");
}

} // namespace

nlohmann::json CaptureTenantScope::toJson() const {
    return {{"orgId", uuidString(orgId)}, {"workspaceId", uuidString(workspaceId)}};
}

CaptureTenantScope CaptureTenantScope::fromJson(const nlohmann::json& json) {
    return CaptureTenantScope{requireUuid(json, "orgId"), requireUuid(json, "workspaceId")};
}

} // namespace vesk
