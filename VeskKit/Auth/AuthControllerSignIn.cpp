#include "VeskKit/Auth/AuthController.h"

#include "VeskKit/Auth/SupabaseAuthService.h"

namespace vesk {

namespace {

const QString provider = QStringLiteral("provider");
const QString start = QStringLiteral("start");

// What the sign-in screen shows for a legacy password sign-in failure.
QString legacyMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        return e.userMessage();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Sign-in failed. Please try again.");
}

} // namespace

// MARK: Restore

QCoro::Task<void> AuthController::restoreSession() {
    const QString flow = QStringLiteral("restore");
    publishFlowStarted(flow, start);
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;
    if (kratos) {
        const bool restored = kratos->restorePersistedSession();
        syncState(Backend::kratos);
        if (restored) {
            // The restored organisation token is empty: mint it now.
            co_await kratos->refreshIfNeeded(KratosAuthService::RefreshTrigger::tokenRead);
            syncState(Backend::kratos);
        }
        if (!m_isSignedIn && supabase) {
            co_await supabase->restoreSession();
            syncState(Backend::supabase);
        }
    } else if (supabase) {
        co_await supabase->restoreSession();
        syncState(Backend::supabase);
    } else {
        setIsRestoring(false);
    }
    if (m_isSignedIn)
        publishFlowOutcome(flow, QStringLiteral("succeeded"), QStringLiteral("session"), QStringLiteral("session_present"));
    else
        publishFlowOutcome(flow, QStringLiteral("signed_out"), QStringLiteral("session"), QStringLiteral("session_missing"));
}

// MARK: Shared start

void AuthController::beginSignIn(const QString& flow, bool resetsVerification) {
    publishFlowStarted(flow, start);
    setErrorMessage(std::nullopt);
    if (resetsVerification) setVerificationState(VerificationState::none());
    setIsRestoring(false);
}

// MARK: Password sign-in

QCoro::Task<void> AuthController::signInWithPassword(QString email, QString password) {
    const QString flow = QStringLiteral("password_sign_in");
    beginSignIn(flow, true);
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;

    if (kratos) {
        std::exception_ptr verificationError;
        QString address;
        std::optional<QString> reusing;
        try {
            co_await kratos->signInWithPassword(email, password);
        } catch (const KratosAuthError& e) {
            if (e.kind() == KratosAuthError::Kind::emailVerificationRequired) {
                address = e.email().isEmpty() ? email : e.email();
                reusing = e.flowId();
            } else if (e.kind() == KratosAuthError::Kind::mintRequiresVerification) {
                address = email;
                if (m_activeVerificationFlow) reusing = m_activeVerificationFlow->flowId;
            } else {
                setErrorMessage(e.errorDescription());
                publishFlowFailure(flow, provider, std::current_exception());
                throw;
            }
            verificationError = std::current_exception();
        } catch (...) {
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        }
        if (!verificationError) {
            syncState(Backend::kratos);
            publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
            co_return;
        }
        setPendingLoginCredentials(LoginCredentials{email, password});
        co_await verificationHandOff(address, reusing, verificationError);
        co_return;
    }

    if (supabase) {
        try {
            co_await supabase->signInWithPassword(email, password);
        } catch (...) {
            setErrorMessage(legacyMessage(std::current_exception()));
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        }
        syncState(Backend::supabase);
        publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
        co_return;
    }

    publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("not_configured"));
}

QCoro::Task<void> AuthController::verificationHandOff(QString address, std::optional<QString> reusing,
                                                      std::exception_ptr signInError) {
    const QString flow = QStringLiteral("password_sign_in");
    auto kratos = m_kratosAuth;
    std::optional<KratosAuthService::VerificationFlow> resolved;
    try {
        resolved = co_await kratos->resolveVerificationFlow(address, reusing);
    } catch (...) {
    }
    if (!resolved) {
        // The user sees why verification was asked for, not the lookup's failure.
        try {
            std::rethrow_exception(signInError);
        } catch (const KratosAuthError& e) {
            setErrorMessage(e.errorDescription());
        } catch (...) {
        }
        publishFlowFailure(flow, provider, signInError);
        std::rethrow_exception(signInError);
    }
    const QString verifiedAddress = resolved->email;
    setActiveVerificationFlow(std::move(resolved));
    setVerificationState(VerificationState::codeSent(verifiedAddress));
    publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("verification_required"));
}

// MARK: Google sign-in

QCoro::Task<void> AuthController::signInWithGoogle(QString scheme) {
    const QString flow = QStringLiteral("google_sign_in");
    beginSignIn(flow, false);
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;

    if (kratos) {
        std::optional<QString> linkingEmail;
        try {
            co_await kratos->signInWithGoogle(scheme);
        } catch (const KratosAuthError& e) {
            if (e.kind() != KratosAuthError::Kind::accountLinkingRequired) {
                setErrorMessage(e.errorDescription());
                publishFlowFailure(flow, provider, std::current_exception());
                throw;
            }
            linkingEmail = e.email();
        } catch (const ReusedBrowserSession&) {
            setErrorMessage(QStringLiteral("Your browser is still signed in to an earlier session, possibly of another "
                                           "account. Sign out there, then try again."));
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        } catch (...) {
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        }
        if (linkingEmail) {
            setLinkingState(LinkingState::passwordRequired(*linkingEmail));
            publishFlowOutcome(flow, QStringLiteral("requires_action"), provider, QStringLiteral("account_linking"));
            co_return;
        }
        syncState(Backend::kratos);
        publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
        co_return;
    }

    if (supabase) {
        try {
            co_await supabase->signInWithGoogle(scheme);
        } catch (const AuthError& e) {
            // A refused callback or code exchange: the screen must stop
            // waiting and say so.
            setErrorMessage(e.userMessage());
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        } catch (...) {
            publishFlowFailure(flow, provider, std::current_exception());
            throw;
        }
        syncState(Backend::supabase);
        publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
        co_return;
    }

    publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("not_configured"));
}

// MARK: Registration

QCoro::Task<void> AuthController::signUp(QString email, QString password, std::optional<QString> fullName) {
    const QString flow = QStringLiteral("sign_up");
    beginSignIn(flow, true);
    auto kratos = m_kratosAuth;
    auto supabase = m_supabaseAuth;

    if (kratos) {
        setPendingLoginCredentials(LoginCredentials{email, password});
        std::exception_ptr error;
        bool mintNeedsVerification = false;
        try {
            co_await kratos->signUp(email, password, fullName);
        } catch (const KratosAuthError& e) {
            error = std::current_exception();
            mintNeedsVerification = e.kind() == KratosAuthError::Kind::mintRequiresVerification;
        } catch (...) {
            error = std::current_exception();
        }
        // A registration always ends in verification; an error that comes
        // with the server's verification flow is that hand-off.
        if (!error || kratos->pendingVerificationFlow()) {
            auto pending = kratos->pendingVerificationFlow();
            if (pending) kratos->setPendingVerificationFlow(std::nullopt);
            adoptRegistrationFlow(std::move(pending), email);
            co_return;
        }
        if (mintNeedsVerification) {
            std::optional<KratosAuthService::VerificationFlow> started;
            try {
                started = co_await kratos->startVerification(email);
            } catch (...) {
            }
            if (started) {
                adoptRegistrationFlow(std::move(started), email);
                co_return;
            }
        }
        publishFlowFailure(flow, provider, error);
        std::rethrow_exception(error);
    }

    if (supabase) {
        co_await failureReported(flow, provider, supabase->signUp(email, password, fullName));
        syncState(Backend::supabase);
        publishFlowOutcome(flow, QStringLiteral("succeeded"), provider, QStringLiteral("session_established"));
        co_return;
    }

    publishFlowOutcome(flow, QStringLiteral("skipped"), provider, QStringLiteral("not_configured"));
}

void AuthController::adoptRegistrationFlow(std::optional<KratosAuthService::VerificationFlow> flow,
                                           const QString& email) {
    if (flow) {
        const QString address = flow->email;
        setActiveVerificationFlow(std::move(flow));
        setVerificationState(VerificationState::codeSent(address));
    } else {
        setVerificationState(VerificationState::codeSent(email));
    }
    publishFlowOutcome(QStringLiteral("sign_up"), QStringLiteral("requires_action"), provider,
                       QStringLiteral("verification_required"));
}

} // namespace vesk
