// The organisation token: coalesced mints, the login-time mint, the
// on-demand refresh with its retry loop, 401 arbitration and self-heal.
#include "VeskKit/Auth/KratosAuthService.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/RESTError.h"

#include <QRandomGenerator>

namespace vesk {

VESK_LOGGING_CATEGORY(lcKratosTokens, "KratosAuth")

namespace {

QString lowerUuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

std::optional<QString> customerFacingMintDetail(const QByteArray& body, QString* code) {
    auto object = KratosAnswers::jsonObject(body);
    if (!object) return std::nullopt;
    auto owner = object->find("owner");
    auto error = object->find("error");
    auto detail = object->find("detail");
    if (owner == object->end() || !owner->is_string() || owner->get<std::string>() != "CUSTOMER") return std::nullopt;
    if (error == object->end() || !error->is_string()) return std::nullopt;
    if (detail == object->end() || !detail->is_string() || detail->get<std::string>().empty()) return std::nullopt;
    *code = QString::fromStdString(error->get<std::string>());
    return QString::fromStdString(detail->get<std::string>());
}

double jitter() { return 0.8 + QRandomGenerator::global()->bounded(0.4000001); }

} // namespace

// MARK: One mint

QCoro::Task<KratosAuthService::MintResult> KratosAuthService::mintRequest(QString sessionToken,
                                                                          std::optional<QUuid> orgId,
                                                                          std::optional<QUuid> workspaceId,
                                                                          CancellationToken token) {
    HTTPRequest request;
    request.url = m_config.jwtMintURL();
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.setHeader("X-Session-Token", sessionToken.toUtf8());
    request.setHeader("Content-Type", "application/json");
    nlohmann::json body = nlohmann::json::object();
    if (orgId) body["org_id"] = lowerUuid(*orgId).toStdString();
    if (workspaceId) body["workspace_id"] = lowerUuid(*workspaceId).toStdString();
    request.body = encodeJson(body);

    HTTPResult result = co_await m_http->perform(std::move(request), token);
    if (token.isCancelled()) throw CancellationError();
    const HTTPResponse& response = result.response;
    if (response.statusCode == 200) {
        auto object = KratosAnswers::jsonObject(result.data);
        auto jwt = object ? object->find("token") : nlohmann::json::iterator{};
        if (!object || jwt == object->end() || !jwt->is_string() || jwt->get<std::string>().empty()) {
            throw KratosAuthError::mintFailed(QStringLiteral("invalid response body"));
        }
        std::optional<QDateTime> expiresAt;
        if (auto at = object->find("expires_at"); at != object->end() && at->is_string()) {
            expiresAt = KratosAnswers::parseTimestamp(QString::fromStdString(at->get<std::string>()));
        }
        if (!expiresAt) expiresAt = m_clock.now().addMSecs(static_cast<qint64>(AuthConstants::jwtTTLSeconds * 1000));
        if (token.isCancelled()) throw CancellationError();
        // The session changed while the mint ran: its token must not be used.
        if (m_activeSessionToken != sessionToken) throw CancellationError();
        co_return MintResult{QString::fromStdString(jwt->get<std::string>()), *expiresAt};
    }
    auto block = KratosAnswers::edgeBlock(result.data, response);
    if (block && (block->kind == EdgeBlock::Kind::regionUnavailable || block->kind == EdgeBlock::Kind::securityCheck)) {
        qCCritical(lcKratosTokens).noquote() << QStringLiteral("mint stopped at the edge: %1 HTTP %2 ray=%3")
                                                    .arg(EdgeBlock::rawValue(block->kind))
                                                    .arg(block->statusCode)
                                                    .arg(block->rayID.value_or(QStringLiteral("-")));
        throw KratosAuthError::edgeBlocked(*block);
    }
    if (response.statusCode == 401) throw KratosAuthError::sessionExpired();
    if (response.statusCode == 403 && KratosAnswers::isEmailNotVerified(result.data))
        throw KratosAuthError::mintRequiresVerification();
    if (response.statusCode == 429) throw KratosAuthError::mintRateLimited(KratosAnswers::retryAfterSeconds(response));
    QString code;
    if (auto detail = customerFacingMintDetail(result.data, &code)) {
        qCCritical(lcKratosTokens).noquote()
            << QStringLiteral("mint refused (CUSTOMER-owned): %1 \u2014 %2").arg(code, *detail);
        throw KratosAuthError::mintCustomerError(code, *detail);
    }
    throw KratosAuthError::mintFailed(QStringLiteral("HTTP %1").arg(response.statusCode));
}

QCoro::Task<void> KratosAuthService::runMint(QPointer<KratosAuthService> self,
                                             std::shared_ptr<detail::SharedOutcome<MintResult>> outcome,
                                             QString sessionToken, std::optional<QUuid> orgId,
                                             std::optional<QUuid> workspaceId) {
    try {
        if (!self) throw CancellationError();
        outcome->value = co_await self->mintRequest(sessionToken, orgId, workspaceId, outcome->cancellation.token());
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}

QCoro::Task<KratosAuthService::MintResult> KratosAuthService::mintJWT(QString sessionToken, std::optional<QUuid> orgId,
                                                                      std::optional<QUuid> workspaceId) {
    if (m_inFlightMint && m_inFlightMint->sessionToken == sessionToken && m_inFlightMint->orgId == orgId &&
        m_inFlightMint->workspaceId == workspaceId) {
        auto joined = m_inFlightMint->task;
        co_await joined->wait();
        co_return joined->result();
    }
    auto outcome = std::make_shared<detail::SharedOutcome<MintResult>>();
    m_inFlightMint = InFlightMint{sessionToken, orgId, workspaceId, outcome};
    [[maybe_unused]] auto started = runMint(QPointer<KratosAuthService>(this), outcome, sessionToken, orgId, workspaceId);
    co_await outcome->wait();
    if (m_inFlightMint && m_inFlightMint->task == outcome) m_inFlightMint.reset();
    co_return outcome->result();
}

QCoro::Task<KratosAuthService::MintResult> KratosAuthService::mintJWTWithRetry(QString sessionToken) {
    constexpr int attempts = 3;
    for (int n = 1;; ++n) {
        try {
            co_return co_await mintJWT(sessionToken, std::nullopt, std::nullopt);
        } catch (const KratosAuthError& error) {
            if (error.kind() != KratosAuthError::Kind::mintFailed) throw;
            if (error.message() == QLatin1String("HTTP 403") && n < attempts) {
                qCCritical(lcKratosTokens).noquote()
                    << QStringLiteral("mint 403 on attempt %1/%2 \u2014 retrying").arg(n).arg(attempts);
            } else {
                qCCritical(lcKratosTokens).noquote()
                    << QStringLiteral("mint failed after %1 attempt(s): %2").arg(n).arg(error.message());
                throw;
            }
        }
        co_await m_sleepSeconds(n == 1 ? 0.3 : 0.7);
    }
}

// MARK: Reading and committing

std::optional<KratosAuthService::ValidToken> KratosAuthService::validAccessToken() const {
    if (!m_session || m_session->accessToken.isEmpty()) return std::nullopt;
    if (m_session->expiresAt.isValid() && m_session->expiresAt > m_clock.now())
        return ValidToken{m_session->accessToken, m_session->expiresAt};
    return std::nullopt;
}

void KratosAuthService::invalidateAccessToken() {
    if (!m_session) return;
    qCCritical(lcKratosTokens) << "org JWT invalidated after server rejection \u2014 next read re-mints";
    Session aged = *m_session;
    aged.expiresAt = QDateTime();
    setSession(std::move(aged));
}

void KratosAuthService::commitMint(const MintResult& result, std::optional<QUuid> requestedOrg,
                                   std::optional<QUuid> requestedWorkspace) {
    storeCredential(result.token, KeychainStore::Key::orgServiceJWT);
    const OrgJWTClaims claims = OrgJWTClaims::extract(result.token);
    Session updated = *m_session;
    updated.accessToken = result.token;
    updated.expiresAt = result.expiresAt;
    updated.scopedOrgId = claims.orgID ? claims.orgID : requestedOrg;
    updated.scopedWorkspaceId = claims.workspaceID ? claims.workspaceID : requestedWorkspace;
    setSession(std::move(updated));
    m_lastValidated = m_clock.uptime();
    cancelMintRetry();
}

QCoro::Task<void> KratosAuthService::remintForOrgContext(std::optional<QUuid> orgId, std::optional<QUuid> workspaceId) {
    if (!m_session) throw KratosAuthError::sessionExpired();
    const QString token = m_session->sessionToken;
    const MintResult result = co_await mintJWT(token, orgId, workspaceId);
    if (!m_session || m_session->sessionToken != token) throw CancellationError();
    commitMint(result, orgId, workspaceId);
}

void KratosAuthService::cancelMintRetry() {
    m_lastMintFailure.reset();
    if (m_mintRetryTask) m_mintRetryTask->cancel();
    m_mintRetryTask.reset();
    m_mintRetrySessionToken.reset();
    ++m_mintRetryGeneration;
}

// MARK: Refresh

QCoro::Task<void> KratosAuthService::refreshIfNeeded(RefreshTrigger trigger) {
    if (!m_session) {
        co_await retryRestoreForSelfHeal();
        co_return;
    }
    const Session snapshot = *m_session;
    const QDateTime now = m_clock.now();
    const double left = snapshot.expiresAt.isValid() ? now.msecsTo(snapshot.expiresAt) / 1000.0 : -1e18;
    if (left >= AuthConstants::remintMarginSeconds) {
        if (secondsSince(m_lastValidated) < AuthConstants::sessionCheckIntervalSeconds) co_return;
        const SessionAliveness verdict = co_await checkSessionAliveness(snapshot.sessionToken);
        if (m_activeSessionToken != snapshot.sessionToken) co_return;
        switch (verdict.kind) {
        case SessionAliveness::Kind::alive:
            m_lastValidated = m_clock.uptime();
            setSessionExpiresAt(verdict.expiresAt);
            if (verdict.expiresAt) maybePublishExpiresSoon(*verdict.expiresAt);
            break;
        case SessionAliveness::Kind::unknown: break;
        case SessionAliveness::Kind::dead: co_await confirmSessionDeadAndSignOut(); break;
        }
        co_return;
    }

    const OrgJWTClaims claims = OrgJWTClaims::extract(snapshot.accessToken);
    const std::optional<QUuid> orgId = snapshot.scopedOrgId ? snapshot.scopedOrgId : claims.orgID;
    const std::optional<QUuid> workspaceId = snapshot.scopedWorkspaceId ? snapshot.scopedWorkspaceId : claims.workspaceID;

    const bool joinable = m_inFlightMint && m_inFlightMint->sessionToken == snapshot.sessionToken &&
                          m_inFlightMint->orgId == orgId && m_inFlightMint->workspaceId == workspaceId;
    if (snapshot.accessToken.isEmpty() && !joinable) {
        const bool throttled =
            trigger == RefreshTrigger::tokenRead ||
            (trigger == RefreshTrigger::refusedPress && m_lastMintFailure && m_lastMintFailure->lastsForRefreshThrottle());
        if (throttled && m_lastRestoreRetryAt && secondsSince(*m_lastRestoreRetryAt) < restoreRetryThrottleSeconds) {
            scheduleMintRetryIfNeeded();
            co_return;
        }
        m_lastRestoreRetryAt = m_clock.uptime();
    }

    try {
        const MintResult result = co_await mintJWT(snapshot.sessionToken, orgId, workspaceId);
        if (!m_session || m_session->sessionToken != snapshot.sessionToken ||
            m_session->scopedOrgId != snapshot.scopedOrgId || m_session->scopedWorkspaceId != snapshot.scopedWorkspaceId)
            co_return;
        commitMint(result, orgId, workspaceId);
        co_return;
    } catch (const KratosAuthError& error) {
        if (error.kind() == KratosAuthError::Kind::sessionExpired) {
            m_lastMintFailure = MintFailure{MintFailure::Kind::serverError};
        } else {
            recordMintFailure(std::current_exception(), trigger);
        }
        if (error.kind() != KratosAuthError::Kind::sessionExpired) {
            scheduleMintRetryIfNeeded();
            co_return;
        }
    } catch (...) {
        recordMintFailure(std::current_exception(), trigger);
        scheduleMintRetryIfNeeded();
        co_return;
    }
    // The mint answered 401: the identity server decides whether it is over.
    co_await handleMintUnauthorized(snapshot.sessionToken);
    scheduleMintRetryIfNeeded();
}

void KratosAuthService::recordMintFailure(std::exception_ptr error, RefreshTrigger trigger) {
    const QString why = rawValue(trigger);
    try {
        std::rethrow_exception(error);
    } catch (const KratosAuthError& e) {
        switch (e.kind()) {
        case KratosAuthError::Kind::mintCustomerError:
            m_lastMintFailure = MintFailure{e.code() == QLatin1String("IP_NOT_ALLOWED")
                                                ? MintFailure::Kind::networkNotAllowed
                                                : MintFailure::Kind::refused};
            qCCritical(lcKratosTokens).noquote()
                << QStringLiteral("refreshIfNeeded: mint refused for this account (%1): %2 \u2014 %3")
                       .arg(why, e.code(), e.detail());
            return;
        case KratosAuthError::Kind::mintRateLimited:
            m_lastMintFailure = MintFailure{MintFailure::Kind::rateLimited, e.retryAfterSeconds()};
            qCCritical(lcKratosTokens).noquote()
                << QStringLiteral("refreshIfNeeded: mint rate limited, retry after %1 s (%2)")
                       .arg(e.retryAfterSeconds())
                       .arg(why);
            return;
        case KratosAuthError::Kind::edgeBlocked:
            m_lastMintFailure = MintFailure{e.edgeBlock()->kind == EdgeBlock::Kind::regionUnavailable
                                                ? MintFailure::Kind::regionBlocked
                                                : MintFailure::Kind::securityCheck};
            qCCritical(lcKratosTokens).noquote() << QStringLiteral("refreshIfNeeded: mint stopped at the edge (%1): %2")
                                                        .arg(why, EdgeBlock::rawValue(e.edgeBlock()->kind));
            return;
        case KratosAuthError::Kind::mintRequiresVerification:
            m_lastMintFailure = MintFailure{MintFailure::Kind::emailNotVerified};
            qCCritical(lcKratosTokens).noquote()
                << QStringLiteral("refreshIfNeeded: mint needs a verified email (%1)").arg(why);
            return;
        default:
            m_lastMintFailure = MintFailure{MintFailure::Kind::serverError};
            qCCritical(lcKratosTokens).noquote() << QStringLiteral("refreshIfNeeded transient failure (%1):").arg(why)
                                                 << log::Private(QString::fromUtf8(e.what()));
            return;
        }
    } catch (const URLError& e) {
        m_lastMintFailure = MintFailure{MintFailure::Kind::unreachable};
        qCCritical(lcKratosTokens).noquote() << QStringLiteral("refreshIfNeeded transient failure (%1):").arg(why)
                                             << log::Private(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        m_lastMintFailure = MintFailure{MintFailure::Kind::serverError};
        qCCritical(lcKratosTokens).noquote() << QStringLiteral("refreshIfNeeded transient failure (%1):").arg(why)
                                             << log::Private(QString::fromUtf8(e.what()));
    }
}

// MARK: Retry loop

void KratosAuthService::scheduleMintRetryIfNeeded() {
    if (!m_session || !m_session->accessToken.isEmpty()) return;
    if (m_mintRetryTask) {
        if (m_mintRetrySessionToken == m_session->sessionToken) return;
        m_mintRetryTask->cancel();
    }
    const quint64 generation = ++m_mintRetryGeneration;
    m_mintRetrySessionToken = m_session->sessionToken;
    QPointer<KratosAuthService> self(this);
    const QString token = m_session->sessionToken;
    m_mintRetryTask = spawn([self, token, generation](CancellationToken cancel) {
        return retryLoop(self, token, generation, cancel);
    });
}

QCoro::Task<void> KratosAuthService::retryLoop(QPointer<KratosAuthService> self, QString sessionToken,
                                               quint64 generation, CancellationToken cancel) {
    auto clearIfCurrent = [&] {
        if (self && self->m_mintRetryGeneration == generation) {
            self->m_mintRetryTask.reset();
            self->m_mintRetrySessionToken.reset();
        }
    };
    auto settled = [&] {
        if (self && self->onAutomaticRetrySettled) self->onAutomaticRetrySettled();
    };
    int count = 0;
    for (;;) {
        if (cancel.isCancelled()) {
            clearIfCurrent();
            co_return;
        }
        double delay = count < static_cast<int>(mintRetryBackoffSeconds.size())
                           ? mintRetryBackoffSeconds[static_cast<std::size_t>(count)]
                           : mintRetrySteadyIntervalSeconds * jitter();
        if (self && self->m_lastMintFailure) {
            if (self->m_lastMintFailure->lastsForRetryDelay()) {
                delay = mintRetryPermanentIntervalSeconds * jitter();
            } else if (self->m_lastMintFailure->kind == MintFailure::Kind::rateLimited) {
                delay = std::max(delay, self->m_lastMintFailure->retryAfterSeconds);
            }
        }
        if (!self) co_return;
        Pause pause = self->m_mintRetrySleep;
        co_await pause(delay);
        if (cancel.isCancelled() || !self) co_return;
        if (!self->m_session || self->m_session->sessionToken != sessionToken) {
            clearIfCurrent();
            co_return;
        }
        if (!self->m_session->accessToken.isEmpty()) {
            clearIfCurrent();
            co_return;
        }
        ++count;
        ++self->m_automaticMintRetryAttempts;
        co_await self->refreshIfNeeded(RefreshTrigger::automaticRetry);
        if (!self) co_return;
        if (self->m_session && self->m_session->sessionToken == sessionToken && !self->m_session->accessToken.isEmpty()) {
            qCInfo(lcKratosTokens).noquote()
                << QStringLiteral("automatic org JWT re-mint succeeded after %1 attempt(s)").arg(count);
            settled();
            clearIfCurrent();
            co_return;
        }
        if (!self->m_session || self->m_session->sessionToken != sessionToken) {
            qCInfo(lcKratosTokens) << "automatic org JWT re-mint ended the session";
            settled();
            clearIfCurrent();
            co_return;
        }
    }
}

// MARK: 401 arbitration

QCoro::Task<void> KratosAuthService::runArbitration(QPointer<KratosAuthService> self,
                                                    std::shared_ptr<detail::SharedOutcome<bool>> outcome,
                                                    QString sessionToken) {
    try {
        if (!self) throw CancellationError();
        outcome->value = co_await self->arbitrateMintUnauthorized(sessionToken);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}

QCoro::Task<bool> KratosAuthService::handleMintUnauthorized(QString sessionToken) {
    if (m_inFlightMintArbitration && m_inFlightMintArbitration->sessionToken == sessionToken) {
        auto joined = m_inFlightMintArbitration->task;
        co_await joined->wait();
        co_return joined->result();
    }
    auto outcome = std::make_shared<detail::SharedOutcome<bool>>();
    m_inFlightMintArbitration = InFlightArbitration{sessionToken, outcome};
    [[maybe_unused]] auto started = runArbitration(QPointer<KratosAuthService>(this), outcome, sessionToken);
    co_await outcome->wait();
    if (m_inFlightMintArbitration && m_inFlightMintArbitration->task == outcome) m_inFlightMintArbitration.reset();
    co_return outcome->result();
}

QCoro::Task<bool> KratosAuthService::arbitrateMintUnauthorized(QString sessionToken) {
    const SessionAliveness verdict = co_await checkSessionAliveness(sessionToken);
    switch (verdict.kind) {
    case SessionAliveness::Kind::alive:
        publish(AppEvent::Severity::warning, QStringLiteral("auth.mintRejectedButSessionAlive"));
        if (m_activeSessionToken == sessionToken) {
            invalidateAccessToken();
            m_lastMintFailure = MintFailure{MintFailure::Kind::refused};
        }
        co_return false;
    case SessionAliveness::Kind::unknown:
        publish(AppEvent::Severity::warning, QStringLiteral("auth.mintRejectedAlivenessUnknown"), verdict.reason);
        co_return false;
    case SessionAliveness::Kind::dead:
        // Only the session the verdict was asked for may be ended by it.
        if (m_activeSessionToken != sessionToken) co_return false;
        co_await confirmSessionDeadAndSignOut();
        co_return true;
    }
    co_return false;
}

// MARK: Self-heal

QCoro::Task<void> KratosAuthService::retryRestoreForSelfHeal() {
    if (m_restoreRetryInFlight) co_return;
    auto token = keychainString(KeychainStore::Key::kratosSessionToken);
    if (!token || token->isEmpty()) co_return;
    if (m_lastRestoreRetryAt && secondsSince(*m_lastRestoreRetryAt) < restoreRetryThrottleSeconds) co_return;
    m_restoreRetryInFlight = true;
    m_lastRestoreRetryAt = m_clock.uptime();
    qCCritical(lcKratosTokens) << "session nil with a keychain session token present \u2014 re-attempting restore (self-heal)";
    if (restorePersistedSession()) co_await refreshIfNeeded(RefreshTrigger::tokenRead);
    if (m_session) qCCritical(lcKratosTokens) << "self-heal restore succeeded \u2014 session recovered without an app restart";
    m_restoreRetryInFlight = false;
}

} // namespace vesk
