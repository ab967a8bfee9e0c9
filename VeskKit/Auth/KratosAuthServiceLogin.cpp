// Password sign-in, reading a session out of a self-service answer, and the
// login completion every sign-in ends with.
#include "VeskKit/Auth/KratosAuthService.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcKratosLogin, "KratosAuth")

namespace {

std::optional<QString> stringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

const nlohmann::json* objectAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

} // namespace

// What a login in progress wrote, so that a failed one can put it back.
struct KratosAuthService::CredentialSnapshot {
    std::vector<std::pair<KeychainStore::Key, std::optional<QByteArray>>> entries;
    std::optional<platform::DefaultsValue> marker;
    std::optional<SessionEndReason> endReason;
    std::optional<QString> activeSessionToken;
};

std::optional<QString> KratosAuthService::continuationSessionToken(const nlohmann::json& object) {
    auto list = object.find("continue_with");
    if (list == object.end() || !list->is_array()) return std::nullopt;
    for (const auto& item : *list) {
        if (stringAt(item, "action") != QStringLiteral("set_ory_session_token")) continue;
        if (auto token = stringAt(item, "ory_session_token")) return token;
        if (const auto* wrapped = objectAt(item, "ory_session_token")) return stringAt(*wrapped, "value");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<KratosAuthService::ParsedSession> KratosAuthService::parseSession(const QByteArray& body) {
    auto object = KratosAnswers::jsonObject(body);
    if (!object) return std::nullopt;
    std::optional<QString> token = stringAt(*object, "session_token");
    if (!token) token = continuationSessionToken(*object);
    if (!token) return std::nullopt;
    const auto* session = objectAt(*object, "session");
    const auto* identity = session ? objectAt(*session, "identity") : nullptr;
    auto id = identity ? stringAt(*identity, "id") : std::nullopt;
    if (!id) return std::nullopt;
    std::optional<QDateTime> authenticatedAt;
    if (auto at = stringAt(*session, "authenticated_at")) authenticatedAt = KratosAnswers::parseTimestamp(*at);
    return ParsedSession{*token, *id, *identity, authenticatedAt};
}

QCoro::Task<void> KratosAuthService::signInWithPassword(QString email, QString password) {
    const QUrl action = co_await fetchFlowAction(QStringLiteral("login"));
    nlohmann::json body{{"method", "password"}, {"identifier", email.toStdString()}, {"password", password.toStdString()}};
    const HTTPResult result = co_await postJSON(action, std::move(body));
    if (result.response.statusCode == 200) {
        if (auto parsed = parseSession(result.data)) {
            co_await completeLogin(std::move(*parsed));
            co_return;
        }
    }
    if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAnswers::parseKratosError(result.data, result.response.statusCode, QStringLiteral("Sign-in failed"));
}

void KratosAuthService::rollBack(const CredentialSnapshot& before) {
    for (const auto& [key, value] : before.entries) {
        if (value) {
            m_keychain.set(*value, key);
        } else {
            m_keychain.remove(key);
        }
    }
    if (m_signedOutMarker) {
        if (before.marker) {
            m_signedOutMarker->setValue(signedOutMarkerKey, *before.marker);
        } else {
            m_signedOutMarker->remove(signedOutMarkerKey);
        }
    }
    setLastSessionEndReason(before.endReason);
    m_activeSessionToken = before.activeSessionToken;
}

QCoro::Task<void> KratosAuthService::completeLogin(ParsedSession parsed) {
    using Key = KeychainStore::Key;
    // A login that fails after this point puts the previous credentials back,
    // so a half-written sign-in never outlives its error.
    CredentialSnapshot before;
    for (Key key : {Key::kratosSessionToken, Key::kratosUserID, Key::kratosEmail, Key::kratosDisplayName})
        before.entries.emplace_back(key, m_keychain.data(key));
    if (m_signedOutMarker) before.marker = m_signedOutMarker->value(signedOutMarkerKey);
    before.endReason = m_lastSessionEndReason;
    before.activeSessionToken = m_activeSessionToken;

    storeCredential(parsed.sessionToken, Key::kratosSessionToken);
    m_activeSessionToken = parsed.sessionToken;
    if (m_signedOutMarker) m_signedOutMarker->setBool(signedOutMarkerKey, false);
    storeCredential(parsed.userId, Key::kratosUserID);
    const QUuid userID = QUuid::fromString(parsed.userId);
    if (userID.isNull()) {
        rollBack(before);
        throw KratosAuthError::loginFailed(QStringLiteral("invalid user UUID"));
    }
    const auto* traits = objectAt(parsed.identity, "traits");
    const std::optional<QString> email = traits ? stringAt(*traits, "email") : std::nullopt;
    const std::optional<QString> name = traits ? stringAt(*traits, "name") : std::nullopt;
    std::optional<QDateTime> createdAt;
    if (auto at = stringAt(parsed.identity, "created_at")) createdAt = KratosAnswers::parseTimestamp(*at);
    if (email) storeCredential(*email, Key::kratosEmail);
    if (name) storeCredential(*name, Key::kratosDisplayName);
    setLastSessionEndReason(std::nullopt);

    Session session;
    session.sessionToken = parsed.sessionToken;
    session.userID = userID;
    session.email = email;
    session.name = name;
    session.identityCreatedAt = createdAt;

    std::optional<MintResult> minted;
    bool unauthorized = false;
    try {
        minted = co_await mintJWTWithRetry(parsed.sessionToken);
    } catch (const KratosAuthError& error) {
        if (error.kind() != KratosAuthError::Kind::sessionExpired) {
            if (m_activeSessionToken == parsed.sessionToken) rollBack(before);
            throw;
        }
        unauthorized = true;
    } catch (...) {
        if (m_activeSessionToken == parsed.sessionToken) rollBack(before);
        throw;
    }

    if (minted) {
        const OrgJWTClaims claims = OrgJWTClaims::extract(minted->token);
        storeCredential(minted->token, Key::orgServiceJWT);
        session.accessToken = minted->token;
        session.expiresAt = minted->expiresAt;
        session.scopedOrgId = claims.orgID;
        session.scopedWorkspaceId = claims.workspaceID;
        setSession(std::move(session));
        cancelMintRetry();
        m_lastValidated = m_clock.uptime();
        setIsRestoring(false);
        co_return;
    }
    Q_ASSERT(unauthorized);
    const bool dead = co_await handleMintUnauthorized(parsed.sessionToken);
    if (dead || m_activeSessionToken != parsed.sessionToken) {
        if (m_activeSessionToken == parsed.sessionToken) rollBack(before);
        throw KratosAuthError::sessionExpired();
    }
    // The session is alive (or unknown): signed in without an organisation
    // token for now; the retry loop mints one.
    setSession(std::move(session));
    scheduleMintRetryIfNeeded();
    m_lastValidated = m_clock.uptime();
    setIsRestoring(false);
}

} // namespace vesk
