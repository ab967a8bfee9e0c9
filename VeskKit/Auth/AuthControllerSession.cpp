#include "VeskKit/Auth/AuthController.h"

#include "VeskKit/Auth/EncryptedUserDataStore.h"
#include "VeskKit/Auth/SupabaseAuthService.h"

namespace vesk {

// MARK: Refresh and revalidation

QCoro::Task<void> AuthController::refreshAccessNow(KratosAuthService::RefreshTrigger trigger) {
    auto kratos = m_kratosAuth;
    if (m_isSignedIn && kratos && !kratos->session()) {
        // The identity server dropped a session we still show.
        syncState(Backend::kratos);
        co_return;
    }
    if (kratos && needsAccessRemint()) {
        co_await kratos->refreshIfNeeded(trigger);
        syncState(Backend::kratos);
    }
}

QCoro::Task<void> AuthController::revalidateSession() {
    const QString flow = QStringLiteral("session_revalidate");
    publishFlowStarted(flow, QStringLiteral("start"));
    auto kratos = m_kratosAuth;
    if (!kratos || !kratos->session()) {
        publishFlowOutcome(flow, QStringLiteral("skipped"), QStringLiteral("preflight"), QStringLiteral("no_session"));
        co_return;
    }
    co_await kratos->validateSessionNow();
    syncState(Backend::kratos);
    if (m_isSignedIn)
        publishFlowOutcome(flow, QStringLiteral("succeeded"), QStringLiteral("session"), QStringLiteral("session_present"));
    else
        publishFlowOutcome(flow, QStringLiteral("signed_out"), QStringLiteral("session"), QStringLiteral("session_missing"));
}

// MARK: Sign-out

QCoro::Task<void> AuthController::signOut() {
    const QString flow = QStringLiteral("sign_out");
    publishFlowStarted(flow, QStringLiteral("start"));
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;
    if (kratos && kratos->session()) co_await kratos->signOut();
    if (supabase) co_await supabase->signOut();
    // The back ends empty the key cache themselves; doing it here too keeps
    // loaded keys from outliving any sign-out, whichever back end was used.
    if (m_sealedData) m_sealedData->purgeKeyCache();

    assign(m_sessionEndedBecauseExpired, false, &AuthController::sessionEndedBecauseExpiredChanged);
    setIsSignedIn(false);
    clearAccountFields();
    setVerificationState(VerificationState::none());
    setActiveVerificationFlow(std::nullopt);
    setPendingLoginCredentials(std::nullopt);
    setLinkingState(LinkingState::idle());
    setRecoveryState(RecoveryState::idle());
    setActiveRecoveryFlow(std::nullopt);
    if (kratos) {
        kratos->clearLinkingFlow();
        kratos->clearRecoverySession();
    }
    publishFlowOutcome(flow, QStringLiteral("signed_out"), QStringLiteral("local"), QStringLiteral("user_requested"));
}

// MARK: Cancellation

void AuthController::cancelPendingGoogleSignIn() {
    const QString flow = QStringLiteral("google_sign_in_cancel");
    publishFlowStarted(flow, QStringLiteral("cancel"));
    if (m_kratosAuth) m_kratosAuth->cancelPendingGoogleSignIn();
    if (m_browserWebAuth) m_browserWebAuth->cancel();
    publishFlowOutcome(flow, QStringLiteral("cancelled"), QStringLiteral("local"), QStringLiteral("user_requested"));
}

void AuthController::cancelPendingBrowserSignIn() { cancelPendingGoogleSignIn(); }

} // namespace vesk
