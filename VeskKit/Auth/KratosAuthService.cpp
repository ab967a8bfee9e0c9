#include "VeskKit/Auth/KratosAuthService.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/RESTError.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcKratos, "KratosAuth")

namespace {

QCoro::Task<void> sleepOnClock(Clock* clock, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) co_return;
    try {
        co_await clock->sleep(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000.0)));
    } catch (const CancellationError&) {
    }
}

// A jar that neither sends nor keeps anything.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// A performer that owns its network manager, so each one has its own jar.
class OwningPerformer final : public HTTPPerforming {
public:
    OwningPerformer(Clock& clock, bool keepCookies, std::shared_ptr<VeskClientIdentity> identity)
        : m_manager(std::make_unique<QNetworkAccessManager>()), m_inner(*m_manager, clock, std::move(identity)) {
        if (!keepCookies) m_manager->setCookieJar(new RefusingCookieJar);
    }
    using HTTPPerforming::perform;
    QCoro::Task<HTTPResult> perform(HTTPRequest request, CancellationToken token = {}) override {
        return m_inner.perform(std::move(request), std::move(token));
    }

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QtHTTPPerformer m_inner;
};

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// MARK: Values

bool KratosAuthService::Session::needsRefresh(const QDateTime& now) const {
    if (!expiresAt.isValid()) return true;
    return now.msecsTo(expiresAt) < static_cast<qint64>(AuthConstants::remintMarginSeconds * 1000);
}

QString KratosAuthService::rawValue(RefreshTrigger trigger) {
    switch (trigger) {
    case RefreshTrigger::tokenRead: return QStringLiteral("token_read");
    case RefreshTrigger::automaticRetry: return QStringLiteral("automatic_retry");
    case RefreshTrigger::networkRestored: return QStringLiteral("network_restored");
    case RefreshTrigger::wake: return QStringLiteral("wake");
    case RefreshTrigger::activation: return QStringLiteral("activation");
    case RefreshTrigger::refusedPress: return QStringLiteral("refused_press");
    }
    return {};
}

std::optional<KratosAuthService::RefreshTrigger> KratosAuthService::refreshTriggerFromRawValue(const QString& raw) {
    for (auto t : {RefreshTrigger::tokenRead, RefreshTrigger::automaticRetry, RefreshTrigger::networkRestored,
                   RefreshTrigger::wake, RefreshTrigger::activation, RefreshTrigger::refusedPress}) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

const std::vector<KeychainStore::Key>& KratosAuthService::sessionKeys() {
    static const std::vector<KeychainStore::Key> keys{KeychainStore::Key::kratosSessionToken,
                                                      KeychainStore::Key::orgServiceJWT, KeychainStore::Key::kratosUserID,
                                                      KeychainStore::Key::kratosEmail,
                                                      KeychainStore::Key::kratosDisplayName};
    return keys;
}

// MARK: Construction

KratosAuthService::KratosAuthService(Collaborators c, QObject* parent)
    : QObject(parent),
      m_config(std::move(c.config)),
      m_keychain(c.keychain ? *c.keychain : KeychainStore::shared()),
      m_clock(c.clock ? *c.clock : Clock::system()),
      m_bus(c.bus ? *c.bus : AppEventBus::shared()),
      m_traces(std::make_shared<ResponseTraceRecorder>()),
      m_webAuth(std::move(c.webAuth)),
      m_isolatedWebAuth(std::move(c.isolatedWebAuth)),
      m_googleStartURL(std::move(c.googleStartURL)),
      m_authLandingURL(std::move(c.authLandingURL)),
      m_nativeGoogle(std::move(c.nativeGoogle)),
      m_signedOutMarker(std::move(c.signedOutMarker)),
      m_logoutHTTP(std::move(c.logoutHTTP)),
      m_sleepSeconds(std::move(c.sleepSeconds)),
      m_mintRetrySleep(std::move(c.mintRetrySleep)),
      m_purgeUserDataKeyCache(std::move(c.purgeUserDataKeyCache)) {
    Clock* clock = &m_clock;
    auto http = c.http ? std::move(c.http) : cookielessPerformer(m_clock);
    m_http = std::make_shared<RecordingHTTPPerformer>(std::move(http), m_traces, m_clock);
    PerformerFactory factory = c.recoveryHTTPFactory;
    if (!factory) factory = [clock] { return cookiePreservingPerformer(*clock); };
    m_recoveryHTTPFactory = [factory, traces = m_traces, clock]() -> std::shared_ptr<HTTPPerforming> {
        return std::make_shared<RecordingHTTPPerformer>(factory(), traces, *clock);
    };
    if (!m_sleepSeconds) m_sleepSeconds = [clock](double s) { return sleepOnClock(clock, s); };
    if (!m_mintRetrySleep) m_mintRetrySleep = [clock](double s) { return sleepOnClock(clock, s); };
    m_lastValidated = m_clock.uptime();
}

// The revoke is on its own once started, but it reports to our bus: it must
// not outlive the service.
KratosAuthService::~KratosAuthService() { m_pendingRevoke.cancel(); }

std::shared_ptr<HTTPPerforming> KratosAuthService::cookielessPerformer(Clock& clock,
                                                                       std::shared_ptr<VeskClientIdentity> identity) {
    return std::make_shared<OwningPerformer>(clock, false, std::move(identity));
}

std::shared_ptr<HTTPPerforming> KratosAuthService::cookiePreservingPerformer(
    Clock& clock, std::shared_ptr<VeskClientIdentity> identity) {
    return std::make_shared<OwningPerformer>(clock, true, std::move(identity));
}

// MARK: Observed state

void KratosAuthService::setSession(std::optional<Session> value) {
    if (m_session == value) return;
    m_session = std::move(value);
    m_activeSessionToken = m_session ? std::optional<QString>(m_session->sessionToken) : std::nullopt;
    emit sessionChanged();
}

void KratosAuthService::setIsRestoring(bool value) {
    if (m_isRestoring == value) return;
    m_isRestoring = value;
    emit isRestoringChanged();
}

void KratosAuthService::setLastSessionEndReason(std::optional<SessionEndReason> value) {
    if (m_lastSessionEndReason == value) return;
    m_lastSessionEndReason = value;
    emit lastSessionEndReasonChanged();
}

void KratosAuthService::setSessionExpiresAt(std::optional<QDateTime> value) {
    if (m_sessionExpiresAt == value) return;
    m_sessionExpiresAt = std::move(value);
    emit sessionExpiresAtChanged();
}

std::optional<QString> KratosAuthService::currentAccessToken() const {
    if (m_session && !m_session->accessToken.isEmpty()) return m_session->accessToken;
    return std::nullopt;
}

std::optional<QUuid> KratosAuthService::currentUserID() const {
    if (m_session) return m_session->userID;
    return std::nullopt;
}

void KratosAuthService::publish(AppEvent::Severity severity, const QString& label, std::optional<QString> detail) {
    m_bus.publish(AppEvent::Category::auth, severity, label, detail);
}

double KratosAuthService::secondsSince(Duration uptime) const {
    return std::chrono::duration<double>(m_clock.uptime() - uptime).count();
}

bool KratosAuthService::storeCredential(const QString& value, KeychainStore::Key key) {
    return m_keychain.setCredential(value, key, m_bus);
}

std::optional<QString> KratosAuthService::keychainString(KeychainStore::Key key) const {
    auto value = m_keychain.string(key);
    if (value && value->isEmpty()) return QString();
    return value;
}

// MARK: Transport

QUrl KratosAuthService::kratosURL(const QString& path) const {
    return appendingPathComponent(m_config.kratosURL, path);
}

HTTPRequest KratosAuthService::jsonRequest(QUrl url, QByteArray method) const {
    HTTPRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    request.timeout = std::chrono::seconds(60);
    request.setHeader("Accept", "application/json");
    return request;
}

bool KratosAuthService::isTrustedActionURL(const QUrl& url) const {
    if (!url.isValid() || url.isRelative()) return false;
    const QUrl& base = m_config.kratosURL;
    const bool sameOrigin = url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
                            url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
                            url.port(url.scheme() == QLatin1String("https") ? 443 : 80) ==
                                base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
    if (!sameOrigin) return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHost(url.host());
}

KratosAuthError KratosAuthService::flowInitError(const QByteArray& data, const HTTPResponse& response,
                                                 const QString& detail) const {
    if (auto block = KratosAnswers::edgeBlock(data, response)) {
        qCCritical(lcKratos).noquote() << QStringLiteral("flow init stopped at the edge: %1 HTTP %2 ray=%3")
                                              .arg(EdgeBlock::rawValue(block->kind))
                                              .arg(block->statusCode)
                                              .arg(block->rayID.value_or(QStringLiteral("-")));
        return KratosAuthError::edgeBlocked(*block);
    }
    return KratosAuthError::flowInitFailed(QStringLiteral("%1 (HTTP %2)").arg(detail).arg(response.statusCode));
}

QCoro::Task<QUrl> KratosAuthService::fetchFlowAction(QString flow) {
    HTTPRequest request = jsonRequest(kratosURL(QStringLiteral("self-service/%1/api").arg(flow)), "GET");
    HTTPResult result = co_await m_http->perform(std::move(request));
    if (auto body = KratosAnswers::jsonObject(result.data)) {
        auto ui = body->find("ui");
        if (ui != body->end() && ui->is_object()) {
            auto action = ui->find("action");
            if (action != ui->end() && action->is_string()) {
                QUrl url(QString::fromStdString(action->get<std::string>()), QUrl::StrictMode);
                if (url.isValid() && !url.isRelative()) {
                    if (!isTrustedActionURL(url)) {
                        qCCritical(lcKratos) << "refusing a flow action outside the identity server's origin";
                        throw KratosAuthError::flowInitFailed(
                            QStringLiteral("untrusted %1 flow action (HTTP %2)").arg(flow).arg(result.response.statusCode));
                    }
                    co_return url;
                }
            }
        }
    }
    throw flowInitError(result.data, result.response, QStringLiteral("could not parse %1 flow").arg(flow));
}

QCoro::Task<HTTPResult> KratosAuthService::postJSON(QUrl url, nlohmann::json body) {
    return postJSONVia(m_http, std::move(url), std::move(body));
}

QCoro::Task<HTTPResult> KratosAuthService::postJSONVia(std::shared_ptr<HTTPPerforming> performer, QUrl url,
                                                       nlohmann::json body) {
    // Credentials go to the identity server only, whatever an answer names.
    if (!isTrustedActionURL(url)) {
        qCCritical(lcKratos) << "refusing to post to a URL outside the identity server's origin";
        throw KratosAuthError::flowInitFailed(QStringLiteral("untrusted flow action"));
    }
    HTTPRequest request = jsonRequest(std::move(url), "POST");
    request.setHeader("Content-Type", "application/json");
    request.body = encodeJson(body, JsonEncoding{.pretty = false, .escapeSlashes = false});
    HTTPResult result = co_await performer->perform(std::move(request));
    co_return result;
}

// MARK: Restore

bool KratosAuthService::restorePersistedSession() {
    using Key = KeychainStore::Key;
    if (m_signedOutMarker && m_signedOutMarker->boolValue(signedOutMarkerKey).value_or(false)) {
        auto token = keychainString(Key::kratosSessionToken);
        if (token && !token->isEmpty() && m_revokedSessionToken != token) {
            publish(AppEvent::Severity::info, QStringLiteral("auth.restoreSkippedAfterSignOut"));
            m_keychain.removeAuthCredentials(sessionKeys(), QStringLiteral("kratos_user_sign_out_leftover"));
            revokeOnServer(*token);
        }
        setIsRestoring(false);
        return false;
    }
    auto token = keychainString(Key::kratosSessionToken);
    if (!token || token->isEmpty()) {
        setIsRestoring(false);
        return false;
    }
    auto userText = keychainString(Key::kratosUserID);
    const QUuid userID = userText ? QUuid::fromString(*userText) : QUuid();
    if (userID.isNull()) {
        setIsRestoring(false);
        return false;
    }
    if (!m_session || m_session->sessionToken != *token) {
        const OrgJWTClaims claims = OrgJWTClaims::extract(keychainString(Key::orgServiceJWT).value_or(QString()));
        Session restored;
        restored.sessionToken = *token;
        restored.userID = userID;
        restored.email = keychainString(Key::kratosEmail);
        restored.name = keychainString(Key::kratosDisplayName);
        restored.scopedOrgId = claims.orgID;
        restored.scopedWorkspaceId = claims.workspaceID;
        setSession(std::move(restored));
    }
    setIsRestoring(false);
    return true;
}

QCoro::Task<void> KratosAuthService::restoreSession() {
    if (restorePersistedSession()) co_await refreshIfNeeded(RefreshTrigger::tokenRead);
}

// MARK: Session checks

QCoro::Task<KratosAuthService::SessionAliveness> KratosAuthService::checkSessionAliveness(QString sessionToken) {
    HTTPRequest request = jsonRequest(kratosURL(QStringLiteral("sessions/whoami")), "GET");
    request.setHeader("X-Session-Token", sessionToken.toUtf8());
    HTTPResult result;
    try {
        result = co_await m_http->perform(std::move(request));
    } catch (const std::exception& error) {
        co_return SessionAliveness::unknown(QString::fromUtf8(error.what()));
    }
    if (result.response.statusCode == 401) co_return SessionAliveness::dead();
    if (result.response.statusCode == 200) {
        std::optional<QDateTime> expiresAt;
        if (auto body = KratosAnswers::jsonObject(result.data)) {
            auto it = body->find("expires_at");
            if (it != body->end() && it->is_string()) {
                expiresAt = KratosAnswers::parseTimestamp(QString::fromStdString(it->get<std::string>()));
            }
        }
        co_return SessionAliveness::alive(expiresAt);
    }
    co_return SessionAliveness::unknown(QStringLiteral("HTTP %1").arg(result.response.statusCode));
}

QCoro::Task<void> KratosAuthService::validateSessionNow() {
    if (!m_session) co_return;
    if (m_lastActivationValidation &&
        secondsSince(*m_lastActivationValidation) < AuthConstants::activationValidationThrottleSeconds)
        co_return;
    m_lastActivationValidation = m_clock.uptime();
    const QString token = m_session->sessionToken;
    const SessionAliveness verdict = co_await checkSessionAliveness(token);
    // A verdict for a session that is no longer current must not touch the
    // one that replaced it.
    if (m_activeSessionToken != token) co_return;
    switch (verdict.kind) {
    case SessionAliveness::Kind::alive:
        m_lastValidated = m_clock.uptime();
        setSessionExpiresAt(verdict.expiresAt);
        if (verdict.expiresAt) maybePublishExpiresSoon(*verdict.expiresAt);
        break;
    case SessionAliveness::Kind::unknown: break;
    case SessionAliveness::Kind::dead: co_await confirmSessionDeadAndSignOut(); break;
    }
}

void KratosAuthService::maybePublishExpiresSoon(const QDateTime& expiresAt) {
    const double left = m_clock.now().msecsTo(expiresAt) / 1000.0;
    if (!(left > 0 && left < AuthConstants::expiresSoonThresholdSeconds)) return;
    if (m_lastExpirySoonPublish &&
        secondsSince(*m_lastExpirySoonPublish) < AuthConstants::expiresSoonPublishThrottleSeconds)
        return;
    m_lastExpirySoonPublish = m_clock.uptime();
    publish(AppEvent::Severity::warning, QStringLiteral("auth.sessionExpiresSoon"),
            QStringLiteral("remaining\u2248%1h").arg(static_cast<qint64>(left / 3600)));
}

QCoro::Task<void> KratosAuthService::confirmSessionDeadAndSignOut() {
    publish(AppEvent::Severity::error, QStringLiteral("auth.sessionConfirmedDead"));
    setLastSessionEndReason(SessionEndReason::expired);
    co_await signOut();
}

// MARK: Sign-out

QCoro::Task<void> KratosAuthService::signOut() {
    if (!m_lastSessionEndReason) setLastSessionEndReason(SessionEndReason::userSignOut);
    std::optional<QString> token =
        m_session ? std::optional<QString>(m_session->sessionToken) : keychainString(KeychainStore::Key::kratosSessionToken);
    if (m_inFlightMint) {
        m_inFlightMint->task->cancellation.cancel();
        m_inFlightMint.reset();
    }
    cancelMintRetry();
    setSession(std::nullopt);
    m_activeSessionToken.reset();
    const bool expired = m_lastSessionEndReason == SessionEndReason::expired;
    m_keychain.removeAuthCredentials(sessionKeys(), expired ? QStringLiteral("kratos_session_expired")
                                                            : QStringLiteral("kratos_user_sign_out"));
    if (m_purgeUserDataKeyCache) m_purgeUserDataKeyCache();
    if (m_lastSessionEndReason == SessionEndReason::userSignOut) {
        if (m_signedOutMarker) m_signedOutMarker->setBool(signedOutMarkerKey, true);
        if (token && !token->isEmpty()) revokeOnServer(*token);
    }
    co_return;
}

namespace {

QCoro::Task<void> sendRevoke(std::shared_ptr<HTTPPerforming> http, HTTPRequest request, AppEventBus* bus,
                             CancellationToken token) {
    QString outcome;
    try {
        HTTPResult result = co_await http->perform(std::move(request), token);
        outcome = result.response.statusCode == 204 ? QStringLiteral("revoked")
                                                    : QStringLiteral("http_%1").arg(result.response.statusCode);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        if (token.isCancelled()) throw CancellationError();
        outcome = QStringLiteral("unreachable");
    }
    bus->publish(AppEvent::Category::auth,
                 outcome == QLatin1String("revoked") ? AppEvent::Severity::info : AppEvent::Severity::warning,
                 QStringLiteral("auth.sessionRevoke"), QStringLiteral("outcome=") + outcome);
}

} // namespace

void KratosAuthService::revokeOnServer(const QString& sessionToken) {
    if (m_revokedSessionToken == sessionToken) return;
    m_revokedSessionToken = sessionToken;
    if (!m_logoutHTTP) return;
    HTTPRequest request = jsonRequest(kratosURL(QStringLiteral("self-service/logout/api")), "DELETE");
    request.setHeader("Content-Type", "application/json");
    request.body = encodeJson(nlohmann::json{{"session_token", sessionToken.toStdString()}});
    auto http = m_logoutHTTP;
    AppEventBus* bus = &m_bus;
    m_pendingRevoke =
        spawn([http, request, bus](CancellationToken token) { return sendRevoke(http, request, bus, token); });
}

} // namespace vesk
