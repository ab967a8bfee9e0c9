#pragma once

#include "Platform/BundleInfo.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace vesk {

class VeskEndpoint;

// A bearer token as every authenticated client presents it.
struct AuthToken {
    QString jwt;
    QDateTime expiresAt;

    bool operator==(const AuthToken&) const = default;
};

// Hands out the bearer for the next request; no token means the caller goes
// on without one. Must be safe to call from any task.
using TokenProvider = std::function<QCoro::Task<std::optional<AuthToken>>()>;
// Drops the cached bearer so that the next provider call mints a new one.
using TokenInvalidator = std::function<QCoro::Task<void>()>;

// The organisation token manager's failure (the manager names it AuthError).
class TokenAuthError : public std::exception {
public:
    enum class Kind { mintFailed, sessionExpired, badResponse };

    static TokenAuthError mintFailed(int status) { return TokenAuthError(Kind::mintFailed, status); }
    static TokenAuthError sessionExpired() { return TokenAuthError(Kind::sessionExpired, 0); }
    static TokenAuthError badResponse() { return TokenAuthError(Kind::badResponse, 0); }

    Kind kind() const { return m_kind; }
    // The mint's HTTP status; 0 for the other cases.
    int status() const { return m_status; }
    const char* what() const noexcept override;

    bool operator==(const TokenAuthError& other) const { return m_kind == other.m_kind && m_status == other.m_status; }

private:
    TokenAuthError(Kind kind, int status) : m_kind(kind), m_status(status) {}
    Kind m_kind;
    int m_status;
};

// The fixed user (and optionally organisation and workspace) of a local
// development setup, with a marker bearer that only a loopback service takes.
struct LocalDevIdentity {
    static inline const QString bundleKey = QStringLiteral("VeskLocalUserID");
    static inline const QString orgBundleKey = QStringLiteral("VeskLocalOrgID");
    static inline const QString workspaceBundleKey = QStringLiteral("VeskLocalWorkspaceID");
    static inline const QString bearer = QStringLiteral("vesk-local-dev");

    QString userID;                     // lower-case UUID text
    std::optional<QString> orgID;       // present only together with workspaceID
    std::optional<QString> workspaceID;

    bool operator==(const LocalDevIdentity&) const = default;

    // Trims and lower-cases; absent unless the user id is UUID text. The
    // organisation and workspace are kept only when both are UUID text.
    static std::optional<LocalDevIdentity> make(const QString& userID, const std::optional<QString>& orgID,
                                                const std::optional<QString>& workspaceID);
    static std::optional<LocalDevIdentity> fromBundle(const platform::BundleInfo& bundle);

    // Never fails; always the marker bearer, expiring in the far future.
    static TokenProvider tokenProvider();
    // The marker bearer only for an endpoint that allows anonymous use, so
    // it is never offered to a real service; none otherwise.
    static std::optional<TokenProvider> tokenProvider(const VeskEndpoint& endpoint);
};

} // namespace vesk
