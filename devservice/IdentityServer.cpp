#include "devservice/IdentityServer.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Time.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace vesk::devservice {

using nlohmann::json;

namespace {

std::string str(const QString& text) { return text.toStdString(); }

QString randomToken(const char* prefix) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(base64UrlEncode(randomBytes(24)));
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

std::optional<json> bodyObject(const RecordedRequest& request) {
    json parsed = decodeJsonOrDiscarded(request.body);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

QString stringOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Response uiError(int status, const QString& flowId, const QString& action, int id, const QString& text) {
    return Response::json(status, json{{"id", str(flowId)},
                                       {"ui",
                                        {{"action", str(action)},
                                         {"method", "POST"},
                                         {"nodes", json::array()},
                                         {"messages", json::array({{{"id", id}, {"type", "error"}, {"text", str(text)}}})}}}});
}

} // namespace

IdentityServer::IdentityServer(DevService& service, Clock& clock) : m_service(service), m_clock(clock) { install(); }

QUrl IdentityServer::baseUrl() const { return m_service.url(QStringLiteral("/")); }

QString IdentityServer::addIdentity(const QString& email, const QString& password, std::optional<QString> name,
                                    bool verified) {
    Identity identity{newId(), email, password, std::move(name), verified, m_clock.now()};
    m_identities.insert(identity.id, identity);
    return identity.id;
}

std::optional<IdentityServer::Identity> IdentityServer::identity(const QString& id) const {
    auto it = m_identities.find(id);
    if (it == m_identities.end()) return std::nullopt;
    return *it;
}

std::optional<IdentityServer::Identity> IdentityServer::identityByEmail(const QString& email) const {
    for (const auto& identity : m_identities) {
        if (identity.email.compare(email, Qt::CaseInsensitive) == 0) return identity;
    }
    return std::nullopt;
}

QString IdentityServer::issueSession(const QString& identityId) {
    const QString token = randomToken("ory_st_");
    m_sessions.insert(token, Session{identityId, true, m_clock.now(), m_clock.now().addSecs(sessionLifetime.count())});
    return token;
}

void IdentityServer::killSession(const QString& sessionToken) {
    if (auto it = m_sessions.find(sessionToken); it != m_sessions.end()) it->active = false;
}

bool IdentityServer::isSessionActive(const QString& sessionToken) const {
    auto it = m_sessions.find(sessionToken);
    return it != m_sessions.end() && it->active && it->expiresAt > m_clock.now();
}

std::optional<QString> IdentityServer::lastVerificationCode(const QString& email) const {
    auto it = m_lastCodes.find(email.toLower());
    if (it == m_lastCodes.end()) return std::nullopt;
    return *it;
}

void IdentityServer::scriptNext(QByteArray method, QString path, Response response) {
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    m_scripts[QString::fromLatin1(method) + QLatin1Char(' ') + path].push_back(std::move(response));
}

std::optional<Response> IdentityServer::scripted(const RecordedRequest& request) {
    auto it = m_scripts.find(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    if (it == m_scripts.end() || it->empty()) return std::nullopt;
    Response next = std::move(it->front());
    it->pop_front();
    return next;
}

QString IdentityServer::actionUrl(const QString& path, const QString& flowId) const {
    QUrl url = m_service.url(path);
    url.setQuery(QStringLiteral("flow=") + flowId);
    return url.toString();
}

void IdentityServer::install() {
    auto add = [this](QByteArray method, QString pattern, std::function<Response(const RecordedRequest&)> fn) {
        m_service.route(method, pattern, [this, fn](const RecordedRequest& request) {
            if (auto answer = scripted(request)) return *answer;
            return fn(request);
        });
    };
    add("GET", QStringLiteral("/self-service/login/api"), [this](const auto& r) { return flowStart("login", r); });
    add("GET", QStringLiteral("/self-service/registration/api"),
        [this](const auto& r) { return flowStart("registration", r); });
    add("GET", QStringLiteral("/self-service/login/flows"), [this](const auto& r) {
        return loginFlowBody(r.query.queryItemValue(QStringLiteral("id")), 200);
    });
    add("POST", QStringLiteral("/self-service/login"), [this](const auto& r) { return login(r); });
    add("POST", QStringLiteral("/self-service/registration"), [this](const auto& r) { return registration(r); });
    add("GET", QStringLiteral("/self-service/verification/api"), [this](const auto&) { return verificationStart(); });
    add("GET", QStringLiteral("/self-service/verification/flows"),
        [this](const auto& r) { return verificationFlow(r); });
    add("POST", QStringLiteral("/self-service/verification"), [this](const auto& r) { return verificationSubmit(r); });
    add("GET", QStringLiteral("/self-service/recovery/browser"), [this](const auto&) { return recoveryStart(); });
    add("POST", QStringLiteral("/self-service/recovery"), [this](const auto& r) { return recoverySubmit(r); });
    add("GET", QStringLiteral("/self-service/settings/browser"), [this](const auto& r) { return settingsStart(r); });
    add("POST", QStringLiteral("/self-service/settings"), [this](const auto& r) { return settingsSubmit(r); });
    add("GET", QStringLiteral("/sessions/whoami"), [this](const auto& r) { return whoami(r); });
    add("DELETE", QStringLiteral("/self-service/logout/api"), [this](const auto& r) { return logout(r); });
    add("GET", QStringLiteral("/sessions/token-exchange"), [this](const auto& r) { return tokenExchange(r); });
    add("POST", QStringLiteral("/api/v2/auth/jwt"), [this](const auto& r) { return mint(r); });
}

Response IdentityServer::flowStart(const QString& kind, const RecordedRequest& request) {
    const QString flowId = newId();
    if (kind == QLatin1String("login")) {
        LoginFlow flow;
        flow.returnTo = request.query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded);
        if (request.query.queryItemValue(QStringLiteral("return_session_token_exchange_code")) == QLatin1String("true"))
            flow.initCode = randomToken("init_");
        flow.issuedAt = m_clock.now();
        m_loginFlows.insert(flowId, flow);
        return loginFlowBody(flowId, 200);
    }
    json nodes = json::array({{{"type", "input"},
                               {"group", "default"},
                               {"attributes", {{"name", "csrf_token"}, {"type", "hidden"}, {"value", str(randomToken("csrf_"))}}},
                               {"messages", json::array()}}});
    return Response::json(200, json{{"id", str(flowId)},
                                    {"type", "api"},
                                    {"expires_at", str(formatIso8601(m_clock.now().addSecs(3600)))},
                                    {"ui",
                                     {{"action", str(actionUrl(QStringLiteral("/self-service/") + kind, flowId))},
                                      {"method", "POST"},
                                      {"nodes", nodes}}}});
}

Response IdentityServer::loginFlowBody(const QString& flowId, int status) const {
    auto it = m_loginFlows.find(flowId);
    if (it == m_loginFlows.end())
        return Response::json(404, json{{"error", {{"code", 404}, {"message", "The requested resource could not be found"}}}});
    if (it->linkingEmail) return linkingAnswer(flowId, *it->linkingEmail, status);
    json answer{{"id", str(flowId)},
                {"type", "api"},
                {"issued_at", str(formatIso8601Millis(it->issuedAt))},
                {"expires_at", str(formatIso8601Millis(it->issuedAt.addSecs(3600)))},
                {"ui",
                 {{"action", str(actionUrl(QStringLiteral("/self-service/login"), flowId))},
                  {"method", "POST"},
                  {"nodes", json::array({{{"attributes", {{"name", "csrf_token"}, {"type", "hidden"}, {"value", ""}}}}})}}}};
    if (!it->initCode.isEmpty()) answer["session_token_exchange_code"] = str(it->initCode);
    return Response::json(status, answer);
}

Response IdentityServer::linkingAnswer(const QString& flowId, const QString& email, int status) const {
    const QString text = QStringLiteral("You tried to sign in with \"%1\", but that email is already used by another "
                                        "account. Sign in to your account with one of the options below to add your "
                                        "account \"%1\" at \"google\" as another way to sign in.")
                             .arg(email);
    json nodes = json::array(
        {{{"type", "input"}, {"attributes", {{"name", "csrf_token"}, {"type", "hidden"}, {"value", "csrf-linking"}}}},
         {{"type", "input"}, {"attributes", {{"name", "identifier"}, {"type", "text"}, {"value", str(email)}}}},
         {{"type", "input"}, {"attributes", {{"name", "password"}, {"type", "password"}}}},
         {{"type", "input"}, {"attributes", {{"name", "method"}, {"type", "hidden"}, {"value", "password"}}}},
         {{"type", "input"}, {"attributes", {{"name", "link_provider"}, {"type", "hidden"}, {"value", "google"}}}}});
    return Response::json(status, json{{"id", str(flowId)},
                                    {"type", "api"},
                                    {"ui",
                                     {{"action", str(actionUrl(QStringLiteral("/self-service/login"), flowId))},
                                      {"method", "POST"},
                                      {"nodes", nodes},
                                      {"messages", json::array({{{"id", 1010016}, {"type", "info"}, {"text", str(text)}}})}}}});
}

QString IdentityServer::googleIdToken(const QString& email, const QString& nonce) {
    return QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(json{{"email", str(email)}, {"nonce", str(nonce)}}.dump())));
}

Response IdentityServer::googleLogin(const QString& flowId, const json& body) {
    const QString idToken = stringOf(body, "id_token");
    if (idToken.isEmpty()) {
        // Browser flow: the browser has to visit Google first.
        QUrl consent = m_service.url(QStringLiteral("/oauth2/google/consent"));
        consent.setQuery(QStringLiteral("flow=") + flowId);
        return Response::json(422, json{{"error", {{"id", "browser_location_change_required"}, {"code", 422}}},
                                        {"redirect_browser_to", str(consent.toString())}});
    }
    auto decoded = base64UrlDecode(idToken.toLatin1());
    json claims = decoded ? decodeJsonOrDiscarded(*decoded) : json();
    if (!claims.is_object() || stringOf(claims, "nonce") != stringOf(body, "id_token_nonce"))
        return Response::json(400, json{{"error", {{"code", 400}, {"reason", "The id_token nonce does not match."}}}});
    const QString email = stringOf(claims, "email");
    auto existing = identityByEmail(email);
    if (existing && !existing->googleLinked) {
        m_loginFlows[flowId].linkingEmail = email;
        return linkingAnswer(flowId, email, 400);
    }
    const QString id = existing ? existing->id : addIdentity(email, QString(), std::nullopt, true);
    m_identities[id].googleLinked = true;
    const QString token = issueSession(id);
    return Response::json(200, json{{"session_token", str(token)}, {"session", sessionAnswer(token)}});
}

QUrl IdentityServer::finishGoogleConsent(const QUrl& redirect, const QString& email) {
    const QString flowId = QUrlQuery(redirect).queryItemValue(QStringLiteral("flow"));
    LoginFlow& flow = m_loginFlows[flowId];
    QUrl callback(flow.returnTo);
    auto existing = identityByEmail(email);
    if (existing && !existing->googleLinked && !browserSession) {
        flow.linkingEmail = email;
        callback.setQuery(QStringLiteral("flow=") + flowId);
        return callback;
    }
    QString token;
    if (browserSession) {
        token = *browserSession;
    } else {
        const QString id = existing ? existing->id : addIdentity(email, QString(), std::nullopt, true);
        m_identities[id].googleLinked = true;
        token = issueSession(id);
    }
    flow.returnToCode = randomToken("rtc_");
    flow.exchangedSession = token;
    callback.setQuery(QStringLiteral("code=") + *flow.returnToCode);
    return callback;
}

Response IdentityServer::tokenExchange(const RecordedRequest& request) {
    const QString init = request.query.queryItemValue(QStringLiteral("init_code"));
    const QString code = request.query.queryItemValue(QStringLiteral("return_to_code"));
    for (auto& flow : m_loginFlows) {
        if (flow.initCode.isEmpty() || flow.initCode != init || flow.returnToCode != code || !flow.exchangedSession)
            continue;
        const QString token = *flow.exchangedSession;
        flow.exchangedSession.reset();
        return Response::json(200, json{{"session_token", str(token)}, {"session", sessionAnswer(token)}});
    }
    return Response::json(404, json{{"error", {{"code", 404}, {"message", "no such exchange code"}}}});
}

json IdentityServer::identityJson(const Identity& identity) const {
    json traits{{"email", str(identity.email)}};
    if (identity.name) traits["name"] = str(*identity.name);
    return json{{"id", str(identity.id)},
                {"schema_id", "default"},
                {"traits", traits},
                {"created_at", str(formatIso8601Millis(identity.createdAt))},
                {"verifiable_addresses",
                 json::array({{{"value", str(identity.email)}, {"verified", identity.verified}, {"via", "email"}}})}};
}

json IdentityServer::sessionAnswer(const QString& token) const {
    const Session& s = m_sessions[token];
    return json{{"id", str(newId())},
                {"active", s.active},
                {"expires_at", str(formatIso8601Millis(s.expiresAt))},
                {"authenticated_at", str(formatIso8601Millis(s.authenticatedAt))},
                {"identity", identityJson(m_identities[s.identityId])}};
}

Response IdentityServer::login(const RecordedRequest& request) {
    const QString flowId = request.query.queryItemValue(QStringLiteral("flow"));
    const QString action = actionUrl(QStringLiteral("/self-service/login"), flowId);
    auto body = bodyObject(request);
    if (body && stringOf(*body, "method") == QLatin1String("oidc") && stringOf(*body, "provider") == QLatin1String("google"))
        return googleLogin(flowId, *body);
    if (!body || stringOf(*body, "method") != QLatin1String("password"))
        return uiError(400, flowId, action, 4000001, QStringLiteral("Unsupported method"));
    auto identity = identityByEmail(stringOf(*body, "identifier"));
    if (!identity || identity->password != stringOf(*body, "password"))
        return uiError(400, flowId, action, 4000006,
                       QStringLiteral("The provided credentials are invalid, check for spelling mistakes."));
    if (loginRequiresVerifiedEmail && !identity->verified) {
        VerificationFlow flow{identity->email, QStringLiteral("sent_email"), m_clock.now().addSecs(3600),
                              QStringLiteral("%1").arg(++m_codeCounter, 6, 10, QLatin1Char('0'))};
        const QString verificationId = newId();
        m_verificationFlows.insert(verificationId, flow);
        m_lastCodes.insert(identity->email.toLower(), flow.code);
        return Response::json(
            400, json{{"error",
                       {{"id", "session_verified_address_required"},
                        {"code", 400},
                        {"reason", "Your email address has not yet been verified."},
                        {"details",
                         {{"continue_with",
                           json::array({{{"action", "show_verification_ui"},
                                         {"flow", {{"id", str(verificationId)}, {"verifiable_address", str(identity->email)}}}}})}}}}}});
    }
    if (auto flow = m_loginFlows.find(flowId); flow != m_loginFlows.end() && flow->linkingEmail) {
        if (stringOf(*body, "link_provider") == QLatin1String("google")) m_identities[identity->id].googleLinked = true;
        flow->linkingEmail.reset();
    }
    const QString token = issueSession(identity->id);
    json answer{{"session_token", str(token)}, {"session", sessionAnswer(token)}};
    return Response::json(200, answer);
}

Response IdentityServer::registration(const RecordedRequest& request) {
    const QString flowId = request.query.queryItemValue(QStringLiteral("flow"));
    const QString action = actionUrl(QStringLiteral("/self-service/registration"), flowId);
    auto body = bodyObject(request);
    if (!body || !body->contains("traits") || !(*body)["traits"].is_object())
        return uiError(400, flowId, action, 4000002, QStringLiteral("Property traits is missing."));
    const json& traits = (*body)["traits"];
    const QString email = stringOf(traits, "email");
    if (identityByEmail(email))
        return uiError(400, flowId, action, 4000007,
                       QStringLiteral("An account with the same identifier (email, phone, username, ...) exists already."));
    const QString password = stringOf(*body, "password");
    if (password.size() < 8)
        return uiError(400, flowId, action, 4000032,
                       QStringLiteral("The password must be at least 8 characters long, but got %1.").arg(password.size()));
    std::optional<QString> name;
    if (traits.contains("name") && traits["name"].is_string()) name = stringOf(traits, "name");
    const QString id = addIdentity(email, password, name, false);
    const QString token = issueSession(id);
    VerificationFlow flow{email, QStringLiteral("sent_email"), m_clock.now().addSecs(3600),
                          QStringLiteral("%1").arg(++m_codeCounter, 6, 10, QLatin1Char('0'))};
    const QString verificationId = newId();
    m_verificationFlows.insert(verificationId, flow);
    m_lastCodes.insert(email.toLower(), flow.code);
    json answer{{"session_token", str(token)},
                {"session", sessionAnswer(token)},
                {"identity", identityJson(m_identities[id])},
                {"continue_with",
                 json::array({{{"action", "show_verification_ui"},
                               {"flow", {{"id", str(verificationId)}, {"verifiable_address", str(email)}}}}})}};
    return Response::json(200, answer);
}

Response IdentityServer::verificationStart() {
    const QString flowId = newId();
    m_verificationFlows.insert(flowId, VerificationFlow{QString(), QStringLiteral("choose_method"),
                                                         m_clock.now().addSecs(3600), QString()});
    return Response::json(200, json{{"id", str(flowId)},
                                    {"state", "choose_method"},
                                    {"expires_at", str(formatIso8601Millis(m_clock.now().addSecs(3600)))},
                                    {"ui",
                                     {{"action", str(actionUrl(QStringLiteral("/self-service/verification"), flowId))},
                                      {"method", "POST"},
                                      {"nodes", json::array()}}}});
}

Response IdentityServer::verificationFlow(const RecordedRequest& request) {
    const QString flowId = request.query.queryItemValue(QStringLiteral("id"));
    auto it = m_verificationFlows.find(flowId);
    if (it == m_verificationFlows.end())
        return Response::json(404, json{{"error", {{"code", 404}, {"message", "The requested resource could not be found"}}}});
    return Response::json(200, json{{"id", str(flowId)},
                                    {"state", str(it->state)},
                                    {"expires_at", str(formatIso8601Millis(it->expiresAt))},
                                    {"ui",
                                     {{"action", str(actionUrl(QStringLiteral("/self-service/verification"), flowId))},
                                      {"method", "POST"},
                                      {"nodes", json::array()}}}});
}

Response IdentityServer::verificationSubmit(const RecordedRequest& request) {
    const QString flowId = request.query.queryItemValue(QStringLiteral("flow"));
    auto it = m_verificationFlows.find(flowId);
    auto body = bodyObject(request);
    if (it == m_verificationFlows.end() || !body)
        return Response::json(410, json{{"error", {{"code", 410}, {"message", "flow expired"}}}});
    const QString action = actionUrl(QStringLiteral("/self-service/verification"), flowId);
    if (body->contains("email")) {
        it->email = stringOf(*body, "email");
        it->state = QStringLiteral("sent_email");
        it->code = QStringLiteral("%1").arg(++m_codeCounter, 6, 10, QLatin1Char('0'));
        m_lastCodes.insert(it->email.toLower(), it->code);
    } else if (body->contains("code")) {
        if (stringOf(*body, "code") != it->code || it->code.isEmpty()) {
            json answer = json::parse(uiError(400, flowId, action, 4070006,
                                              QStringLiteral("The verification code is invalid or has already been used. "
                                                             "Please try again."))
                                          .body.toStdString());
            answer["state"] = str(it->state);
            return Response::json(400, answer);
        }
        it->state = QStringLiteral("passed_challenge");
        for (auto& identity : m_identities) {
            if (identity.email.compare(it->email, Qt::CaseInsensitive) == 0) identity.verified = true;
        }
    }
    return Response::json(200, json{{"id", str(flowId)},
                                    {"state", str(it->state)},
                                    {"expires_at", str(formatIso8601Millis(it->expiresAt))},
                                    {"ui", {{"action", str(action)}, {"method", "POST"}, {"nodes", json::array()}}}});
}

Response IdentityServer::whoami(const RecordedRequest& request) {
    const QString token = QString::fromUtf8(request.header("X-Session-Token").value_or(QByteArray()));
    if (!isSessionActive(token))
        return Response::json(401, json{{"error", {{"code", 401}, {"status", "Unauthorized"}, {"message", "No valid session credentials found in the request."}}}});
    return Response::json(200, sessionAnswer(token));
}

Response IdentityServer::logout(const RecordedRequest& request) {
    auto body = bodyObject(request);
    const QString token = body ? stringOf(*body, "session_token") : QString();
    if (!m_sessions.contains(token))
        return Response::json(403, json{{"error", {{"code", 403}, {"message", "The request was denied."}}}});
    killSession(token);
    Response done;
    done.status = 204;
    return done;
}

QString IdentityServer::makeJwt(const QString& subject) const {
    json header{{"alg", "none"}, {"typ", "JWT"}};
    json claims{{"sub_id", str(subject)}};
    if (orgId) claims["org_id"] = str(orgId->toString(QUuid::WithoutBraces));
    if (workspaceId) claims["workspace_id"] = str(workspaceId->toString(QUuid::WithoutBraces));
    claims["n"] = m_mintCount;
    return QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(header.dump())) + '.' +
                               base64UrlEncode(QByteArray::fromStdString(claims.dump())) + ".sig");
}

Response IdentityServer::mint(const RecordedRequest& request) {
    const QString token = QString::fromUtf8(request.header("X-Session-Token").value_or(QByteArray()));
    if (!isSessionActive(token)) return Response::json(401, json{{"error", "UNAUTHORIZED"}});
    const Identity& identity = m_identities[m_sessions[token].identityId];
    if (mintRequiresVerifiedEmail && !identity.verified)
        return Response::json(403, json{{"error", "EMAIL_NOT_VERIFIED"}});
    ++m_mintCount;
    return Response::json(200, json{{"token", str(makeJwt(identity.id))},
                                    {"expires_at", str(formatIso8601Millis(m_clock.now().addSecs(tokenLifetime.count())))}});
}

namespace {

std::optional<QString> cookie(const RecordedRequest& request, const QString& name) {
    for (const QByteArray& header : request.headerValues("Cookie")) {
        for (const QByteArray& part : header.split(';')) {
            const QByteArray trimmed = part.trimmed();
            const qsizetype eq = trimmed.indexOf('=');
            if (eq > 0 && QString::fromUtf8(trimmed.left(eq)) == name) return QString::fromUtf8(trimmed.mid(eq + 1));
        }
    }
    return std::nullopt;
}

json csrfNodes(const QString& csrf) {
    return json::array({{{"type", "input"}, {"attributes", {{"name", "csrf_token"}, {"type", "hidden"}, {"value", str(csrf)}}}}});
}

} // namespace

std::optional<QString> IdentityServer::lastRecoveryCode(const QString& email) const {
    auto it = m_recoveryCodes.find(email.toLower());
    if (it == m_recoveryCodes.end()) return std::nullopt;
    return *it;
}

Response IdentityServer::recoveryStart() {
    const QString flowId = newId();
    const QString csrf = randomToken("csrf_");
    m_recoveryFlows.insert(flowId, RecoveryFlow{csrf, QString(), QString()});
    return std::move(Response::json(200, json{{"id", str(flowId)},
                                              {"state", "choose_method"},
                                              {"ui",
                                               {{"action", str(actionUrl(QStringLiteral("/self-service/recovery"), flowId))},
                                                {"method", "POST"},
                                                {"nodes", csrfNodes(csrf)}}}}))
        .withHeader("Set-Cookie", "csrf_token_recovery=" + csrf.toUtf8() + "; Path=/; HttpOnly");
}

Response IdentityServer::recoverySubmit(const RecordedRequest& request) {
    const QString flowId = request.query.queryItemValue(QStringLiteral("flow"));
    auto it = m_recoveryFlows.find(flowId);
    auto body = bodyObject(request);
    if (it == m_recoveryFlows.end() || !body)
        return Response::json(410, json{{"error", {{"code", 410}, {"message", "flow expired"}}}});
    if (cookie(request, QStringLiteral("csrf_token_recovery")) != it->csrf || stringOf(*body, "csrf_token") != it->csrf)
        return Response::json(403, json{{"error", {{"id", "security_csrf_violation"}, {"code", 403},
                                                    {"reason", "The request was rejected to protect you from Cross-Site-Request-Forgery."}}}});
    const QString action = actionUrl(QStringLiteral("/self-service/recovery"), flowId);
    if (body->contains("email")) {
        it->email = stringOf(*body, "email");
        it->code = QStringLiteral("%1").arg(++m_codeCounter, 6, 10, QLatin1Char('0'));
        m_recoveryCodes.insert(it->email.toLower(), it->code);
        return Response::json(200, json{{"id", str(flowId)},
                                        {"state", "sent_email"},
                                        {"ui", {{"action", str(action)}, {"method", "POST"}, {"nodes", csrfNodes(it->csrf)}}}});
    }
    auto identity = identityByEmail(it->email);
    if (!identity || it->code.isEmpty() || stringOf(*body, "code") != it->code) {
        return Response::json(
            200, json{{"id", str(flowId)},
                      {"state", "sent_email"},
                      {"ui",
                       {{"action", str(action)},
                        {"nodes", csrfNodes(it->csrf)},
                        {"messages", json::array({{{"id", 4060006},
                                                   {"type", "error"},
                                                   {"text", "The recovery code is invalid or has already been used. Please try again."}}})}}}});
    }
    it->code.clear();
    const QString session = randomToken("browser_");
    m_browserSessions.insert(session, identity->id);
    QUrl settings = m_service.url(QStringLiteral("/self-service/settings"));
    settings.setQuery(QStringLiteral("flow=") + newId());
    return std::move(Response::json(422, json{{"error", {{"id", "browser_location_change_required"}, {"code", 422}}},
                                              {"redirect_browser_to", str(settings.toString())}}))
        .withHeader("Set-Cookie", "ory_kratos_session=" + session.toUtf8() + "; Path=/; HttpOnly");
}

std::optional<QString> IdentityServer::privilegedIdentity(const RecordedRequest& request) const {
    auto session = cookie(request, QStringLiteral("ory_kratos_session"));
    if (!session || !m_browserSessions.contains(*session)) return std::nullopt;
    return m_browserSessions.value(*session);
}

Response IdentityServer::settingsStart(const RecordedRequest& request) {
    if (!privilegedIdentity(request))
        return Response::json(401, json{{"error", {{"code", 401}, {"message", "No valid session cookie found."}}}});
    const QString flowId = newId();
    return Response::json(200, json{{"id", str(flowId)},
                                    {"ui",
                                     {{"action", str(actionUrl(QStringLiteral("/self-service/settings"), flowId))},
                                      {"method", "POST"},
                                      {"nodes", csrfNodes(QStringLiteral("csrf-settings"))}}}});
}

Response IdentityServer::settingsSubmit(const RecordedRequest& request) {
    auto identityId = privilegedIdentity(request);
    auto body = bodyObject(request);
    if (!identityId || !body)
        return Response::json(401, json{{"error", {{"code", 401}, {"message", "No valid session cookie found."}}}});
    const QString password = stringOf(*body, "password");
    if (password.contains(QLatin1String("password"), Qt::CaseInsensitive)) {
        return Response::json(
            400, json{{"ui",
                       {{"nodes", json::array({{{"attributes", {{"name", "password"}}},
                                                {"messages", json::array({{{"id", 4000034},
                                                                           {"type", "error"},
                                                                           {"text", "The password has been found in data breaches and must no longer be used."}}})}}})}}}});
    }
    m_identities[*identityId].password = password;
    return Response::json(200, json{{"state", "success"}});
}

} // namespace vesk::devservice
