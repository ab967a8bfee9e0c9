#pragma once

#include "Platform/BundleInfo.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Auth/KratosAuthService.h"
#include "VeskKit/Auth/TokenProvider.h"
#include "VeskKit/Auth/WebAuth.h"
#include "VeskKit/Contracts/CaptureTenantScope.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace vesk {

class EncryptedUserDataStore;
class SupabaseAuthService;
class VeskEndpoint;

// The controller's own refusal: an operation that needs the identity server,
// or an active flow, that is not there. Its description is the message.
class AuthControllerError : public std::exception {
public:
    enum class Kind { notSupported };

    static AuthControllerError notSupported(QString message) { return AuthControllerError(std::move(message)); }

    Kind kind() const { return Kind::notSupported; }
    const QString& message() const { return m_message; }
    QString errorDescription() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }
    bool operator==(const AuthControllerError& other) const { return m_message == other.m_message; }

private:
    explicit AuthControllerError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    QString m_message;
    QByteArray m_what;
};

// The one sign-in facade: observable signed-in state for the screens and the
// environment, bearer and user-id providers for every service client, and
// the sign-in, verification, recovery and linking flows over up to two back
// ends (the identity server first, the legacy token service as fallback).
// Main thread only, except the provider closures, which may be called from
// any task and do their reads on the main thread. A property's change
// signal fires only when its value really changes.
class AuthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Route route READ route NOTIFY routeChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool sessionEndedBecauseExpired READ sessionEndedBecauseExpired NOTIFY sessionEndedBecauseExpiredChanged)
public:
    enum class Route { restoring, signedOut, signedIn };
    Q_ENUM(Route)

    struct VerificationState {
        enum class Kind { none, codeSent, failed, verified };
        Kind kind = Kind::none;
        QString email;  // codeSent, failed
        QString reason; // failed: a sentence for the user

        static VerificationState none() { return {}; }
        static VerificationState codeSent(QString email) { return {Kind::codeSent, std::move(email), {}}; }
        static VerificationState failed(QString email, QString reason) {
            return {Kind::failed, std::move(email), std::move(reason)};
        }
        static VerificationState verified() { return {Kind::verified, {}, {}}; }
        bool operator==(const VerificationState&) const = default;
    };

    struct LinkingState {
        enum class Kind { idle, passwordRequired, recovering, settingPassword };
        Kind kind = Kind::idle;
        QString email; // all but idle

        static LinkingState idle() { return {}; }
        static LinkingState passwordRequired(QString email) { return {Kind::passwordRequired, std::move(email)}; }
        static LinkingState recovering(QString email) { return {Kind::recovering, std::move(email)}; }
        static LinkingState settingPassword(QString email) { return {Kind::settingPassword, std::move(email)}; }
        bool operator==(const LinkingState&) const = default;
    };

    struct RecoveryState {
        enum class Kind { idle, codeSent, codeVerified };
        Kind kind = Kind::idle;
        QString email; // codeSent

        static RecoveryState idle() { return {}; }
        static RecoveryState codeSent(QString email) { return {Kind::codeSent, std::move(email)}; }
        static RecoveryState codeVerified() { return {Kind::codeVerified, {}}; }
        bool operator==(const RecoveryState&) const = default;
    };

    // Held in memory only while the address is verified, so that sign-in can
    // finish afterwards. Never persisted, logged or compared.
    struct LoginCredentials {
        QString email;
        QString password;
    };

    AuthController(std::shared_ptr<KratosAuthService> kratosAuth, std::shared_ptr<SupabaseAuthService> supabaseAuth,
                   std::shared_ptr<BrowserDeepLinkWebAuth> browserWebAuth, AppEventBus& eventBus,
                   std::shared_ptr<EncryptedUserDataStore> sealedData = nullptr, QObject* parent = nullptr);
    ~AuthController() override;

    // The back ends the bundle configures ("KratosURL" with "OrgServiceURL",
    // "SupabaseURL" with "SupabaseAnonKey", optionally the native Google
    // keys); nothing when neither back end is configured. Sign-out, and a
    // session the server ends, empty `sealedData`'s key cache.
    static std::unique_ptr<AuthController> factory(const platform::BundleInfo& bundle, KeychainStore& keychain,
                                                   const VeskEndpoint& endpoint,
                                                   std::shared_ptr<EncryptedUserDataStore> sealedData);

    // MARK: Observable state
    Route route() const;
    bool isRestoring() const { return m_isRestoring; }
    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<QString>& displayName() const { return m_displayName; }
    const std::optional<QString>& accountName() const { return m_accountName; }
    const std::optional<QString>& displayEmail() const { return m_displayEmail; }
    const std::optional<QUuid>& userID() const { return m_userID; }
    const std::optional<QDateTime>& accountCreatedAt() const { return m_accountCreatedAt; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<CaptureTenantScope>& authenticatedTenantScope() const { return m_authenticatedTenantScope; }
    bool sessionEndedBecauseExpired() const { return m_sessionEndedBecauseExpired; }
    const VerificationState& verificationState() const { return m_verificationState; }
    const LinkingState& linkingState() const { return m_linkingState; }
    const RecoveryState& recoveryState() const { return m_recoveryState; }
    // Whether credentials wait for a verified address (never the values).
    bool hasPendingLoginCredentials() const { return m_pendingLoginCredentials.has_value(); }

    bool isKratosActive() const { return m_kratosAuth != nullptr; }
    std::optional<ResponseTrace> lastAuthResponseTrace() const;

    // MARK: Tokens
    // Closures that hold the controller weakly; they yield nothing once it is gone.
    TokenProvider tokenProvider();
    UserIDProvider userIDProvider();
    QCoro::Task<void> invalidateAccessToken();
    std::optional<QString> kratosSessionToken() const;
    QCoro::Task<void> remintForOrgContext(QUuid orgId, QUuid workspaceId);
    QCoro::Task<void> refreshIfNeeded();
    bool needsAccessRemint() const;
    std::optional<KratosAuthService::MintFailure> accessFailure() const;
    int automaticMintRetryAttempts() const;

    // MARK: Sign-in and restore
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> signInWithPassword(QString email, QString password);
    QCoro::Task<void> signInWithGoogle(QString scheme);
    QCoro::Task<void> signUp(QString email, QString password, std::optional<QString> fullName = std::nullopt);

    // MARK: Session
    QCoro::Task<void> refreshAccessNow(KratosAuthService::RefreshTrigger trigger);
    QCoro::Task<void> revalidateSession();
    QCoro::Task<void> signOut();
    void cancelPendingGoogleSignIn();
    void cancelPendingBrowserSignIn();

    // MARK: Verification, recovery, linking, deep links
    QCoro::Task<void> submitVerificationCode(QString code);
    QCoro::Task<void> resendVerificationCode();
    void dismissVerification();
    QCoro::Task<void> resetPassword(QString email);
    QCoro::Task<void> submitRecoveryCode(QString code);
    QCoro::Task<void> setNewPassword(QString newPassword);
    void dismissRecovery();
    QCoro::Task<void> completeLinking(QString email, QString password);
    QCoro::Task<void> startLinkingRecovery(QString email);
    QCoro::Task<void> submitLinkingRecoveryCode(QString code);
    QCoro::Task<void> setLinkingPassword(QString password);
    void dismissLinking();
    // True when the URL advanced a pending browser sign-in or established a
    // legacy session; any other URL is ignored (and logged).
    bool handleDeepLink(const QUrl& url);

signals:
    void routeChanged();
    void isRestoringChanged();
    void isSignedInChanged();
    void displayNameChanged();
    void accountNameChanged();
    void displayEmailChanged();
    void userIDChanged();
    void accountCreatedAtChanged();
    void errorMessageChanged();
    void authenticatedTenantScopeChanged();
    void sessionEndedBecauseExpiredChanged();
    void verificationStateChanged();
    void activeVerificationFlowChanged();
    // Fires on every write: credentials have no equality.
    void pendingLoginCredentialsChanged();
    void linkingStateChanged();
    void recoveryStateChanged();
    void activeRecoveryFlowChanged();
    void needsAccessRemintChanged();

private:
    enum class Backend { kratos, supabase };

    template <typename T>
    void assign(T& field, T value, void (AuthController::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
        noteDerivedChanges();
    }
    void noteDerivedChanges();

    void setIsRestoring(bool v) { assign(m_isRestoring, v, &AuthController::isRestoringChanged); }
    void setIsSignedIn(bool v) { assign(m_isSignedIn, v, &AuthController::isSignedInChanged); }
    void setErrorMessage(std::optional<QString> v) { assign(m_errorMessage, std::move(v), &AuthController::errorMessageChanged); }
    void setVerificationState(VerificationState v) {
        assign(m_verificationState, std::move(v), &AuthController::verificationStateChanged);
    }
    void setActiveVerificationFlow(std::optional<KratosAuthService::VerificationFlow> v) {
        assign(m_activeVerificationFlow, std::move(v), &AuthController::activeVerificationFlowChanged);
    }
    void setPendingLoginCredentials(std::optional<LoginCredentials> v);
    void setLinkingState(LinkingState v) { assign(m_linkingState, std::move(v), &AuthController::linkingStateChanged); }
    void setRecoveryState(RecoveryState v) { assign(m_recoveryState, std::move(v), &AuthController::recoveryStateChanged); }
    void setActiveRecoveryFlow(std::optional<KratosAuthService::RecoveryFlow> v) {
        assign(m_activeRecoveryFlow, std::move(v), &AuthController::activeRecoveryFlowChanged);
    }
    void clearAccountFields();

    void syncState(Backend backend);
    void adoptAuthenticatedTenantScope(const std::optional<QString>& accessToken);

    QString providerWord() const;
    void publishFlowStarted(const QString& flow, const QString& stage);
    void publishFlowOutcome(const QString& flow, const QString& outcome, const QString& stage, const QString& reason);
    // Publishes the failure with the error's kind word; the caller rethrows.
    void publishFlowFailure(const QString& flow, const QString& stage, const std::exception_ptr& error);
    [[noreturn]] void failNotSupported(const QString& flow, const QString& reason, const QString& message);
    // Awaits the work; a failure is published as the flow's outcome before it propagates.
    template <typename T>
    QCoro::Task<T> failureReported(QString flow, QString stage, QCoro::Task<T> work) {
        try {
            if constexpr (std::is_void_v<T>) co_await std::move(work);
            else co_return co_await std::move(work);
        } catch (...) {
            publishFlowFailure(flow, stage, std::current_exception());
            throw;
        }
    }

    // Token path
    static QCoro::Task<std::optional<AuthToken>> readToken(QPointer<AuthController> weak);
    static QCoro::Task<std::optional<QString>> readUserID(QPointer<AuthController> weak);
    QCoro::Task<std::optional<AuthToken>> currentToken();
    QCoro::Task<std::optional<AuthToken>> supabaseToken();

    // Sign-in pieces
    void beginSignIn(const QString& flow, bool resetsVerification);
    QCoro::Task<void> verificationHandOff(QString address, std::optional<QString> reusing, std::exception_ptr signInError);
    void adoptRegistrationFlow(std::optional<KratosAuthService::VerificationFlow> flow, const QString& email);

    std::shared_ptr<KratosAuthService> m_kratosAuth;
    std::shared_ptr<SupabaseAuthService> m_supabaseAuth;
    std::shared_ptr<BrowserDeepLinkWebAuth> m_browserWebAuth;
    std::shared_ptr<EncryptedUserDataStore> m_sealedData;
    AppEventBus& m_eventBus;

    bool m_isRestoring = true;
    bool m_isSignedIn = false;
    std::optional<QString> m_displayName;
    std::optional<QString> m_accountName;
    std::optional<QString> m_displayEmail;
    std::optional<QUuid> m_userID;
    std::optional<QDateTime> m_accountCreatedAt;
    std::optional<QString> m_errorMessage;
    std::optional<CaptureTenantScope> m_authenticatedTenantScope;
    bool m_sessionEndedBecauseExpired = false;
    VerificationState m_verificationState;
    std::optional<KratosAuthService::VerificationFlow> m_activeVerificationFlow;
    std::optional<LoginCredentials> m_pendingLoginCredentials;
    LinkingState m_linkingState;
    RecoveryState m_recoveryState;
    std::optional<KratosAuthService::RecoveryFlow> m_activeRecoveryFlow;

    // Last published values of the derived properties.
    Route m_lastRoute = Route::restoring;
    bool m_lastNeedsAccessRemint = false;
};

} // namespace vesk
