// Google sign-in, through the browser or with a native ID token, and the
// account linking it can turn into.
#include "VeskKit/Auth/KratosAuthService.h"

#include "VeskKit/Core/Log.h"

#include <QStringDecoder>
#include <QUrlQuery>

namespace vesk {

VESK_LOGGING_CATEGORY(lcKratosGoogle, "KratosAuth")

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

const nlohmann::json* arrayAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::optional<QUrl> absoluteUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

struct ParsedLoginFlow {
    QString id;
    QUrl action;
};

std::optional<ParsedLoginFlow> parseLoginFlow(const nlohmann::json& object) {
    auto id = stringAt(object, "id");
    const auto* ui = objectAt(object, "ui");
    auto action = ui ? stringAt(*ui, "action") : std::nullopt;
    auto url = action ? absoluteUrl(*action) : std::nullopt;
    if (!id || !url) return std::nullopt;
    return ParsedLoginFlow{*id, *url};
}

} // namespace

// MARK: Linking

void KratosAuthService::setPendingLinkingFlow(std::optional<LinkingFlow> flow) {
    if (m_pendingLinkingFlow == flow) return;
    m_pendingLinkingFlow = std::move(flow);
    emit pendingLinkingFlowChanged();
}

bool KratosAuthService::isAccountLinking(const nlohmann::json& object) {
    const auto* ui = objectAt(object, "ui");
    if (!ui) return false;
    auto hasLinkingMessage = [](const nlohmann::json* messages) {
        if (!messages) return false;
        for (const auto& m : *messages) {
            if (!m.is_object()) continue;
            auto id = m.find("id");
            if (id != m.end() && id->is_number() && id->get<double>() == 1010016) return true;
        }
        return false;
    };
    if (hasLinkingMessage(arrayAt(*ui, "messages"))) return true;
    if (const auto* nodes = arrayAt(*ui, "nodes")) {
        for (const auto& node : *nodes) {
            if (node.is_object() && hasLinkingMessage(arrayAt(node, "messages"))) return true;
        }
    }
    return false;
}

std::optional<KratosAuthService::LinkingRead> KratosAuthService::parseLinkingFlow(const nlohmann::json& object,
                                                                                  const QString& flowId) {
    const auto* ui = objectAt(object, "ui");
    auto action = ui ? stringAt(*ui, "action") : std::nullopt;
    auto url = action ? absoluteUrl(*action) : std::nullopt;
    if (!url) return std::nullopt;
    LinkingRead read;
    read.flow.flowId = flowId;
    read.flow.actionURL = *url;
    read.flowType = stringAt(object, "type").value_or(QStringLiteral("unknown"));
    read.flow.csrfToken = KratosAnswers::extractCSRFToken(*ui);
    std::optional<QString> email;
    if (const auto* nodes = arrayAt(*ui, "nodes")) {
        for (const auto& node : *nodes) {
            const auto* attributes = objectAt(node, "attributes");
            auto name = attributes ? stringAt(*attributes, "name") : std::nullopt;
            if (!name) continue;
            const auto type = stringAt(*attributes, "type");
            const auto value = stringAt(*attributes, "value");
            read.nodeSummary << QStringLiteral("%1[%2]").arg(*name, type.value_or(QStringLiteral("?")));
            if (!email && (*name == QLatin1String("identifier") || *name == QLatin1String("traits.email")) && value &&
                !value->isEmpty())
                email = value;
            if (type == QStringLiteral("hidden") && *name != QLatin1String("method") &&
                *name != QLatin1String("csrf_token") && value)
                read.flow.hiddenFields[*name] = *value;
        }
    }
    if (!email) email = KratosAnswers::extractEmailFromMessages(*ui);
    read.flow.email = email.value_or(QString());
    return read;
}

QCoro::Task<KratosAuthService::LinkingFlow> KratosAuthService::fetchLinkingFlow(QString flowId) {
    QUrl base = kratosURL(QStringLiteral("self-service/login/flows"));
    base.setQuery(QString());
    const QUrl url = appendingQueryItems(base, {{QStringLiteral("id"), flowId}});
    HTTPRequest request = jsonRequest(url, "GET");
    const HTTPResult result = co_await m_http->perform(std::move(request));
    if (result.response.statusCode == 200) {
        if (auto object = KratosAnswers::jsonObject(result.data)) {
            if (auto read = parseLinkingFlow(*object, flowId)) {
                qCInfo(lcKratosGoogle).noquote() << QStringLiteral("linking flow id=%1 type=%2 emailFound=%3 nodes=[%4]")
                                                        .arg(flowId, read->flowType)
                                                        .arg(!read->flow.email.isEmpty())
                                                        .arg(read->nodeSummary.join(QLatin1Char(',')));
                co_return read->flow;
            }
        }
    }
    throw KratosAuthError::flowInitFailed(
        QStringLiteral("could not fetch linking flow (HTTP %1)").arg(result.response.statusCode));
}

QCoro::Task<void> KratosAuthService::completeLinking(QString password, std::optional<QString> email) {
    if (!m_pendingLinkingFlow) throw KratosAuthError::flowInitFailed(QStringLiteral("No pending linking flow"));
    const LinkingFlow flow = *m_pendingLinkingFlow;
    QString identifier = flow.email;
    if (email && !email->trimmed().isEmpty()) identifier = email->trimmed();
    nlohmann::json body{{"method", "password"}, {"identifier", identifier.toStdString()}, {"password", password.toStdString()}};
    if (flow.csrfToken) body["csrf_token"] = flow.csrfToken->toStdString();
    for (const auto& [name, value] : flow.hiddenFields) body[name.toStdString()] = value.toStdString();
    const HTTPResult result = co_await postJSON(flow.actionURL, std::move(body));
    if (result.response.statusCode == 200) {
        if (auto parsed = parseSession(result.data)) {
            setPendingLinkingFlow(std::nullopt);
            co_await completeLogin(std::move(*parsed));
            co_return;
        }
    }
    qCCritical(lcKratosGoogle).noquote() << QStringLiteral("account linking submit failed: status=%1 emailSent=%2 body=")
                                                .arg(result.response.statusCode)
                                                .arg(!flow.email.isEmpty())
                                         << log::Private(QString::fromUtf8(result.data));
    if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAnswers::parseKratosError(result.data, result.response.statusCode, QStringLiteral("Account linking failed"));
}

// MARK: Native Google

QCoro::Task<void> KratosAuthService::runNativeGoogleFlow(std::shared_ptr<GoogleIDTokenProviding> provider) {
    HTTPRequest flowRequest = jsonRequest(kratosURL(QStringLiteral("self-service/login/api")), "GET");
    const HTTPResult flowAnswer = co_await m_http->perform(std::move(flowRequest));
    auto flowObject = KratosAnswers::jsonObject(flowAnswer.data);
    auto flow = flowObject ? parseLoginFlow(*flowObject) : std::nullopt;
    if (!flow)
        throw flowInitError(flowAnswer.data, flowAnswer.response, QStringLiteral("could not parse native Google login flow"));

    const QString nonce = GoogleIDTokenProviding::randomURLSafe(32);
    QString idToken;
    try {
        idToken = co_await provider->idToken(nonce);
    } catch (const WebAuthError& error) {
        if (error.kind() == WebAuthError::Kind::cancelled) throw KratosAuthError::oauthCancelled(QStringLiteral("google"));
        throw KratosAuthError::oauthFailed(QStringLiteral("native google: ") + error.message());
    } catch (const std::exception& error) {
        throw KratosAuthError::oauthFailed(QStringLiteral("native google: ") + QString::fromUtf8(error.what()));
    }

    nlohmann::json body{{"method", "oidc"},
                        {"provider", "google"},
                        {"id_token", idToken.toStdString()},
                        {"id_token_nonce", nonce.toStdString()}};
    const HTTPResult result = co_await postJSON(flow->action, std::move(body));
    if (result.response.statusCode == 200) {
        if (auto parsed = parseSession(result.data)) {
            co_await completeLogin(std::move(*parsed));
            co_return;
        }
    }
    if (auto object = KratosAnswers::jsonObject(result.data); object && isAccountLinking(*object)) {
        const QString linkingId = stringAt(*object, "id").value_or(flow->id);
        auto read = parseLinkingFlow(*object, linkingId);
        setPendingLinkingFlow(read ? std::optional<LinkingFlow>(read->flow) : std::nullopt);
        qCCritical(lcKratosGoogle).noquote()
            << QStringLiteral("native Google sign-in needs account linking (flow %1)").arg(flow->id);
        throw KratosAuthError::accountLinkingRequired(read ? read->flow.email : QString());
    }
    const int status = result.response.statusCode;
    KratosAuthError error = [&] {
        if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) return KratosAuthError::edgeBlocked(*block);
        return KratosAnswers::parseKratosError(result.data, status, QStringLiteral("Google sign-in failed"));
    }();
    const QString prefix = QStringLiteral("kratos rejected id_token (HTTP %1)").arg(status);
    using K = KratosAuthError::Kind;
    switch (error.kind()) {
    case K::invalidCredentials:
    case K::loginFailed:
    case K::settingsConflict:
    case K::passwordRejected: throw KratosAuthError::oauthFailed(prefix + QStringLiteral(": ") + error.message());
    case K::emailVerificationRequired:
    case K::edgeBlocked: throw error;
    default: throw KratosAuthError::oauthFailed(prefix + QStringLiteral(": ") + error.supportDetail());
    }
}

// MARK: Browser Google

QCoro::Task<void> KratosAuthService::signInWithGoogle(QString scheme) {
    if (m_nativeGoogle) {
        co_await runNativeGoogleFlow(m_nativeGoogle);
        co_return;
    }
    const QString direct = scheme + QStringLiteral("://callback");
    const QString returnTo = co_await resolvedReturnTo(direct);
    bool retryDirect = false;
    try {
        co_await runGoogleFlow(scheme, returnTo);
        co_return;
    } catch (const KratosAuthError& error) {
        if (error.kind() != KratosAuthError::Kind::flowInitFailed || returnTo == direct) throw;
        retryDirect = true;
    }
    if (retryDirect) {
        qCCritical(lcKratosGoogle) << "kratos rejected the landing-page return_to \u2014 retrying via the direct vesk:// hop";
        co_await runGoogleFlow(scheme, direct);
    }
}

void KratosAuthService::cancelPendingGoogleSignIn() {
    if (m_webAuth) m_webAuth->cancel();
    if (m_nativeGoogle) m_nativeGoogle->cancel();
    if (m_isolatedWebAuth) m_isolatedWebAuth->cancel();
}

QCoro::Task<QString> KratosAuthService::resolvedReturnTo(QString directCallback) {
    if (!m_authLandingURL) co_return directCallback;
    if (co_await landingPageIsLive(*m_authLandingURL)) co_return m_authLandingURL->toString(QUrl::FullyEncoded);
    qCCritical(lcKratosGoogle) << "auth landing page unreachable \u2014 using the direct vesk:// hop";
    co_return directCallback;
}

QCoro::Task<bool> KratosAuthService::landingPageIsLive(QUrl url) {
    HTTPRequest request;
    request.url = std::move(url);
    request.timeout = std::chrono::seconds(3);
    try {
        const HTTPResult result = co_await m_http->perform(std::move(request));
        if (result.response.statusCode != 200) co_return false;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(result.data);
        co_return !decoder.hasError() && text.contains(QLatin1String("vesk://callback"));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> KratosAuthService::runGoogleFlow(QString scheme, QString returnTo) {
    if (!m_isolatedWebAuth) {
        co_await runGoogleAttempt(scheme, returnTo, m_webAuth, false);
        co_return;
    }
    bool reused = false;
    try {
        co_await runGoogleAttempt(scheme, returnTo, m_webAuth, true);
        co_return;
    } catch (const ReusedBrowserSession&) {
        reused = true;
    }
    if (reused) {
        // The same performer would reopen the same browser and accept
        // whatever session it holds: no private sheet, no retry.
        if (m_isolatedWebAuth == m_webAuth) {
            qCCritical(lcKratosGoogle)
                << "google sign-in reused an existing browser Kratos session \u2014 no private sheet to retry in";
            throw ReusedBrowserSession();
        }
        qCCritical(lcKratosGoogle)
            << "google sign-in reused an existing browser Kratos session \u2014 retrying in a private sheet";
        co_await runGoogleAttempt(scheme, returnTo, m_isolatedWebAuth, false);
    }
}

std::optional<QUrl> KratosAuthService::googleStartURL(const std::optional<QUrl>& start, const QUrl& flowURL) {
    if (!start || !start->isValid()) return std::nullopt;
    const QByteArray encoded = QUrl::toPercentEncoding(flowURL.toString(QUrl::FullyEncoded));
    QUrl url = *start;
    url.setQuery(QStringLiteral("to=") + QString::fromLatin1(encoded), QUrl::TolerantMode);
    return url;
}

QCoro::Task<void> KratosAuthService::runGoogleAttempt(QString scheme, QString returnTo,
                                                      std::shared_ptr<WebAuthPerforming> webAuth,
                                                      bool requireFreshSession) {
    const QUrl flowBase = kratosURL(QStringLiteral("self-service/login/api"));
    const QUrl flowURL = appendingQueryItems(
        flowBase, {{QStringLiteral("return_to"), returnTo},
                   {QStringLiteral("return_session_token_exchange_code"), QStringLiteral("true")}});
    if (!flowBase.isValid() || !flowURL.isValid())
        throw KratosAuthError::flowInitFailed(QStringLiteral("malformed URL"));
    HTTPRequest flowRequest = jsonRequest(flowURL, "GET");
    const HTTPResult flowAnswer = co_await m_http->perform(std::move(flowRequest));
    auto object = KratosAnswers::jsonObject(flowAnswer.data);
    auto flow = object ? parseLoginFlow(*object) : std::nullopt;
    if (!flow) throw flowInitError(flowAnswer.data, flowAnswer.response, QStringLiteral("could not parse OIDC login flow"));
    auto exchangeCode = stringAt(*object, "session_token_exchange_code");
    if (!exchangeCode) throw KratosAuthError::flowInitFailed(QStringLiteral("no session_token_exchange_code"));
    std::optional<QDateTime> authenticatedAfter;
    if (requireFreshSession) {
        auto issued = stringAt(*object, "issued_at");
        authenticatedAfter = issued ? KratosAnswers::parseTimestamp(*issued) : std::nullopt;
        // Without a readable issue time every exchanged session counts as reused.
        if (!authenticatedAfter) authenticatedAfter = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    }

    nlohmann::json body{{"method", "oidc"}, {"provider", "google"}};
    const HTTPResult submitted = co_await postJSON(flow->action, std::move(body));
    const int status = submitted.response.statusCode;
    if (status == 422) {
        auto answer = KratosAnswers::jsonObject(submitted.data);
        auto redirect = answer ? stringAt(*answer, "redirect_browser_to") : std::nullopt;
        QUrl target = redirect ? QUrl(*redirect, QUrl::StrictMode) : QUrl();
        if (redirect && target.isValid()) {
            QUrlQuery redirectQuery(target);
            redirectQuery.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
            target.setQuery(redirectQuery);
            if (!target.isValid() || target.isRelative())
                throw KratosAuthError::oauthFailed(QStringLiteral("bad OIDC redirect URL"));
            QUrl open = target;
            if (requireFreshSession) open = googleStartURL(m_googleStartURL, target).value_or(target);
            const QUrl callback = co_await webAuth->authenticate(open, scheme);
            co_await handleOIDCCallback(callback, *exchangeCode, flow->id, authenticatedAfter);
            co_return;
        }
    }
    if (status == 200) {
        if (auto parsed = parseSession(submitted.data)) {
            co_await completeLogin(std::move(*parsed));
            co_return;
        }
    }
    if (auto block = KratosAnswers::edgeBlock(submitted.data, submitted.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAuthError::oauthFailed(QStringLiteral("unexpected response: HTTP %1").arg(status));
}

QCoro::Task<void> KratosAuthService::handleOIDCCallback(QUrl callbackURL, QString initCode, QString flowId,
                                                        std::optional<QDateTime> authenticatedAfter) {
    const QUrlQuery query(callbackURL);
    std::optional<QString> code;
    std::optional<QString> linkingId;
    // The first "code" item decides; one written without "=" has no value at
    // all and means linking, an empty value still goes to the exchange.
    for (const QString& part : callbackURL.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding(part.left(eq < 0 ? part.size() : eq).toUtf8());
        if (name != QLatin1String("code")) continue;
        if (eq >= 0) {
            QString value = part.mid(eq + 1);
            code = QUrl::fromPercentEncoding(value.toUtf8());
        }
        break;
    }
    if (code) {
        co_await exchangeSessionToken(initCode, *code, authenticatedAfter);
        co_return;
    }
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("flow")) {
            if (!value.isEmpty()) linkingId = value;
            break;
        }
    }
    const QString linkingFlowId = linkingId.value_or(flowId);
    qCCritical(lcKratosGoogle).noquote()
        << QStringLiteral("OIDC callback without exchange code \u2014 account linking (api flow %1, linking flow %2)")
               .arg(flowId, linkingFlowId);
    std::optional<LinkingFlow> fetched;
    try {
        fetched = co_await fetchLinkingFlow(linkingFlowId);
    } catch (...) {
    }
    if (!fetched) throw KratosAuthError::accountLinkingRequired(QString());
    setPendingLinkingFlow(fetched);
    throw KratosAuthError::accountLinkingRequired(fetched->email);
}

QCoro::Task<void> KratosAuthService::exchangeSessionToken(QString initCode, QString returnToCode,
                                                          std::optional<QDateTime> authenticatedAfter) {
    QUrl base = kratosURL(QStringLiteral("sessions/token-exchange"));
    base.setQuery(QString());
    const QUrl url = appendingQueryItems(
        base, {{QStringLiteral("init_code"), initCode}, {QStringLiteral("return_to_code"), returnToCode}});
    if (!base.isValid() || !url.isValid()) throw KratosAuthError::flowInitFailed(QStringLiteral("malformed URL"));
    HTTPRequest request = jsonRequest(url, "GET");
    const HTTPResult result = co_await m_http->perform(std::move(request));
    if (result.response.statusCode == 200) {
        if (auto parsed = parseSession(result.data)) {
            if (authenticatedAfter &&
                (!parsed->authenticatedAt || *parsed->authenticatedAt < authenticatedAfter->addSecs(-5)))
                throw ReusedBrowserSession();
            co_await completeLogin(std::move(*parsed));
            co_return;
        }
    }
    if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAuthError::oauthFailed(QStringLiteral("token-exchange failed (HTTP %1)").arg(result.response.statusCode));
}

} // namespace vesk
