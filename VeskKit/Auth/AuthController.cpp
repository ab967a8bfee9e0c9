#include "VeskKit/Auth/AuthController.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Auth/EncryptedUserDataStore.h"
#include "VeskKit/Auth/GoogleSignIn.h"
#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Auth/SupabaseConfig.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskEndpoint.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcAuthController, "AuthController")

namespace {

// Trimmed; none when absent or blank.
std::optional<QString> trimmedName(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    QString trimmed = name->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// The first non-empty piece of the address split at every at sign.
std::optional<QString> emailLocalPart(const std::optional<QString>& email) {
    if (!email) return std::nullopt;
    const QStringList pieces = email->split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return pieces.first();
}

} // namespace

// MARK: Construction

AuthController::AuthController(std::shared_ptr<KratosAuthService> kratosAuth,
                               std::shared_ptr<SupabaseAuthService> supabaseAuth,
                               std::shared_ptr<BrowserDeepLinkWebAuth> browserWebAuth, AppEventBus& eventBus,
                               std::shared_ptr<EncryptedUserDataStore> sealedData, QObject* parent)
    : QObject(parent),
      m_kratosAuth(std::move(kratosAuth)),
      m_supabaseAuth(std::move(supabaseAuth)),
      m_browserWebAuth(std::move(browserWebAuth)),
      m_sealedData(std::move(sealedData)),
      m_eventBus(eventBus) {
    if (m_kratosAuth) {
        // An automatic mint retry can finish without any call of ours; the
        // observable state must follow it.
        QPointer<AuthController> weak(this);
        m_kratosAuth->onAutomaticRetrySettled = [weak] {
            if (weak) weak->syncState(Backend::kratos);
        };
        connect(m_kratosAuth.get(), &KratosAuthService::sessionChanged, this, &AuthController::noteDerivedChanges);
    }
    m_lastRoute = route();
    m_lastNeedsAccessRemint = needsAccessRemint();
}

AuthController::~AuthController() {
    if (m_kratosAuth) m_kratosAuth->onAutomaticRetrySettled = nullptr;
}

std::unique_ptr<AuthController> AuthController::factory(const platform::BundleInfo& bundle, KeychainStore& keychain,
                                                        const VeskEndpoint& endpoint,
                                                        std::shared_ptr<EncryptedUserDataStore> sealedData) {
    // This desktop has no in-app sign-in sheet: every browser step opens the
    // default browser and comes back as a deep link, so the identity client
    // and Google's sign-in share the one performer that handleDeepLink feeds.
    auto browser = std::make_shared<BrowserDeepLinkWebAuth>();
    std::function<void()> purge;
    if (sealedData) purge = [sealedData] { sealedData->purgeKeyCache(); };

    std::shared_ptr<GoogleIDTokenProviding> nativeGoogle;
    if (auto google = NativeGoogleConfig::fromBundle(bundle)) {
        nativeGoogle = std::make_shared<GoogleOAuthIDTokenProvider>(*google, browser,
                                                                    KratosAuthService::cookielessPerformer());
    }

    std::shared_ptr<KratosAuthService> kratos;
    if (auto config = OrgServiceConfig::fromBundle(bundle)) {
        KratosAuthService::Collaborators c;
        c.config = *config;
        c.keychain = &keychain;
        c.http = KratosAuthService::cookielessPerformer();
        c.webAuth = browser;
        c.isolatedWebAuth = browser;
        c.googleStartURL = endpoint.googleStartURL();
        c.nativeGoogle = nativeGoogle;
        c.signedOutMarker = std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath());
        c.logoutHTTP = KratosAuthService::cookielessPerformer();
        c.purgeUserDataKeyCache = purge;
        kratos = std::make_shared<KratosAuthService>(std::move(c));
    }

    std::shared_ptr<SupabaseAuthService> supabase;
    if (auto config = SupabaseConfig::fromBundle(bundle)) {
        SupabaseAuthService::Collaborators c;
        c.config = *config;
        c.keychain = &keychain;
        c.webAuth = browser;
        c.purgeUserDataKeyCache = purge;
        supabase = std::make_shared<SupabaseAuthService>(std::move(c));
    }

    if (!kratos && !supabase) return nullptr;
    return std::make_unique<AuthController>(std::move(kratos), std::move(supabase), std::move(browser),
                                            AppEventBus::shared(), std::move(sealedData));
}

// MARK: Derived state

AuthController::Route AuthController::route() const {
    if (m_isRestoring) return Route::restoring;
    return m_isSignedIn ? Route::signedIn : Route::signedOut;
}

void AuthController::noteDerivedChanges() {
    const Route r = route();
    if (r != m_lastRoute) {
        m_lastRoute = r;
        emit routeChanged();
    }
    const bool needs = needsAccessRemint();
    if (needs != m_lastNeedsAccessRemint) {
        m_lastNeedsAccessRemint = needs;
        emit needsAccessRemintChanged();
    }
}

std::optional<ResponseTrace> AuthController::lastAuthResponseTrace() const {
    if (!m_kratosAuth) return std::nullopt;
    return m_kratosAuth->lastResponseTrace();
}

void AuthController::setPendingLoginCredentials(std::optional<LoginCredentials> v) {
    m_pendingLoginCredentials = std::move(v);
    emit pendingLoginCredentialsChanged();
}

void AuthController::clearAccountFields() {
    assign(m_displayName, std::optional<QString>(), &AuthController::displayNameChanged);
    assign(m_accountName, std::optional<QString>(), &AuthController::accountNameChanged);
    assign(m_displayEmail, std::optional<QString>(), &AuthController::displayEmailChanged);
    assign(m_userID, std::optional<QUuid>(), &AuthController::userIDChanged);
    assign(m_accountCreatedAt, std::optional<QDateTime>(), &AuthController::accountCreatedAtChanged);
    assign(m_authenticatedTenantScope, std::optional<CaptureTenantScope>(),
           &AuthController::authenticatedTenantScopeChanged);
}

// MARK: State synchronisation

void AuthController::syncState(Backend backend) {
    if (backend == Backend::kratos) {
        if (!m_kratosAuth) return;
        setIsRestoring(m_kratosAuth->isRestoring());
        const auto& session = m_kratosAuth->session();
        if (!session) {
            assign(m_sessionEndedBecauseExpired,
                   m_kratosAuth->lastSessionEndReason() == KratosAuthService::SessionEndReason::expired,
                   &AuthController::sessionEndedBecauseExpiredChanged);
            setIsSignedIn(false);
            clearAccountFields();
            return;
        }
        const KratosAuthService::Session s = *session;
        setIsSignedIn(true);
        assign(m_sessionEndedBecauseExpired, false, &AuthController::sessionEndedBecauseExpiredChanged);
        assign(m_displayEmail, s.email, &AuthController::displayEmailChanged);
        const std::optional<QString> name = trimmedName(s.name);
        assign(m_accountName, name, &AuthController::accountNameChanged);
        assign(m_displayName, name ? name : emailLocalPart(s.email), &AuthController::displayNameChanged);
        assign(m_userID, std::optional<QUuid>(s.userID), &AuthController::userIDChanged);
        assign(m_accountCreatedAt, s.identityCreatedAt, &AuthController::accountCreatedAtChanged);
        adoptAuthenticatedTenantScope(s.accessToken);
        return;
    }

    if (!m_supabaseAuth) return;
    setIsRestoring(m_supabaseAuth->isRestoring());
    const auto& session = m_supabaseAuth->session();
    if (!session) {
        // The identity-server account stays shown.
        if (m_kratosAuth && m_kratosAuth->session()) return;
        setIsSignedIn(false);
        clearAccountFields();
        return;
    }
    const SupabaseAuthService::Session s = *session;
    setIsSignedIn(true);
    const std::optional<QString> name = trimmedName(s.fullName);
    assign(m_accountName, name, &AuthController::accountNameChanged);
    assign(m_displayName, name, &AuthController::displayNameChanged);
    assign(m_displayEmail, s.email, &AuthController::displayEmailChanged);
    assign(m_userID, std::optional<QUuid>(s.userID), &AuthController::userIDChanged);
    assign(m_accountCreatedAt, std::optional<QDateTime>(), &AuthController::accountCreatedAtChanged);
    adoptAuthenticatedTenantScope(s.accessToken);
}

void AuthController::adoptAuthenticatedTenantScope(const std::optional<QString>& accessToken) {
    std::optional<CaptureTenantScope> scope;
    if (accessToken && !accessToken->isEmpty()) {
        const OrgJWTClaims claims = OrgJWTClaims::extract(*accessToken);
        if (claims.orgID && claims.workspaceID) scope = CaptureTenantScope{*claims.orgID, *claims.workspaceID};
    }
    assign(m_authenticatedTenantScope, scope, &AuthController::authenticatedTenantScopeChanged);
}

// MARK: Flow telemetry

QString AuthController::providerWord() const {
    if (m_kratosAuth && m_supabaseAuth) return QStringLiteral("mixed");
    if (m_kratosAuth) return QStringLiteral("kratos");
    if (m_supabaseAuth) return QStringLiteral("supabase");
    return QStringLiteral("none");
}

void AuthController::publishFlowStarted(const QString& flow, const QString& stage) {
    m_eventBus.publish(AppEvent::Category::auth, AppEvent::Severity::info, QStringLiteral("auth.flowStarted"),
                       QStringLiteral("schema_version=1 flow=%1 provider=%2 stage=%3").arg(flow, providerWord(), stage));
}

void AuthController::publishFlowOutcome(const QString& flow, const QString& outcome, const QString& stage,
                                        const QString& reason) {
    const auto severity = outcome == QLatin1String("failed") ? AppEvent::Severity::warning : AppEvent::Severity::info;
    m_eventBus.publish(AppEvent::Category::auth, severity, QStringLiteral("auth.flowOutcome"),
                       QStringLiteral("schema_version=1 flow=%1 provider=%2 stage=%3 outcome=%4 reason=%5")
                           .arg(flow, providerWord(), stage, outcome, reason));
}

void AuthController::publishFlowFailure(const QString& flow, const QString& stage, const std::exception_ptr& error) {
    publishFlowOutcome(flow, QStringLiteral("failed"), stage, RESTRequestTelemetry::errorKind(error));
}

void AuthController::failNotSupported(const QString& flow, const QString& reason, const QString& message) {
    publishFlowOutcome(flow, QStringLiteral("failed"), QStringLiteral("provider"), reason);
    throw AuthControllerError::notSupported(message);
}

} // namespace vesk
