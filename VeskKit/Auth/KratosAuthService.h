#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Auth/KratosAuthError.h"
#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Auth/WebAuth.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/HTTPTransport.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace vesk {

namespace detail {
// One result that several awaiters share: the first caller starts the work,
// later callers with the same key join it.
template <typename T>
struct SharedOutcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    CancellationSource cancellation;

    void finish() {
        done = true;
        auto pending = std::move(waiters);
        for (auto h : pending) h.resume();
    }
    auto wait() {
        struct Awaiter {
            SharedOutcome* state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    T result() const {
        if (error) std::rethrow_exception(error);
        return *value;
    }
};
} // namespace detail

// The fixed timing of the identity client, in seconds.
namespace AuthConstants {
inline constexpr double jwtTTLSeconds = 900;
inline constexpr double remintMarginSeconds = 60;
inline constexpr double sessionCheckIntervalSeconds = 600;
inline constexpr double activationValidationThrottleSeconds = 25;
inline constexpr double expiresSoonThresholdSeconds = 172800;
inline constexpr double expiresSoonPublishThrottleSeconds = 21600;
} // namespace AuthConstants

// Google sign-in got back a session the browser already held, possibly
// another account's. Thrown when there is no private sheet (a browser that
// shares no cookies) in which to try again; nothing was stored.
class ReusedBrowserSession : public std::exception {
public:
    const char* what() const noexcept override { return "google sign-in reused an existing browser session"; }
};

// The client of the identity server: sign-in flows, the session kept in the
// keychain, the organisation token minted from it, session checks and
// sign-out. One per process, on the main thread; every asynchronous step
// re-reads the session before it writes, so a late answer for a session that
// changed meanwhile is dropped.
class KratosAuthService : public QObject {
    Q_OBJECT
public:
    struct Session {
        QString accessToken; // organisation token; empty until minted
        QString sessionToken;
        QUuid userID;
        std::optional<QString> email;
        std::optional<QString> name;
        QDateTime expiresAt; // of accessToken; invalid (the distant past) when none
        std::optional<QUuid> scopedOrgId;
        std::optional<QUuid> scopedWorkspaceId;
        std::optional<QDateTime> identityCreatedAt;

        bool operator==(const Session&) const = default;
        bool needsRefresh(const QDateTime& now) const;
    };

    struct SessionAliveness {
        enum class Kind { alive, unknown, dead };
        Kind kind = Kind::unknown;
        std::optional<QDateTime> expiresAt; // alive
        QString reason;                     // unknown

        static SessionAliveness alive(std::optional<QDateTime> at) { return {Kind::alive, std::move(at), {}}; }
        static SessionAliveness unknown(QString why) { return {Kind::unknown, std::nullopt, std::move(why)}; }
        static SessionAliveness dead() { return {Kind::dead, std::nullopt, {}}; }
        bool operator==(const SessionAliveness&) const = default;
    };

    enum class SessionEndReason { userSignOut, expired };

    // An e-mail verification flow on the identity server.
    struct VerificationFlow {
        QString flowId;
        QUrl actionURL;
        QString email;
        QDateTime expiresAt;
        bool operator==(const VerificationFlow&) const = default;
    };

    // A login flow that waits for the existing account's password so that a
    // Google credential can be linked to it.
    struct LinkingFlow {
        QString flowId;
        QUrl actionURL;
        QString email; // empty when unknown
        std::optional<QString> csrfToken;
        std::map<QString, QString> hiddenFields;
        bool operator==(const LinkingFlow&) const = default;
    };

    struct MintResult {
        QString token;
        QDateTime expiresAt;
        bool operator==(const MintResult&) const = default;
    };

    struct MintFailure {
        enum class Kind {
            rateLimited,
            unreachable,
            serverError,
            emailNotVerified,
            regionBlocked,
            securityCheck,
            networkNotAllowed,
            refused
        };
        Kind kind = Kind::serverError;
        double retryAfterSeconds = 0; // rateLimited
        bool operator==(const MintFailure&) const = default;
        bool lastsForRefreshThrottle() const { return kind != Kind::unreachable && kind != Kind::serverError; }
        bool lastsForRetryDelay() const { return lastsForRefreshThrottle() && kind != Kind::rateLimited; }
    };

    enum class RefreshTrigger { tokenRead, automaticRetry, networkRestored, wake, activation, refusedPress };
    static QString rawValue(RefreshTrigger trigger);
    static std::optional<RefreshTrigger> refreshTriggerFromRawValue(const QString& raw);

    // Seconds of a pause; never throws.
    using Pause = std::function<QCoro::Task<void>(double seconds)>;
    using PerformerFactory = std::function<std::shared_ptr<HTTPPerforming>()>;

    struct Collaborators {
        OrgServiceConfig config;
        KeychainStore* keychain = nullptr;
        std::shared_ptr<HTTPPerforming> http;
        std::shared_ptr<WebAuthPerforming> webAuth;
        std::shared_ptr<WebAuthPerforming> isolatedWebAuth;
        std::optional<QUrl> googleStartURL;
        PerformerFactory recoveryHTTPFactory; // default: cookiePreservingPerformer()
        std::optional<QUrl> authLandingURL;
        std::shared_ptr<GoogleIDTokenProviding> nativeGoogle;
        std::shared_ptr<platform::UserDefaults> signedOutMarker;
        std::shared_ptr<HTTPPerforming> logoutHTTP; // absent: no server revoke
        Clock* clock = nullptr;                     // default: the system clock
        AppEventBus* bus = nullptr;                 // default: the shared bus
        Pause sleepSeconds;                         // default: a sleep on the clock
        Pause mintRetrySleep;                       // default: a sleep on the clock
        // Empties the encrypted user-data store's key cache at sign-out.
        std::function<void()> purgeUserDataKeyCache;
    };

    static inline const QString signedOutMarkerKey = QStringLiteral("vesk.auth.userSignedOut");
    static const std::vector<KeychainStore::Key>& sessionKeys();

    static constexpr double restoreRetryThrottleSeconds = 10;
    static inline const std::vector<double> mintRetryBackoffSeconds{1, 2, 4, 8, 16};
    static constexpr double mintRetrySteadyIntervalSeconds = 30;
    static constexpr double mintRetryPermanentIntervalSeconds = 300;

    explicit KratosAuthService(Collaborators collaborators, QObject* parent = nullptr);
    ~KratosAuthService() override;

    // Performers over their own network managers: one that neither sends nor
    // keeps cookies (native flows, logout), one with a private cookie jar that
    // lives as long as the performer (browser flows of recovery and settings).
    // Both present the client certificate to the identity's hosts.
    static std::shared_ptr<HTTPPerforming> cookielessPerformer(
        Clock& clock = Clock::system(),
        std::shared_ptr<VeskClientIdentity> identity = VeskClientIdentity::shared());
    static std::shared_ptr<HTTPPerforming> cookiePreservingPerformer(
        Clock& clock = Clock::system(),
        std::shared_ptr<VeskClientIdentity> identity = VeskClientIdentity::shared());

    // MARK: Observed state
    const std::optional<Session>& session() const { return m_session; }
    bool isRestoring() const { return m_isRestoring; }
    std::optional<SessionEndReason> lastSessionEndReason() const { return m_lastSessionEndReason; }
    std::optional<QDateTime> sessionExpiresAt() const { return m_sessionExpiresAt; }
    std::optional<ResponseTrace> lastResponseTrace() const { return m_traces->last(); }
    std::optional<MintFailure> lastMintFailure() const { return m_lastMintFailure; }
    int automaticMintRetryAttempts() const { return m_automaticMintRetryAttempts; }
    std::optional<QString> revokedSessionToken() const { return m_revokedSessionToken; }
    const TaskHandle& pendingRevoke() const { return m_pendingRevoke; }
    // Called when an automatic retry loop ends in success or with the session gone.
    std::function<void()> onAutomaticRetrySettled;

    // MARK: The sign-in provider's operations
    std::optional<QString> currentAccessToken() const;
    std::optional<QUuid> currentUserID() const;
    QCoro::Task<void> refreshIfNeeded() { return refreshIfNeeded(RefreshTrigger::tokenRead); }

    // MARK: Restore, checks, sign-out
    bool restorePersistedSession();
    QCoro::Task<void> restoreSession();
    QCoro::Task<SessionAliveness> checkSessionAliveness(QString sessionToken);
    QCoro::Task<void> validateSessionNow();
    QCoro::Task<void> signOut();

    // MARK: Sign-in
    QCoro::Task<void> signInWithPassword(QString email, QString password);

    // MARK: Registration and verification
    QCoro::Task<void> signUp(QString email, QString password, std::optional<QString> name = std::nullopt);
    QCoro::Task<VerificationFlow> startVerification(QString email);
    QCoro::Task<VerificationFlow> resolveVerificationFlow(QString email, std::optional<QString> reusing);
    // True when the address is verified.
    QCoro::Task<bool> submitVerificationCode(VerificationFlow flow, QString code);
    QUrl verificationSubmitURL(const QString& flowId) const;
    const std::optional<VerificationFlow>& pendingVerificationFlow() const { return m_pendingVerificationFlow; }
    void setPendingVerificationFlow(std::optional<VerificationFlow> flow);

    // MARK: Account recovery
    struct RecoveryFlow {
        QUrl actionURL;
        QString email;
        std::optional<QString> csrfToken;
        bool operator==(const RecoveryFlow&) const = default;
    };
    QCoro::Task<RecoveryFlow> startRecovery(QString email);
    QCoro::Task<void> completeRecovery(RecoveryFlow flow, QString code);
    QCoro::Task<void> setNewPassword(QString newPassword);
    void clearRecoverySession() { setRecoveryHTTP(nullptr); }
    bool hasRecoverySession() const { return m_recoveryHTTP != nullptr; }

    // MARK: Google sign-in and account linking
    // Native when an ID-token provider is configured, else through the browser.
    QCoro::Task<void> signInWithGoogle(QString scheme);
    void cancelPendingGoogleSignIn();
    QCoro::Task<void> completeLinking(QString password, std::optional<QString> email = std::nullopt);
    void clearLinkingFlow() { setPendingLinkingFlow(std::nullopt); }
    const std::optional<LinkingFlow>& pendingLinkingFlow() const { return m_pendingLinkingFlow; }
    void setPendingLinkingFlow(std::optional<LinkingFlow> flow);
    static bool isAccountLinking(const nlohmann::json& object);
    // Start page that takes the flow address in its "to" query parameter.
    static std::optional<QUrl> googleStartURL(const std::optional<QUrl>& start, const QUrl& flowURL);

    // MARK: Organisation token
    struct ValidToken {
        QString jwt;
        QDateTime expiresAt;
    };
    std::optional<ValidToken> validAccessToken() const;
    void invalidateAccessToken();
    QCoro::Task<void> remintForOrgContext(std::optional<QUuid> orgId, std::optional<QUuid> workspaceId);
    QCoro::Task<void> refreshIfNeeded(RefreshTrigger trigger);

signals:
    void sessionChanged();
    void isRestoringChanged();
    void lastSessionEndReasonChanged();
    void sessionExpiresAtChanged();
    void pendingVerificationFlowChanged();
    void pendingLinkingFlowChanged();
    void recoveryHTTPChanged();

private:
    struct ParsedSession {
        QString sessionToken;
        QString userId;
        nlohmann::json identity;
        std::optional<QDateTime> authenticatedAt;
    };
    struct InFlightMint {
        QString sessionToken;
        std::optional<QUuid> orgId;
        std::optional<QUuid> workspaceId;
        std::shared_ptr<detail::SharedOutcome<MintResult>> task;
    };
    struct InFlightArbitration {
        QString sessionToken;
        std::shared_ptr<detail::SharedOutcome<bool>> task;
    };
    struct CredentialSnapshot;

    // Observed setters: observers hear only of a different value.
    void setSession(std::optional<Session> value);
    void setIsRestoring(bool value);
    void setLastSessionEndReason(std::optional<SessionEndReason> value);
    void setSessionExpiresAt(std::optional<QDateTime> value);

    void publish(AppEvent::Severity severity, const QString& label, std::optional<QString> detail = std::nullopt);
    double secondsSince(Duration uptime) const;
    // Writes one credential; a refusal is reported and returns false.
    bool storeCredential(const QString& value, KeychainStore::Key key);
    std::optional<QString> keychainString(KeychainStore::Key key) const;

    // Transport
    QUrl kratosURL(const QString& path) const;
    HTTPRequest jsonRequest(QUrl url, QByteArray method) const;
    bool isTrustedActionURL(const QUrl& url) const;
    QCoro::Task<QUrl> fetchFlowAction(QString flow);
    QCoro::Task<HTTPResult> postJSON(QUrl url, nlohmann::json body);
    KratosAuthError flowInitError(const QByteArray& data, const HTTPResponse& response, const QString& detail) const;

    // Login
    static std::optional<ParsedSession> parseSession(const QByteArray& body);
    static std::optional<QString> continuationSessionToken(const nlohmann::json& object);
    QCoro::Task<void> completeLogin(ParsedSession parsed);
    void rollBack(const CredentialSnapshot& before);

    // Registration and verification
    QCoro::Task<std::optional<VerificationFlow>> fetchVerificationFlowIfAlreadySent(QString flowId, QString email);

    // Recovery
    void setRecoveryHTTP(std::shared_ptr<HTTPPerforming> performer);
    QCoro::Task<HTTPResult> postJSONVia(std::shared_ptr<HTTPPerforming> performer, QUrl url, nlohmann::json body);

    // Google and linking
    struct LinkingRead {
        LinkingFlow flow;
        QString flowType;
        QStringList nodeSummary;
    };
    static std::optional<LinkingRead> parseLinkingFlow(const nlohmann::json& object, const QString& flowId);
    QCoro::Task<LinkingFlow> fetchLinkingFlow(QString flowId);
    QCoro::Task<void> runNativeGoogleFlow(std::shared_ptr<GoogleIDTokenProviding> provider);
    QCoro::Task<QString> resolvedReturnTo(QString directCallback);
    QCoro::Task<bool> landingPageIsLive(QUrl url);
    QCoro::Task<void> runGoogleFlow(QString scheme, QString returnTo);
    QCoro::Task<void> runGoogleAttempt(QString scheme, QString returnTo, std::shared_ptr<WebAuthPerforming> webAuth,
                                       bool requireFreshSession);
    QCoro::Task<void> handleOIDCCallback(QUrl callbackURL, QString initCode, QString flowId,
                                         std::optional<QDateTime> authenticatedAfter);
    QCoro::Task<void> exchangeSessionToken(QString initCode, QString returnToCode,
                                           std::optional<QDateTime> authenticatedAfter);

    // Mint
    QCoro::Task<MintResult> mintJWT(QString sessionToken, std::optional<QUuid> orgId, std::optional<QUuid> workspaceId);
    QCoro::Task<MintResult> mintJWTWithRetry(QString sessionToken);
    QCoro::Task<MintResult> mintRequest(QString sessionToken, std::optional<QUuid> orgId,
                                        std::optional<QUuid> workspaceId, CancellationToken token);
    static QCoro::Task<void> runMint(QPointer<KratosAuthService> self,
                                     std::shared_ptr<detail::SharedOutcome<MintResult>> outcome, QString sessionToken,
                                     std::optional<QUuid> orgId, std::optional<QUuid> workspaceId);
    void commitMint(const MintResult& result, std::optional<QUuid> requestedOrg, std::optional<QUuid> requestedWorkspace);
    void cancelMintRetry();

    // Refresh
    void scheduleMintRetryIfNeeded();
    QCoro::Task<bool> handleMintUnauthorized(QString sessionToken);
    QCoro::Task<bool> arbitrateMintUnauthorized(QString sessionToken);
    static QCoro::Task<void> runArbitration(QPointer<KratosAuthService> self,
                                            std::shared_ptr<detail::SharedOutcome<bool>> outcome, QString sessionToken);
    static QCoro::Task<void> retryLoop(QPointer<KratosAuthService> self, QString sessionToken, quint64 generation,
                                       CancellationToken token);
    QCoro::Task<void> retryRestoreForSelfHeal();
    void recordMintFailure(std::exception_ptr error, RefreshTrigger trigger);

    // Session life
    QCoro::Task<void> confirmSessionDeadAndSignOut();
    void maybePublishExpiresSoon(const QDateTime& expiresAt);
    void revokeOnServer(const QString& sessionToken);

    OrgServiceConfig m_config;
    KeychainStore& m_keychain;
    Clock& m_clock;
    AppEventBus& m_bus;
    std::shared_ptr<ResponseTraceRecorder> m_traces;
    std::shared_ptr<HTTPPerforming> m_http;
    std::shared_ptr<WebAuthPerforming> m_webAuth;
    std::shared_ptr<WebAuthPerforming> m_isolatedWebAuth;
    std::optional<QUrl> m_googleStartURL;
    PerformerFactory m_recoveryHTTPFactory;
    std::optional<QUrl> m_authLandingURL;
    std::shared_ptr<GoogleIDTokenProviding> m_nativeGoogle;
    std::shared_ptr<platform::UserDefaults> m_signedOutMarker;
    std::shared_ptr<HTTPPerforming> m_logoutHTTP;
    Pause m_sleepSeconds;
    Pause m_mintRetrySleep;
    std::function<void()> m_purgeUserDataKeyCache;

    std::optional<Session> m_session;
    bool m_isRestoring = true;
    std::optional<SessionEndReason> m_lastSessionEndReason;
    // The session token the client currently stands behind (the published
    // session's, or the one a login in progress just stored). A mint answer
    // for any other token is stale; compared in memory so that a failed
    // keychain write cannot make every later mint look stale.
    std::optional<QString> m_activeSessionToken;
    Duration m_lastValidated{0};
    std::optional<Duration> m_lastActivationValidation;
    std::optional<QString> m_revokedSessionToken;
    TaskHandle m_pendingRevoke;
    std::optional<QDateTime> m_sessionExpiresAt;
    std::optional<Duration> m_lastExpirySoonPublish;

    std::shared_ptr<HTTPPerforming> m_recoveryHTTP;
    std::optional<VerificationFlow> m_pendingVerificationFlow;
    std::optional<LinkingFlow> m_pendingLinkingFlow;

    std::optional<InFlightMint> m_inFlightMint;
    std::optional<MintFailure> m_lastMintFailure;
    std::optional<TaskHandle> m_mintRetryTask;
    std::optional<QString> m_mintRetrySessionToken;
    quint64 m_mintRetryGeneration = 0;
    int m_automaticMintRetryAttempts = 0;
    std::optional<InFlightArbitration> m_inFlightMintArbitration;
    std::optional<Duration> m_lastRestoreRetryAt;
    bool m_restoreRetryInFlight = false;
};

} // namespace vesk
