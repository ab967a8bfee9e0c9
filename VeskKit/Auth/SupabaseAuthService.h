#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Auth/AuthError.h"
#include "VeskKit/Auth/AuthService.h"
#include "VeskKit/Auth/GoTrueModels.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Auth/SupabaseConfig.h"
#include "VeskKit/Auth/WebAuth.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/HTTPTransport.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// The client of the legacy GoTrue-compatible token service: password
// sign-in, sign-up, refresh, the service's browser Google sign-in (PKCE) and
// password-recovery mail. The session is observable state and is mirrored in
// the keychain for the next launch. One per process, on the main thread; it
// leaves the main thread only while a request or the browser step runs, and
// the last token grant to complete wins.
class SupabaseAuthService : public QObject, public AuthService {
    Q_OBJECT
public:
    struct Session {
        QString accessToken;
        QString refreshToken;
        QUuid userID;
        std::optional<QString> email;
        std::optional<QString> fullName;
        QDateTime expiresAt;

        bool operator==(const Session&) const = default;
        // Less than a minute of access left at `now`, or none.
        bool needsRefresh(const QDateTime& now) const;
    };

    struct Collaborators {
        SupabaseConfig config;
        KeychainStore* keychain = nullptr;          // default: the shared store
        std::shared_ptr<HTTPPerforming> http;       // default: a cookieless performer
        std::shared_ptr<WebAuthPerforming> webAuth; // the browser step; none: browser sign-in fails
        Clock* clock = nullptr;                     // default: the system clock
        AppEventBus* bus = nullptr;                 // default: the shared bus
        // Empties the encrypted user-data store's key cache at sign-out and
        // when a restore finds the stored session refused.
        std::function<void()> purgeUserDataKeyCache;
    };

    // Where the browser sends the sign-in back: "<scheme>://auth-callback".
    static inline const QString callbackHost = QStringLiteral("auth-callback");
    static constexpr double refreshMarginSeconds = 60;
    static constexpr qint64 defaultLifetimeSeconds = 3600;
    static inline const QString confirmEmailMessage =
        QStringLiteral("Check your inbox to confirm your email, then sign in.");
    static inline const QString signOutReason = QStringLiteral("supabase_user_sign_out");
    static inline const QString restoreInvalidReason = QStringLiteral("supabase_restore_invalid");

    // The keychain mirror, in the order it is removed.
    static const std::vector<KeychainStore::Key>& credentialKeys();

    explicit SupabaseAuthService(Collaborators collaborators, QObject* parent = nullptr);
    ~SupabaseAuthService() override;

    // MARK: Observed state
    const std::optional<Session>& session() const { return m_session; }
    const std::optional<AuthError>& lastError() const { return m_lastError; }
    void setLastError(std::optional<AuthError> value);
    bool isRestoring() const { return m_isRestoring; }
    const SupabaseConfig& config() const { return m_config; }
    // A browser sign-in started here is waiting for its callback.
    bool hasPendingBrowserSignIn() const { return m_browserAttempt != nullptr; }
    // The exchange started by the last code callback taken in through
    // handleDeepLink(); its failure lands in lastError().
    const TaskHandle& pendingCodeExchange() const { return m_codeExchange; }

    // MARK: AuthService
    QCoro::Task<std::optional<QString>> currentAccessToken() override;
    QCoro::Task<std::optional<QUuid>> currentUserID() override;
    // The same as signInWithGoogle().
    QCoro::Task<void> signIn(QString scheme) override;
    // Local sign-out: forgets the session, removes the keychain mirror and
    // empties the user-data key cache. Sends nothing.
    QCoro::Task<void> signOut() override;
    // Refreshes from the stored refresh token when under a minute of access
    // is left; a failure is logged and leaves everything as it was.
    QCoro::Task<void> refreshIfNeeded() override;

    // MARK: Sign-in
    // Launch restore from the stored refresh token; never throws. A refused
    // token wipes the mirror, a network failure keeps it for the next launch.
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> signInWithPassword(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password, std::optional<QString> fullName = std::nullopt);
    QCoro::Task<void> resetPassword(QString email);
    // The service's Google sign-in in the browser, with PKCE and a state
    // carried in the callback address. Returns once the session is applied;
    // a refused code exchange is thrown. Web-auth errors pass through.
    QCoro::Task<void> signInWithGoogle(QString scheme);
    // Takes in a callback that arrived as a deep link. Only the callback of
    // the browser sign-in started here counts (scheme, "auth-callback" host,
    // state); anything else is ignored. Never throws: a failure of the
    // callback, or of the code exchange it starts, goes to lastError().
    void handleDeepLink(const QUrl& url);

    // A restore failure that means the stored session is no good.
    static bool shouldWipeOnRestoreError(std::exception_ptr error);

signals:
    void sessionChanged();
    void lastErrorChanged();
    void isRestoringChanged();

private:
    struct BrowserAttempt {
        QString scheme; // lower case
        QString state;
        QString codeVerifier;
        bool takenByDeepLink = false;
        TaskHandle exchange;        // started by handleDeepLink() for a code callback
        std::exception_ptr failure; // of the callback handleDeepLink() took in
    };
    // What a callback asks for: tokens already applied, or a code to redeem.
    struct CallbackOutcome {
        std::optional<QString> code;
    };

    void setSession(std::optional<Session> value);
    void setIsRestoring(bool value);

    HTTPRequest jsonRequest(QUrl url, QByteArray body, bool withBearer) const;
    QCoro::Task<void> tokenExchange(QUrl url, QByteArray body);
    QCoro::Task<void> refresh(QString refreshToken);
    void applySession(const QString& accessToken, const QString& refreshToken, qint64 expiresIn,
                      const std::optional<GoTrueUser>& user, std::optional<QUuid> userID = std::nullopt);
    void clearSession(const QString& reason);
    void storeCredential(const QString& value, KeychainStore::Key key);

    // Browser sign-in
    static std::optional<QString> mismatch(const QUrl& url, const BrowserAttempt& attempt);
    CallbackOutcome ingestCallbackURL(const QUrl& url);
    QCoro::Task<void> exchangeCode(QString code, QString codeVerifier);
    static QCoro::Task<void> runDeepLinkExchange(QPointer<SupabaseAuthService> self, QString code, QString verifier);

    SupabaseConfig m_config;
    KeychainStore& m_keychain;
    Clock& m_clock;
    AppEventBus& m_bus;
    std::shared_ptr<HTTPPerforming> m_http;
    std::shared_ptr<WebAuthPerforming> m_webAuth;
    std::function<void()> m_purgeUserDataKeyCache;

    std::optional<Session> m_session;
    std::optional<AuthError> m_lastError;
    bool m_isRestoring = true;
    std::shared_ptr<BrowserAttempt> m_browserAttempt;
    TaskHandle m_codeExchange;
};

} // namespace vesk
