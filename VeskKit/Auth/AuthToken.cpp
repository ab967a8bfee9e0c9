#include "VeskKit/Auth/AuthToken.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Service/VeskEndpoint.h"

namespace vesk {

const char* TokenAuthError::what() const noexcept {
    switch (m_kind) {
    case Kind::mintFailed:
        return "token mint failed";
    case Kind::sessionExpired:
        return "session expired";
    case Kind::badResponse:
        return "bad token response";
    }
    return "token error";
}

namespace {
std::optional<QString> uuidText(const QString& text) {
    const QString cleaned = text.trimmed().toLower();
    if (!parseUuid(cleaned)) return std::nullopt;
    return cleaned;
}
} // namespace

std::optional<LocalDevIdentity> LocalDevIdentity::make(const QString& userID, const std::optional<QString>& orgID,
                                                       const std::optional<QString>& workspaceID) {
    auto user = uuidText(userID);
    if (!user) return std::nullopt;
    LocalDevIdentity identity{*user, std::nullopt, std::nullopt};
    if (orgID && workspaceID) {
        auto org = uuidText(*orgID);
        auto workspace = uuidText(*workspaceID);
        if (org && workspace) {
            identity.orgID = org;
            identity.workspaceID = workspace;
        }
    }
    return identity;
}

std::optional<LocalDevIdentity> LocalDevIdentity::fromBundle(const platform::BundleInfo& bundle) {
    auto user = bundle.value(bundleKey);
    if (!user) return std::nullopt;
    return make(*user, bundle.value(orgBundleKey), bundle.value(workspaceBundleKey));
}

namespace {
QCoro::Task<std::optional<AuthToken>> localDevToken() {
    co_return AuthToken{LocalDevIdentity::bearer, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)};
}
} // namespace

TokenProvider LocalDevIdentity::tokenProvider() {
    return [] { return localDevToken(); };
}

std::optional<TokenProvider> LocalDevIdentity::tokenProvider(const VeskEndpoint& endpoint) {
    if (!endpoint.allowsAnonymous()) return std::nullopt;
    return tokenProvider();
}

} // namespace vesk
