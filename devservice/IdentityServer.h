#pragma once

#include "devservice/DevService.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>

#include <deque>
#include <optional>

namespace vesk::devservice {

// A loopback identity server in the manner of Ory Kratos, on a DevService:
// the native self-service flows (login, registration, verification by code),
// the browser recovery and settings starts, logout, "sessions/whoami",
// "sessions/token-exchange", and the organisation token mint
// ("api/v2/auth/jwt", claims sub_id, org_id, workspace_id). Identities,
// sessions and codes live in memory; any route can be given scripted answers
// first (edge pages, 429, 5xx, odd bodies), which take precedence in order.
class IdentityServer {
public:
    struct Identity {
        QString id;
        QString email;
        QString password;
        std::optional<QString> name;
        bool verified = true;
        QDateTime createdAt;
        bool googleLinked = false;
    };

    explicit IdentityServer(DevService& service, Clock& clock = Clock::system());

    // The identity server's base URL (the service root, ending in "/"); the
    // organisation service shares it.
    QUrl baseUrl() const;

    QString addIdentity(const QString& email, const QString& password, std::optional<QString> name = {},
                        bool verified = true);
    std::optional<Identity> identity(const QString& id) const;
    std::optional<Identity> identityByEmail(const QString& email) const;
    // A live session for the identity; returns its token.
    QString issueSession(const QString& identityId);
    void killSession(const QString& sessionToken);
    bool isSessionActive(const QString& sessionToken) const;
    // Google's consent page as the browser sheet would finish it: `redirect`
    // is the address the identity server sent the browser to. Returns the
    // callback address with the exchange code, or, when an account with a
    // password already holds the address, with the linking flow instead.
    QUrl finishGoogleConsent(const QUrl& redirect, const QString& email);
    // A fake Google ID token for the address, issued for the nonce.
    static QString googleIdToken(const QString& email, const QString& nonce);
    // A browser that still holds this session hands it back at the next
    // Google consent instead of a fresh one.
    std::optional<QString> browserSession;

    // The newest recovery code e-mailed to the address.
    std::optional<QString> lastRecoveryCode(const QString& email) const;

    // The newest code e-mailed to the address.
    std::optional<QString> lastVerificationCode(const QString& email) const;

    // Answers taken, in order, before the route's own behaviour. Paths as
    // the client requests them, e.g. "/self-service/login/api".
    void scriptNext(QByteArray method, QString path, Response response);

    // What the mint puts into tokens; absent members are left out.
    std::optional<QUuid> orgId;
    std::optional<QUuid> workspaceId;
    // Mint refuses unverified addresses with 403 EMAIL_NOT_VERIFIED.
    bool mintRequiresVerifiedEmail = false;
    // Lifetime of the identity session reported by whoami.
    std::chrono::seconds sessionLifetime{std::chrono::hours(24 * 30)};
    // Lifetime of minted organisation tokens.
    std::chrono::seconds tokenLifetime{900};
    // Login refuses unverified addresses the way the server does.
    bool loginRequiresVerifiedEmail = false;

    int mintCount() const { return m_mintCount; }

private:
    struct Session {
        QString identityId;
        bool active = true;
        QDateTime authenticatedAt;
        QDateTime expiresAt;
    };
    struct LoginFlow {
        QString returnTo;
        QString initCode;
        QDateTime issuedAt;
        std::optional<QString> linkingEmail; // Google credential waiting for this account
        std::optional<QString> returnToCode;
        std::optional<QString> exchangedSession;
    };
    struct RecoveryFlow {
        QString csrf;
        QString email;
        QString code;
    };
    struct VerificationFlow {
        QString email;
        QString state; // choose_method, sent_email, passed_challenge
        QDateTime expiresAt;
        QString code;
    };

    void install();
    std::optional<Response> scripted(const RecordedRequest& request);
    Response flowStart(const QString& kind, const RecordedRequest& request);
    Response loginFlowBody(const QString& flowId, int status) const;
    Response googleLogin(const QString& flowId, const nlohmann::json& body);
    Response linkingAnswer(const QString& flowId, const QString& email, int status) const;
    Response tokenExchange(const RecordedRequest& request);
    Response recoveryStart();
    Response recoverySubmit(const RecordedRequest& request);
    Response settingsStart(const RecordedRequest& request);
    Response settingsSubmit(const RecordedRequest& request);
    std::optional<QString> privilegedIdentity(const RecordedRequest& request) const;
    Response login(const RecordedRequest& request);
    Response registration(const RecordedRequest& request);
    Response verificationStart();
    Response verificationFlow(const RecordedRequest& request);
    Response verificationSubmit(const RecordedRequest& request);
    Response whoami(const RecordedRequest& request);
    Response logout(const RecordedRequest& request);
    Response mint(const RecordedRequest& request);
    nlohmann::json sessionAnswer(const QString& token) const;
    nlohmann::json identityJson(const Identity& identity) const;
    QString actionUrl(const QString& path, const QString& flowId) const;
    QString makeJwt(const QString& subject) const;

    DevService& m_service;
    Clock& m_clock;
    QMap<QString, Identity> m_identities;
    QHash<QString, Session> m_sessions;
    QHash<QString, VerificationFlow> m_verificationFlows;
    QHash<QString, LoginFlow> m_loginFlows;
    QHash<QString, RecoveryFlow> m_recoveryFlows;
    QHash<QString, QString> m_recoveryCodes;
    QHash<QString, QString> m_browserSessions; // cookie value -> identity
    QHash<QString, QString> m_lastCodes;
    QHash<QString, std::deque<Response>> m_scripts;
    int m_mintCount = 0;
    int m_codeCounter = 0;
};

} // namespace vesk::devservice
