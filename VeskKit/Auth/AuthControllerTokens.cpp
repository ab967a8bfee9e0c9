#include "VeskKit/Auth/AuthController.h"

#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcAuthToken, "AuthController")

// MARK: Providers

TokenProvider AuthController::tokenProvider() {
    QPointer<AuthController> weak(this);
    return [weak]() { return readToken(weak); };
}

UserIDProvider AuthController::userIDProvider() {
    QPointer<AuthController> weak(this);
    return [weak]() { return readUserID(weak); };
}

// The weak pointer is only looked at on the main thread, where the
// controller lives and dies.
QCoro::Task<std::optional<AuthToken>> AuthController::readToken(QPointer<AuthController> weak) {
    std::function<QCoro::Task<std::optional<AuthToken>>()> body =
        [weak]() -> QCoro::Task<std::optional<AuthToken>> {
        if (!weak) co_return std::nullopt;
        auto token = co_await weak->currentToken();
        co_return token;
    };
    auto token = co_await runOnMainThread<std::optional<AuthToken>>(std::move(body));
    co_return token;
}

QCoro::Task<std::optional<QString>> AuthController::readUserID(QPointer<AuthController> weak) {
    std::function<QCoro::Task<std::optional<QString>>()> body = [weak]() -> QCoro::Task<std::optional<QString>> {
        if (!weak || !weak->m_userID) co_return std::nullopt;
        co_return std::optional<QString>(uuidString(*weak->m_userID));
    };
    auto id = co_await runOnMainThread<std::optional<QString>>(std::move(body));
    co_return id;
}

// MARK: Current token

QCoro::Task<std::optional<AuthToken>> AuthController::currentToken() {
    if (!m_kratosAuth) {
        auto token = co_await supabaseToken();
        co_return token;
    }
    auto kratos = m_kratosAuth;
    const bool hadSession = kratos->session().has_value();
    QPointer<AuthController> self(this);
    co_await kratos->refreshIfNeeded(KratosAuthService::RefreshTrigger::tokenRead);
    // The controller may have gone while the refresh ran.
    if (!self) co_return std::nullopt;
    if (!kratos->session()) {
        if (!hadSession) {
            auto token = co_await supabaseToken();
            co_return token;
        }
        // The refresh found the session dead.
        if (m_isSignedIn) syncState(Backend::kratos);
        co_return std::nullopt;
    }
    const auto valid = kratos->validAccessToken();
    if (!valid) {
        qCCritical(lcAuthToken) << "holding back an expired org JWT (re-mint pending) — request goes anonymous";
        co_return std::nullopt;
    }
    // The scope always matches the token being sent.
    adoptAuthenticatedTenantScope(valid->jwt);
    co_return AuthToken{valid->jwt, valid->expiresAt};
}

QCoro::Task<std::optional<AuthToken>> AuthController::supabaseToken() {
    auto supabase = m_supabaseAuth;
    if (!supabase || !supabase->session()) co_return std::nullopt;
    QPointer<AuthController> self(this);
    co_await supabase->refreshIfNeeded();
    if (!self) co_return std::nullopt;
    if (!supabase->session()) {
        if (m_isSignedIn) syncState(Backend::supabase);
        co_return std::nullopt;
    }
    const SupabaseAuthService::Session session = *supabase->session();
    adoptAuthenticatedTenantScope(session.accessToken);
    co_return AuthToken{session.accessToken, session.expiresAt};
}

// MARK: Invalidation, re-mint, refresh

QCoro::Task<void> AuthController::invalidateAccessToken() {
    if (m_kratosAuth) m_kratosAuth->invalidateAccessToken();
    noteDerivedChanges();
    co_return;
}

std::optional<QString> AuthController::kratosSessionToken() const {
    if (!m_kratosAuth || !m_kratosAuth->session()) return std::nullopt;
    return m_kratosAuth->session()->sessionToken;
}

QCoro::Task<void> AuthController::remintForOrgContext(QUuid orgId, QUuid workspaceId) {
    const QString flow = QStringLiteral("tenant_remint");
    publishFlowStarted(flow, QStringLiteral("request"));
    auto kratos = m_kratosAuth;
    if (!kratos) {
        publishFlowOutcome(flow, QStringLiteral("failed"), QStringLiteral("provider"), QStringLiteral("not_configured"));
        throw KratosAuthError::mintFailed(QStringLiteral("kratos auth not configured"));
    }
    try {
        co_await kratos->remintForOrgContext(orgId, workspaceId);
    } catch (...) {
        publishFlowFailure(flow, QStringLiteral("provider"), std::current_exception());
        throw;
    }
    syncState(Backend::kratos);
    publishFlowOutcome(flow, QStringLiteral("succeeded"), QStringLiteral("provider"),
                       QStringLiteral("tenant_context_updated"));
}

QCoro::Task<void> AuthController::refreshIfNeeded() {
    if (auto kratos = m_kratosAuth; kratos && kratos->session()) {
        co_await kratos->refreshIfNeeded(KratosAuthService::RefreshTrigger::tokenRead);
        syncState(Backend::kratos);
        co_return;
    }
    if (auto supabase = m_supabaseAuth) {
        co_await supabase->refreshIfNeeded();
        syncState(Backend::supabase);
    }
}

// MARK: Signals for the application

bool AuthController::needsAccessRemint() const {
    if (!m_kratosAuth || !m_kratosAuth->session()) return false;
    if (!m_kratosAuth->validAccessToken()) return true;
    return !m_authenticatedTenantScope.has_value();
}

std::optional<KratosAuthService::MintFailure> AuthController::accessFailure() const {
    if (!m_kratosAuth) return std::nullopt;
    return m_kratosAuth->lastMintFailure();
}

int AuthController::automaticMintRetryAttempts() const {
    return m_kratosAuth ? m_kratosAuth->automaticMintRetryAttempts() : 0;
}

} // namespace vesk
