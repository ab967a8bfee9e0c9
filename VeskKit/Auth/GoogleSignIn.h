#pragma once

#include "Platform/BundleInfo.h"
#include "VeskKit/Auth/WebAuth.h"
#include "VeskKit/Service/HTTPTransport.h"

#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

// The installed-app OAuth client and the server client that consumes the ID token.
struct NativeGoogleConfig {
    static inline const QString clientIDKey = QStringLiteral("VeskGoogleClientID");
    static inline const QString serverClientIDKey = QStringLiteral("VeskGoogleServerClientID");

    QString clientID;
    QString serverClientID;

    bool operator==(const NativeGoogleConfig&) const = default;

    QString redirectScheme() const; // the client ID's labels reversed
    QString redirectURI() const;    // redirectScheme + ":/oauth2redirect"
    bool sharesProjectWithServerClient() const;

    static std::optional<NativeGoogleConfig> fromInfoLookup(const std::function<std::optional<QString>(const QString&)>& lookup);
    static std::optional<NativeGoogleConfig> fromBundle(const platform::BundleInfo& bundle);
};

class NativeGoogleError : public std::exception {
public:
    enum class Kind { googleError, tokenExchange, badCallback, stateMismatch, noIDToken, nonceMismatch };
    static NativeGoogleError googleError(QString error) { return {Kind::googleError, std::move(error), 0}; }
    static NativeGoogleError tokenExchange(int status) { return {Kind::tokenExchange, {}, status}; }
    static NativeGoogleError badCallback() { return {Kind::badCallback, {}, 0}; }
    static NativeGoogleError stateMismatch() { return {Kind::stateMismatch, {}, 0}; }
    static NativeGoogleError noIDToken() { return {Kind::noIDToken, {}, 0}; }
    static NativeGoogleError nonceMismatch() { return {Kind::nonceMismatch, {}, 0}; }

    Kind kind() const { return m_kind; }
    const QString& error() const { return m_error; }
    int status() const { return m_status; }
    const char* what() const noexcept override { return "native Google sign-in failed"; }
    bool operator==(const NativeGoogleError& o) const {
        return m_kind == o.m_kind && m_error == o.m_error && m_status == o.m_status;
    }

private:
    NativeGoogleError(Kind kind, QString error, int status) : m_kind(kind), m_error(std::move(error)), m_status(status) {}
    Kind m_kind;
    QString m_error;
    int m_status;
};

// Google ID token through the authorization page and PKCE (S256), no client
// secret; state and nonce are checked. Keeps no state between calls.
class GoogleOAuthIDTokenProvider final : public GoogleIDTokenProviding {
public:
    static const QUrl& authorizeURL();
    static const QUrl& tokenURL();

    GoogleOAuthIDTokenProvider(NativeGoogleConfig config, std::shared_ptr<WebAuthPerforming> webAuth,
                               std::shared_ptr<HTTPPerforming> http);

    QCoro::Task<QString> idToken(QString nonce) override;
    void cancel() override;

    static QString makeNonce();
    static QString codeChallenge(const QString& verifier);
    static QString code(const QUrl& callback, const QString& expectedState); // throws NativeGoogleError
    static QByteArray formBody(std::vector<std::pair<QString, QString>> fields);
    static std::optional<QString> claim(const QString& name, const QString& jwt);

private:
    QCoro::Task<QString> exchange(QString code, QString verifier);

    NativeGoogleConfig m_config;
    std::shared_ptr<WebAuthPerforming> m_webAuth;
    std::shared_ptr<HTTPPerforming> m_http;
};

} // namespace vesk
