#pragma once

#include "devservice/DevService.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <deque>
#include <optional>

namespace vesk::devservice {

// A loopback legacy token service in the manner of GoTrue, on a DevService,
// under "/auth/v1": the token grants ("password", "refresh_token" with
// rotation, "pkce" with an S256 challenge), "signup", "recover", "user" and
// "logout". Every route wants the anon key in "apikey". Users, codes and
// tokens live in memory; any route can be given scripted answers first
// (status and GoTrue error body), which take precedence in order.
class GoTrueServer {
public:
    struct User {
        QString id; // lower-case UUID
        QString email;
        QString password;
        std::optional<QString> fullName;
        bool confirmed = true;
    };
    struct Grant {
        QString accessToken;
        QString refreshToken;
    };

    explicit GoTrueServer(DevService& service, Clock& clock = Clock::system(),
                          QString anonKey = QStringLiteral("dev-anon-key"));

    // The service root ("/" of the loopback service); clients append "auth/v1".
    QUrl baseUrl() const;
    const QString& anonKey() const { return m_anonKey; }

    QString addUser(const QString& email, const QString& password, std::optional<QString> fullName = {},
                    bool confirmed = true);
    std::optional<User> user(const QString& id) const;
    std::optional<User> userByEmail(const QString& email) const;

    // A fresh grant for the user, as a sign-in would hand it out.
    Grant issueGrant(const QString& userId);
    bool isRefreshTokenActive(const QString& refreshToken) const;
    void revokeRefreshToken(const QString& refreshToken);

    // The provider's consent page as the browser would finish it: `authorize`
    // is the address the client opened ("/auth/v1/authorize?provider=..."),
    // the account is made when missing. Returns the address the browser is
    // sent back to: "redirect_to" with "code" added (PKCE), or, without a
    // challenge, with the tokens in the fragment.
    QUrl finishGoogleConsent(const QUrl& authorize, const QString& email);

    // Answers taken, in order, before the route's own behaviour. `target`
    // is the path ("/auth/v1/token"), optionally with "?grant_type=<grant>"
    // to hold the answer for that grant only.
    void scriptNext(QByteArray method, QString target, Response response);
    // A GoTrue error answer, e.g. failNext("/auth/v1/token", 400,
    // {{"error", "invalid_grant"}, {"error_description", "..."}}).
    void failNext(QString target, int status, const nlohmann::json& body, QByteArray method = "POST");

    QList<RecordedRequest> requests(const QString& path) const;
    std::optional<QString> lastRecoveryEmail() const { return m_lastRecoveryEmail; }

    // Sign-up answers with the waiting user, no session, until confirmed.
    bool requireEmailConfirmation = false;
    std::chrono::seconds accessTokenLifetime{3600};

private:
    struct CodeFlow {
        QString userId;
        QString challenge;
    };

    void install();
    std::optional<Response> scripted(const RecordedRequest& request);
    Response token(const RecordedRequest& request);
    Response passwordGrant(const nlohmann::json& body);
    Response refreshGrant(const nlohmann::json& body);
    Response pkceGrant(const nlohmann::json& body);
    Response signup(const RecordedRequest& request);
    Response recover(const RecordedRequest& request);
    Response currentUser(const RecordedRequest& request);
    Response logout(const RecordedRequest& request);
    std::optional<QString> userForBearer(const RecordedRequest& request) const;
    Response sessionResponse(const QString& userId);
    nlohmann::json userJson(const User& user) const;
    QString makeAccessToken(const User& user) const;

    DevService& m_service;
    Clock& m_clock;
    QString m_anonKey;
    QByteArray m_signingKey;
    QMap<QString, User> m_users;
    QHash<QString, QString> m_refreshTokens; // token -> user id, active ones only
    QHash<QString, QString> m_accessTokens;  // token -> user id
    QHash<QString, CodeFlow> m_codes;
    QHash<QString, std::deque<Response>> m_scripts;
    std::optional<QString> m_lastRecoveryEmail;
};

} // namespace vesk::devservice
