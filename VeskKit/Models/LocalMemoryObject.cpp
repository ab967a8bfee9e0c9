#include "VeskKit/Models/LocalMemoryObject.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

nlohmann::json LocalMemoryObjectWire::toJson() const {
    nlohmann::json content = nlohmann::json::object();
    for (const auto& [k, v] : this->content) content[k.toStdString()] = v.toStdString();
    return {{"id", id.toStdString()},
            {"kind", kind.toStdString()},
            {"persona_slug", personaSlug.toStdString()},
            {"content", content},
            {"status", status.toStdString()},
            {"origin", origin.toStdString()}};
}

LocalMemoryObjectWire LocalMemoryObjectWire::fromJson(const nlohmann::json& json) {
    LocalMemoryObjectWire w;
    w.id = requireString(json, "id");
    w.kind = requireString(json, "kind");
    w.personaSlug = requireString(json, "persona_slug");
    for (const auto& [k, v] : requireObject(json, "content").items())
        w.content[QString::fromStdString(k)] = asString(v, "content." + k);
    w.status = requireString(json, "status");
    w.origin = requireString(json, "origin");
    return w;
}

const Entity& LocalMemoryObject::schema() {
    using M = LocalMemoryObject;
    static const Entity entity = EntityBuilder<M>(QStringLiteral("LocalMemoryObject"))
                                     .unique("id", &M::id)
                                     .attribute("kind", &M::kind)
                                     .attribute("personaSlug", &M::personaSlug)
                                     .attribute("parentEntityId", &M::parentEntityId)
                                     .attribute("contentJSON", &M::contentJSON)
                                     .attribute("status", &M::status)
                                     .attribute("origin", &M::origin)
                                     .attribute("updatedAt", &M::updatedAt)
                                     .build();
    return entity;
}

LocalMemoryObjectWire LocalMemoryObject::asWire(SealedDataProviding& sealer, const std::optional<QString>& userId) const {
    LocalMemoryObjectWire wire{id, kind, personaSlug, {}, status, origin};
    const QByteArray opened = sealer.open(contentJSON, userId);
    const auto json = decodeJsonOrDiscarded(opened);
    if (!json.is_discarded() && json.is_object())
        for (const auto& [k, v] : json.items())
            if (v.is_string()) wire.content[QString::fromStdString(k)] = QString::fromStdString(v.get<std::string>());
    return wire;
}

bool LocalMemoryObject::setContentJSON(const QByteArray& json, SealedDataProviding& sealer,
                                       const std::optional<QString>& userId) {
    auto sealed = sealer.seal(json, userId);
    if (!sealed) return false;
    contentJSON = *sealed;
    return true;
}

const Entity& LocalMemoryOwnership::schema() {
    using M = LocalMemoryOwnership;
    static const Entity entity = EntityBuilder<M>(QStringLiteral("LocalMemoryOwnership"))
                                     .unique("objectId", &M::objectId)
                                     .attribute("ownerUserId", &M::ownerUserId)
                                     .attribute("updatedAt", &M::updatedAt)
                                     .build();
    return entity;
}

} // namespace vesk
