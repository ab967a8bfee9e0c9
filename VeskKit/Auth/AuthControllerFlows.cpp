#include "VeskKit/Auth/AuthController.h"

#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcAuthFlows, "AuthController")

namespace {

const QString provider = QStringLiteral("provider");
const QString start = QStringLiteral("start");
const QString notConfigured = QStringLiteral("Kratos not configured");
const QString noActiveVerification = QStringLiteral("No active verification flow");
const QString noActiveRecovery = QStringLiteral("No active recovery flow");

} // namespace

// MARK: E-mail verification

QCoro::Task<void> AuthController::submitVerificationCode(QString code) {
    const QString flow = QStringLiteral("verify");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos) failNotSupported(flow, QStringLiteral("not_configured"), notConfigured);

    if (!m_activeVerificationFlow && m_verificationState.kind == VerificationState::Kind::codeSent) {
        // No flow to submit to yet (registration without the server's flow):
        // start one for the address, which sends a fresh code.
        try {
            setActiveVerificationFlow(co_await kratos->startVerification(m_verificationState.email));
        } catch (...) {
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        }
    }
    if (!m_activeVerificationFlow) failNotSupported(flow, QStringLiteral("no_active_flow"), noActiveVerification);

    const KratosAuthService::VerificationFlow active = *m_activeVerificationFlow;
    bool passed = false;
    passed = co_await failureReported(flow, provider, kratos->submitVerificationCode(active, code));
    if (!passed) {
        setVerificationState(
            VerificationState::failed(active.email, QStringLiteral("Verification incomplete. Please try again.")));
        publishFlowOutcome(flow, QStringLiteral("failed"), provider, QStringLiteral("verification_incomplete"));
        co_return;
    }
    setVerificationState(VerificationState::verified());
    setActiveVerificationFlow(std::nullopt);

    if (m_pendingLoginCredentials) {
        // Used once: cleared before the sign-in, whatever it answers.
        const LoginCredentials credentials = *m_pendingLoginCredentials;
        setPendingLoginCredentials(std::nullopt);
        try {
            co_await kratos->signInWithPassword(credentials.email, credentials.password);
        } catch (...) {
            // The address is verified either way; the user can sign in again.
        }
    }
    syncState(Backend::kratos);
    if (m_isSignedIn)
        publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
    else
        publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("verification_complete"));
}

QCoro::Task<void> AuthController::resendVerificationCode() {
    const QString flow = QStringLiteral("verify_resend");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos || m_verificationState.kind != VerificationState::Kind::codeSent) {
        publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("no_active_flow"));
        co_return;
    }
    try {
        setActiveVerificationFlow(co_await kratos->startVerification(m_verificationState.email));
    } catch (...) {
        publishFlowFailure(flow, provider, std::current_exception());
        throw;
    }
    publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("verification_code_sent"));
}

void AuthController::dismissVerification() {
    setVerificationState(VerificationState::none());
    setActiveVerificationFlow(std::nullopt);
    // Nothing will use the password any more; do not keep it in memory.
    if (m_pendingLoginCredentials) setPendingLoginCredentials(std::nullopt);
    if (m_kratosAuth && m_kratosAuth->session()) syncState(Backend::kratos);
}

// MARK: Password recovery

QCoro::Task<void> AuthController::resetPassword(QString email) {
    const QString flow = QStringLiteral("password_reset");
    publishFlowStarted(flow, start);
    setErrorMessage(std::nullopt);
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;
    if (kratos) {
        auto started = co_await failureReported(flow, provider, kratos->startRecovery(email));
        setActiveRecoveryFlow(std::move(started));
        setRecoveryState(RecoveryState::codeSent(email));
        publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("recovery_code_sent"));
        co_return;
    }
    if (supabase) {
        co_await failureReported(flow, provider, supabase->resetPassword(email));
        publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("recovery_email_sent"));
        co_return;
    }
    publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("not_configured"));
}

QCoro::Task<void> AuthController::submitRecoveryCode(QString code) {
    const QString flow = QStringLiteral("recovery_verify");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos || !m_activeRecoveryFlow) failNotSupported(flow, QStringLiteral("no_active_flow"), noActiveRecovery);
    co_await failureReported(flow, provider, kratos->completeRecovery(*m_activeRecoveryFlow, code));
    setActiveRecoveryFlow(std::nullopt);
    setRecoveryState(RecoveryState::codeVerified());
    publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("code_verified"));
}

QCoro::Task<void> AuthController::setNewPassword(QString newPassword) {
    const QString flow = QStringLiteral("set_password");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos) failNotSupported(flow, QStringLiteral("not_configured"), notConfigured);
    co_await failureReported(flow, provider, kratos->setNewPassword(newPassword));
    setRecoveryState(RecoveryState::idle());
    publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("password_updated"));
}

void AuthController::dismissRecovery() {
    setRecoveryState(RecoveryState::idle());
    setActiveRecoveryFlow(std::nullopt);
    if (m_kratosAuth) m_kratosAuth->clearRecoverySession();
}

// MARK: Account linking

QCoro::Task<void> AuthController::completeLinking(QString email, QString password) {
    const QString flow = QStringLiteral("linking");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos) failNotSupported(flow, QStringLiteral("not_configured"), notConfigured);
    co_await failureReported(flow, provider, kratos->completeLinking(password, email));
    setLinkingState(LinkingState::idle());
    syncState(Backend::kratos);
    publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("identity_linked"));
}

QCoro::Task<void> AuthController::startLinkingRecovery(QString email) {
    const QString flow = QStringLiteral("linking_recovery");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos) {
        publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("not_configured"));
        throw AuthControllerError::notSupported(notConfigured);
    }
    auto started = co_await failureReported(flow, provider, kratos->startRecovery(email));
    setActiveRecoveryFlow(std::move(started));
    setLinkingState(LinkingState::recovering(email));
    publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("recovery_code_sent"));
}

QCoro::Task<void> AuthController::submitLinkingRecoveryCode(QString code) {
    const QString flow = QStringLiteral("linking_recovery_verify");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos || !m_activeRecoveryFlow) failNotSupported(flow, QStringLiteral("no_active_flow"), noActiveRecovery);
    co_await failureReported(flow, provider, kratos->completeRecovery(*m_activeRecoveryFlow, code));
    setActiveRecoveryFlow(std::nullopt);
    if (m_linkingState.kind == LinkingState::Kind::recovering)
        setLinkingState(LinkingState::settingPassword(m_linkingState.email));
    publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("code_verified"));
}

QCoro::Task<void> AuthController::setLinkingPassword(QString password) {
    const QString flow = QStringLiteral("linking_password");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    if (!kratos) failNotSupported(flow, QStringLiteral("not_configured"), notConfigured);
    try {
        co_await kratos->setNewPassword(password);
        std::optional<QString> email;
        if (m_linkingState.kind == LinkingState::Kind::settingPassword) email = m_linkingState.email;
        co_await kratos->completeLinking(password, email);
    } catch (...) {
        publishFlowFailure(flow, provider, std::current_exception());
        throw;
    }
    setLinkingState(LinkingState::idle());
    syncState(Backend::kratos);
    publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("identity_linked"));
}

void AuthController::dismissLinking() {
    setLinkingState(LinkingState::idle());
    setActiveRecoveryFlow(std::nullopt);
    if (m_kratosAuth) {
        m_kratosAuth->clearLinkingFlow();
        m_kratosAuth->clearRecoverySession();
    }
}

// MARK: Deep links

namespace {

// Scheme and host only: a callback may carry tokens or codes.
QString describe(const QUrl& url) {
    return url.scheme() + QStringLiteral("://") + url.host();
}

} // namespace

bool AuthController::handleDeepLink(const QUrl& url) {
    const QString flow = QStringLiteral("deep_link");
    const QString stage = QStringLiteral("callback");
    publishFlowStarted(flow, stage);
    auto supabase = m_supabaseAuth;

    // A legacy browser sign-in decides itself which URL is its callback
    // (scheme, "auth-callback" host, state): the browser performer alone
    // would resume it with any URL of the scheme.
    if (supabase && supabase->hasPendingBrowserSignIn()) {
        supabase->handleDeepLink(url);
        if (!supabase->hasPendingBrowserSignIn()) {
            publishFlowOutcome(flow, QStringLiteral("succeeded"), stage, QStringLiteral("browser_flow_advanced"));
            return true;
        }
        qCInfo(lcAuthFlows).noquote() << "ignoring a deep link that is not the pending sign-in's callback:"
                                      << describe(url);
        publishFlowOutcome(flow, QStringLiteral("ignored"), stage, QStringLiteral("not_auth_callback"));
        return false;
    }
    // The performer takes the URL only while a browser sign-in this process
    // started waits for it.
    if (m_browserWebAuth && m_browserWebAuth->handleCallback(url)) {
        publishFlowOutcome(flow, QStringLiteral("succeeded"), stage, QStringLiteral("browser_flow_advanced"));
        return true;
    }
    if (!supabase) {
        qCInfo(lcAuthFlows).noquote() << "ignoring a deep link that no sign-in waits for:" << describe(url);
        publishFlowOutcome(flow, QStringLiteral("skipped"), stage, QStringLiteral("no_fallback_provider"));
        return false;
    }
    const bool wasSignedIn = m_isSignedIn;
    supabase->handleDeepLink(url);
    syncState(Backend::supabase);
    if (m_isSignedIn && !wasSignedIn) {
        publishFlowOutcome(flow, QStringLiteral("succeeded"), stage, QStringLiteral("session_established"));
        return true;
    }
    qCInfo(lcAuthFlows).noquote() << "ignoring a deep link that no sign-in waits for:" << describe(url);
    publishFlowOutcome(flow, QStringLiteral("ignored"), stage, QStringLiteral("not_auth_callback"));
    return false;
}

} // namespace vesk
