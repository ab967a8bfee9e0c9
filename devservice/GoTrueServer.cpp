#include "devservice/GoTrueServer.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Json.h"

#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace vesk::devservice {

using nlohmann::json;

namespace {

std::string str(const QString& text) { return text.toStdString(); }

QString randomToken(int bytes = 24) { return QString::fromLatin1(base64UrlEncode(randomBytes(bytes))); }

std::optional<json> bodyObject(const RecordedRequest& request) {
    json parsed = decodeJsonOrDiscarded(request.body);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

QString stringOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Response goTrueError(int status, const char* error, const QString& description) {
    return Response::json(status, json{{"error", error}, {"error_description", str(description)}});
}

const QString tokenPath = QStringLiteral("/auth/v1/token");

} // namespace

GoTrueServer::GoTrueServer(DevService& service, Clock& clock, QString anonKey)
    : m_service(service), m_clock(clock), m_anonKey(std::move(anonKey)), m_signingKey(randomBytes(32)) {
    install();
}

QUrl GoTrueServer::baseUrl() const { return m_service.url(QStringLiteral("/")); }

QString GoTrueServer::addUser(const QString& email, const QString& password, std::optional<QString> fullName,
                              bool confirmed) {
    User user{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), email, password, std::move(fullName),
              confirmed};
    m_users.insert(user.id, user);
    return user.id;
}

std::optional<GoTrueServer::User> GoTrueServer::user(const QString& id) const {
    auto it = m_users.find(id);
    if (it == m_users.end()) return std::nullopt;
    return *it;
}

std::optional<GoTrueServer::User> GoTrueServer::userByEmail(const QString& email) const {
    for (const auto& user : m_users)
        if (user.email.compare(email, Qt::CaseInsensitive) == 0) return user;
    return std::nullopt;
}

GoTrueServer::Grant GoTrueServer::issueGrant(const QString& userId) {
    const User& user = m_users[userId];
    Grant grant{makeAccessToken(user), randomToken(16)};
    m_accessTokens.insert(grant.accessToken, userId);
    m_refreshTokens.insert(grant.refreshToken, userId);
    return grant;
}

bool GoTrueServer::isRefreshTokenActive(const QString& refreshToken) const {
    return m_refreshTokens.contains(refreshToken);
}

void GoTrueServer::revokeRefreshToken(const QString& refreshToken) { m_refreshTokens.remove(refreshToken); }

QString GoTrueServer::makeAccessToken(const User& user) const {
    const json header{{"alg", "HS256"}, {"typ", "JWT"}};
    const json claims{{"sub", str(user.id)},
                      {"email", str(user.email)},
                      {"role", "authenticated"},
                      {"aud", "authenticated"},
                      {"exp", m_clock.now().toSecsSinceEpoch() + accessTokenLifetime.count()},
                      {"session_id", str(randomToken(8))}};
    const QByteArray signingInput = base64UrlEncode(QByteArray::fromStdString(header.dump())) + '.' +
                                    base64UrlEncode(QByteArray::fromStdString(claims.dump()));
    return QString::fromLatin1(signingInput + '.' + base64UrlEncode(hmacSha256(m_signingKey, signingInput)));
}

QUrl GoTrueServer::finishGoogleConsent(const QUrl& authorize, const QString& email) {
    const QUrlQuery query(authorize);
    QString userId;
    if (auto existing = userByEmail(email))
        userId = existing->id;
    else
        userId = addUser(email, randomToken(), email.section(QLatin1Char('@'), 0, 0));
    m_users[userId].confirmed = true;

    QUrl callback(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    if (!challenge.isEmpty()) {
        const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_codes.insert(code, CodeFlow{userId, challenge});
        QUrlQuery back(callback);
        back.addQueryItem(QStringLiteral("code"), code);
        callback.setQuery(back);
        return callback;
    }
    const Grant grant = issueGrant(userId);
    callback.setFragment(QStringLiteral("access_token=%1&expires_in=%2&refresh_token=%3&token_type=bearer")
                             .arg(grant.accessToken)
                             .arg(accessTokenLifetime.count())
                             .arg(grant.refreshToken));
    return callback;
}

void GoTrueServer::scriptNext(QByteArray method, QString target, Response response) {
    if (!target.startsWith(QLatin1Char('/'))) target.prepend(QLatin1Char('/'));
    m_scripts[QString::fromLatin1(method) + QLatin1Char(' ') + target].push_back(std::move(response));
}

void GoTrueServer::failNext(QString target, int status, const json& body, QByteArray method) {
    scriptNext(std::move(method), std::move(target), Response::json(status, body));
}

QList<RecordedRequest> GoTrueServer::requests(const QString& path) const { return m_service.requests("*", path); }

std::optional<Response> GoTrueServer::scripted(const RecordedRequest& request) {
    const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
    for (const QString& candidate : {key + QStringLiteral("?grant_type=") + grant, key}) {
        auto it = m_scripts.find(candidate);
        if (it == m_scripts.end() || it->empty()) continue;
        Response next = std::move(it->front());
        it->pop_front();
        return next;
    }
    return std::nullopt;
}

void GoTrueServer::install() {
    auto add = [this](QByteArray method, QString pattern, std::function<Response(const RecordedRequest&)> fn) {
        m_service.route(method, pattern, [this, fn](const RecordedRequest& request) {
            if (auto answer = scripted(request)) return *answer;
            if (request.header("apikey").value_or(QByteArray()) != m_anonKey.toUtf8())
                return Response::json(401, json{{"message", "Invalid API key"}});
            return fn(request);
        });
    };
    add("POST", tokenPath, [this](const auto& r) { return token(r); });
    add("POST", QStringLiteral("/auth/v1/signup"), [this](const auto& r) { return signup(r); });
    add("POST", QStringLiteral("/auth/v1/recover"), [this](const auto& r) { return recover(r); });
    add("GET", QStringLiteral("/auth/v1/user"), [this](const auto& r) { return currentUser(r); });
    add("POST", QStringLiteral("/auth/v1/logout"), [this](const auto& r) { return logout(r); });
}

json GoTrueServer::userJson(const User& user) const {
    json metadata = json::object();
    if (user.fullName) metadata["full_name"] = str(*user.fullName);
    return json{
        {"id", str(user.id)}, {"aud", "authenticated"}, {"email", str(user.email)}, {"user_metadata", metadata}};
}

Response GoTrueServer::sessionResponse(const QString& userId) {
    const Grant grant = issueGrant(userId);
    return Response::json(200, json{{"access_token", str(grant.accessToken)},
                                    {"token_type", "bearer"},
                                    {"expires_in", accessTokenLifetime.count()},
                                    {"refresh_token", str(grant.refreshToken)},
                                    {"user", userJson(m_users[userId])}});
}

Response GoTrueServer::token(const RecordedRequest& request) {
    auto body = bodyObject(request);
    if (!body) return goTrueError(400, "invalid_request", QStringLiteral("Could not read the request body"));
    const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) return passwordGrant(*body);
    if (grant == QLatin1String("refresh_token")) return refreshGrant(*body);
    if (grant == QLatin1String("pkce")) return pkceGrant(*body);
    return goTrueError(400, "unsupported_grant_type", QStringLiteral("Unsupported grant type"));
}

Response GoTrueServer::passwordGrant(const json& body) {
    auto user = userByEmail(stringOf(body, "email"));
    if (!user || user->password != stringOf(body, "password"))
        return goTrueError(400, "invalid_grant", QStringLiteral("Invalid login credentials"));
    if (!user->confirmed) return goTrueError(400, "invalid_grant", QStringLiteral("Email not confirmed"));
    return sessionResponse(user->id);
}

Response GoTrueServer::refreshGrant(const json& body) {
    const QString token = stringOf(body, "refresh_token");
    auto it = m_refreshTokens.find(token);
    if (token.isEmpty() || it == m_refreshTokens.end())
        return goTrueError(400, "invalid_grant", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    const QString userId = *it;
    m_refreshTokens.erase(it); // single use: the answer carries the next one
    return sessionResponse(userId);
}

Response GoTrueServer::pkceGrant(const json& body) {
    const QString code = stringOf(body, "auth_code");
    const QString verifier = stringOf(body, "code_verifier");
    if (code.isEmpty() || verifier.isEmpty())
        return goTrueError(400, "validation_failed",
                           QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    auto it = m_codes.find(code);
    if (it == m_codes.end())
        return goTrueError(404, "flow_state_not_found",
                           QStringLiteral("invalid flow state, no valid flow state found"));
    const QString expected = QString::fromLatin1(base64UrlEncode(sha256(verifier.toUtf8())));
    if (expected != it->challenge)
        return goTrueError(400, "bad_code_verifier",
                           QStringLiteral("code challenge does not match previously saved code verifier"));
    const QString userId = it->userId;
    m_codes.erase(it);
    return sessionResponse(userId);
}

Response GoTrueServer::signup(const RecordedRequest& request) {
    auto body = bodyObject(request);
    if (!body) return goTrueError(400, "invalid_request", QStringLiteral("Could not read the request body"));
    const QString email = stringOf(*body, "email");
    const QString password = stringOf(*body, "password");
    if (email.isEmpty() || password.size() < 6)
        return Response::json(422,
                              json{{"code", "weak_password"}, {"msg", "Password should be at least 6 characters"}});
    if (userByEmail(email))
        return Response::json(422, json{{"code", "user_already_exists"}, {"msg", "User already registered"}});
    std::optional<QString> fullName;
    if (auto data = body->find("data"); data != body->end() && data->is_object()) {
        const QString name = stringOf(*data, "full_name");
        if (!name.isEmpty()) fullName = name;
    }
    const QString id = addUser(email, password, fullName, !requireEmailConfirmation);
    if (requireEmailConfirmation) return Response::json(200, userJson(m_users[id]));
    return sessionResponse(id);
}

Response GoTrueServer::recover(const RecordedRequest& request) {
    auto body = bodyObject(request);
    if (!body || stringOf(*body, "email").isEmpty())
        return goTrueError(422, "validation_failed", QStringLiteral("Password recovery requires an email"));
    // Known or not, the answer is the same: the address is never confirmed.
    m_lastRecoveryEmail = stringOf(*body, "email");
    return Response::json(200, json::object());
}

std::optional<QString> GoTrueServer::userForBearer(const RecordedRequest& request) const {
    auto bearer = request.bearerToken();
    if (!bearer) return std::nullopt;
    auto it = m_accessTokens.find(QString::fromUtf8(*bearer));
    if (it == m_accessTokens.end()) return std::nullopt;
    return *it;
}

Response GoTrueServer::currentUser(const RecordedRequest& request) {
    auto userId = userForBearer(request);
    if (!userId) return Response::json(401, json{{"code", "bad_jwt"}, {"msg", "invalid JWT"}});
    return Response::json(200, userJson(m_users[*userId]));
}

Response GoTrueServer::logout(const RecordedRequest& request) {
    auto userId = userForBearer(request);
    if (!userId) return Response::json(401, json{{"code", "bad_jwt"}, {"msg", "invalid JWT"}});
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();) {
        if (*it == *userId)
            it = m_refreshTokens.erase(it);
        else
            ++it;
    }
    for (auto it = m_accessTokens.begin(); it != m_accessTokens.end();) {
        if (*it == *userId)
            it = m_accessTokens.erase(it);
        else
            ++it;
    }
    return Response{204, {}, {}, Duration{0}, false};
}

} // namespace vesk::devservice
