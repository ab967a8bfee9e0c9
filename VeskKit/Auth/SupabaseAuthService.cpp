#include "VeskKit/Auth/SupabaseAuthService.h"

#include "VeskKit/Auth/KratosAuthService.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"

#include <nlohmann/json.hpp>

namespace vesk {

VESK_LOGGING_CATEGORY(lcSupabase, "SupabaseAuth")

namespace {

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// MARK: Values

bool SupabaseAuthService::Session::needsRefresh(const QDateTime& now) const {
    if (!expiresAt.isValid()) return true;
    return now.msecsTo(expiresAt) < static_cast<qint64>(refreshMarginSeconds * 1000);
}

const std::vector<KeychainStore::Key>& SupabaseAuthService::credentialKeys() {
    static const std::vector<KeychainStore::Key> keys{KeychainStore::Key::supabaseAccessToken,
                                                      KeychainStore::Key::supabaseRefreshToken,
                                                      KeychainStore::Key::supabaseUserID};
    return keys;
}

bool SupabaseAuthService::shouldWipeOnRestoreError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AuthError& e) {
        return e.kind() == AuthError::Kind::signInRejected || e.kind() == AuthError::Kind::sessionExpired;
    } catch (...) {}
    return false;
}

// MARK: Construction

SupabaseAuthService::SupabaseAuthService(Collaborators c, QObject* parent)
    : QObject(parent), m_config(std::move(c.config)), m_keychain(c.keychain ? *c.keychain : KeychainStore::shared()),
      m_clock(c.clock ? *c.clock : Clock::system()), m_bus(c.bus ? *c.bus : AppEventBus::shared()),
      m_http(c.http ? std::move(c.http) : KratosAuthService::cookielessPerformer(m_clock)),
      m_webAuth(std::move(c.webAuth)), m_purgeUserDataKeyCache(std::move(c.purgeUserDataKeyCache)) {}

SupabaseAuthService::~SupabaseAuthService() = default;

// MARK: Observed state

void SupabaseAuthService::setSession(std::optional<Session> value) {
    if (m_session == value) return;
    m_session = std::move(value);
    emit sessionChanged();
}

void SupabaseAuthService::setLastError(std::optional<AuthError> value) {
    if (m_lastError == value) return;
    m_lastError = std::move(value);
    emit lastErrorChanged();
}

void SupabaseAuthService::setIsRestoring(bool value) {
    if (m_isRestoring == value) return;
    m_isRestoring = value;
    emit isRestoringChanged();
}

QCoro::Task<std::optional<QString>> SupabaseAuthService::currentAccessToken() {
    co_return m_session ? std::optional<QString>(m_session->accessToken) : std::nullopt;
}

QCoro::Task<std::optional<QUuid>> SupabaseAuthService::currentUserID() {
    co_return m_session ? std::optional<QUuid>(m_session->userID) : std::nullopt;
}

// MARK: Requests

HTTPRequest SupabaseAuthService::jsonRequest(QUrl url, QByteArray body, bool withBearer) const {
    HTTPRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("apikey", m_config.anonKey.toUtf8());
    // The anon key is the bearer: no user token is ever sent to this server.
    if (withBearer) request.setHeader("Authorization", "Bearer " + m_config.anonKey.toUtf8());
    request.body = std::move(body);
    return request;
}

QCoro::Task<void> SupabaseAuthService::tokenExchange(QUrl url, QByteArray body) {
    HTTPResult result = co_await m_http->perform(jsonRequest(std::move(url), std::move(body), true));
    const int status = result.response.statusCode;
    if (status == 200) {
        try {
            GoTrueSession grant = GoTrueSession::decode(result.data);
            applySession(grant.accessToken, grant.refreshToken, grant.expiresIn.value_or(defaultLifetimeSeconds),
                         grant.user);
            co_return;
        } catch (const GoTrueDecodeError&) {
            // A sign-up that waits for e-mail confirmation answers with the
            // user, or with a message, instead of a grant.
            auto parsed = decodeJsonOrDiscarded(result.data);
            if (parsed.is_object()) {
                try {
                    GoTrueUser user = GoTrueUser::fromJson(parsed);
                    if (user.email) throw AuthError::confirmationRequired(confirmEmailMessage);
                } catch (const GoTrueDecodeError&) {}
            }
            std::optional<GoTrueConfirmEnvelope> envelope;
            try {
                envelope = GoTrueConfirmEnvelope::decode(result.data);
            } catch (const GoTrueDecodeError&) {}
            if (!envelope) throw;
            throw AuthError::confirmationRequired(envelope->msg.value_or(confirmEmailMessage));
        }
    }
    std::optional<QString> message;
    try {
        message = GoTrueError::decode(result.data).message();
    } catch (const GoTrueDecodeError&) {}
    const QString text = message.value_or(QStringLiteral("HTTP %1").arg(status));
    if (text.contains(QLatin1String("confirmation"), Qt::CaseInsensitive)) throw AuthError::confirmationRequired(text);
    throw AuthError::signInRejected(text);
}

QCoro::Task<void> SupabaseAuthService::refresh(QString refreshToken) {
    QUrl url = appendingQueryItems(m_config.authURL(QStringLiteral("token")),
                                   {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
    co_await tokenExchange(std::move(url), goTrueRefreshBody(refreshToken));
}

// MARK: The session and its mirror

void SupabaseAuthService::storeCredential(const QString& value, KeychainStore::Key key) {
    // Without the stored refresh token the next launch starts signed out:
    // the store says so instead of dropping it.
    m_keychain.setCredential(value, key, m_bus);
}

void SupabaseAuthService::applySession(const QString& accessToken, const QString& refreshToken, qint64 expiresIn,
                                       const std::optional<GoTrueUser>& user, std::optional<QUuid> userID) {
    if (!userID && user) userID = parseUuid(user->id);
    if (!userID) {
        if (auto stored = m_keychain.string(KeychainStore::Key::supabaseUserID)) userID = parseUuid(*stored);
    }
    if (!userID) userID = QUuid::createUuid();

    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.userID = *userID;
    if (user) {
        session.email = user->email;
        session.fullName = user->fullName();
    }
    session.expiresAt = m_clock.now().addSecs(expiresIn);
    setSession(std::move(session));
    setLastError(std::nullopt);

    storeCredential(accessToken, KeychainStore::Key::supabaseAccessToken);
    storeCredential(refreshToken, KeychainStore::Key::supabaseRefreshToken);
    storeCredential(uuidString(*userID), KeychainStore::Key::supabaseUserID);
    setIsRestoring(false);
}

void SupabaseAuthService::clearSession(const QString& reason) {
    setSession(std::nullopt);
    m_keychain.removeAuthCredentials(credentialKeys(), reason);
    if (m_purgeUserDataKeyCache) m_purgeUserDataKeyCache();
}

// MARK: Operations

QCoro::Task<void> SupabaseAuthService::signOut() {
    clearSession(signOutReason);
    co_return;
}

QCoro::Task<void> SupabaseAuthService::refreshIfNeeded() {
    if (!m_session) co_return;
    const qint64 msLeft = m_clock.now().msecsTo(m_session->expiresAt);
    if (msLeft >= static_cast<qint64>(refreshMarginSeconds * 1000)) co_return;
    auto stored = m_keychain.string(KeychainStore::Key::supabaseRefreshToken);
    if (!stored || stored->isEmpty()) co_return;
    std::exception_ptr failure;
    try {
        co_await refresh(*stored);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCCritical(lcSupabase).noquote() << QStringLiteral("refreshIfNeeded failed: %1").arg(describe(failure));
}

QCoro::Task<void> SupabaseAuthService::restoreSession() {
    auto stored = m_keychain.string(KeychainStore::Key::supabaseRefreshToken);
    if (stored && !stored->isEmpty()) {
        std::exception_ptr failure;
        try {
            co_await refresh(*stored);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (shouldWipeOnRestoreError(failure)) {
                clearSession(restoreInvalidReason);
            } else {
                // Offline or a server fault: keep the stored tokens for the next launch.
                setSession(std::nullopt);
            }
        }
    }
    setIsRestoring(false);
}

QCoro::Task<void> SupabaseAuthService::signInWithPassword(QString email, QString password) {
    QUrl url = appendingQueryItems(m_config.authURL(QStringLiteral("token")),
                                   {{QStringLiteral("grant_type"), QStringLiteral("password")}});
    co_await tokenExchange(std::move(url), goTruePasswordBody(email, password));
}

QCoro::Task<void> SupabaseAuthService::signUp(QString email, QString password, std::optional<QString> fullName) {
    co_await tokenExchange(m_config.authURL(QStringLiteral("signup")), goTrueSignUpBody(email, password, fullName));
}

QCoro::Task<void> SupabaseAuthService::resetPassword(QString email) {
    HTTPRequest request = jsonRequest(m_config.authURL(QStringLiteral("recover")), goTrueRecoveryBody(email), false);
    HTTPResult result = co_await m_http->perform(std::move(request));
    const int status = result.response.statusCode;
    if (status < 200 || status > 299)
        throw AuthError::transport(QStringLiteral("Failed to send password reset email."));
}

} // namespace vesk
