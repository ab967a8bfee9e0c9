#include "VeskKit/OrgService/OrgJWTClaims.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {
std::optional<QUuid> uuidClaim(const nlohmann::json& payload, const char* key) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return parseUuid(QString::fromStdString(it->get<std::string>()));
}
} // namespace

OrgJWTClaims OrgJWTClaims::extract(const QString& bearer) {
    const QStringList parts = bearer.split(u'.');
    if (parts.size() < 2) return {};
    QByteArray segment = parts[1].toLatin1();
    segment.replace('-', '+').replace('_', '/');
    while (segment.size() % 4 != 0) segment.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(segment, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    const auto payload = decodeJsonOrDiscarded(decoded.decoded);
    if (!payload.is_object()) return {};
    return {uuidClaim(payload, "sub_id"), uuidClaim(payload, "org_id"), uuidClaim(payload, "workspace_id")};
}

} // namespace vesk
