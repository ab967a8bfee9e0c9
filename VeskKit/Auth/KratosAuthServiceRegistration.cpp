// Registration and e-mail verification by code.
#include "VeskKit/Auth/KratosAuthService.h"

#include "VeskKit/Core/Log.h"

#include <QUrlQuery>

namespace vesk {

namespace {

std::optional<QString> stringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QUrl> actionOf(const nlohmann::json& object) {
    auto ui = object.find("ui");
    if (ui == object.end() || !ui->is_object()) return std::nullopt;
    auto action = stringAt(*ui, "action");
    if (!action) return std::nullopt;
    QUrl url(*action, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

} // namespace

void KratosAuthService::setPendingVerificationFlow(std::optional<VerificationFlow> flow) {
    if (m_pendingVerificationFlow == flow) return;
    m_pendingVerificationFlow = std::move(flow);
    emit pendingVerificationFlowChanged();
}

QUrl KratosAuthService::verificationSubmitURL(const QString& flowId) const {
    QUrl url = kratosURL(QStringLiteral("self-service/verification"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("flow"), flowId);
    url.setQuery(query);
    return url;
}

QCoro::Task<void> KratosAuthService::signUp(QString email, QString password, std::optional<QString> name) {
    const QUrl action = co_await fetchFlowAction(QStringLiteral("registration"));
    nlohmann::json traits{{"email", email.toStdString()}};
    if (name) traits["name"] = name->toStdString();
    nlohmann::json body{{"method", "password"}, {"password", password.toStdString()}, {"traits", traits}};
    const HTTPResult result = co_await postJSON(action, std::move(body));
    std::optional<ParsedSession> parsed;
    if (result.response.statusCode == 200) parsed = parseSession(result.data);
    if (!parsed) {
        if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
        throw KratosAnswers::parseKratosError(result.data, result.response.statusCode, QStringLiteral("Registration failed"));
    }

    std::optional<QString> flowId;
    QString address = email;
    if (auto object = KratosAnswers::jsonObject(result.data)) {
        auto list = object->find("continue_with");
        if (list != object->end() && list->is_array()) {
            for (const auto& item : *list) {
                if (stringAt(item, "action") != QStringLiteral("show_verification_ui")) continue;
                auto flow = item.find("flow");
                if (flow != item.end() && flow->is_object()) {
                    flowId = stringAt(*flow, "id");
                    if (auto verifiable = stringAt(*flow, "verifiable_address")) address = *verifiable;
                }
                break;
            }
        }
    }
    if (flowId) {
        std::optional<VerificationFlow> flow;
        try {
            flow = co_await fetchVerificationFlowIfAlreadySent(*flowId, address);
        } catch (...) {
        }
        if (!flow) {
            try {
                flow = co_await startVerification(address);
            } catch (...) {
            }
        }
        setPendingVerificationFlow(flow);
    }
    co_await completeLogin(std::move(*parsed));
}

QCoro::Task<KratosAuthService::VerificationFlow> KratosAuthService::startVerification(QString email) {
    HTTPRequest flowRequest = jsonRequest(kratosURL(QStringLiteral("self-service/verification/api")), "GET");
    const HTTPResult flowAnswer = co_await m_http->perform(std::move(flowRequest));
    auto object = KratosAnswers::jsonObject(flowAnswer.data);
    std::optional<QString> id = object ? stringAt(*object, "id") : std::nullopt;
    std::optional<QUrl> action = object ? actionOf(*object) : std::nullopt;
    std::optional<QDateTime> expiresAt;
    if (auto at = object ? stringAt(*object, "expires_at") : std::nullopt) expiresAt = KratosAnswers::parseTimestamp(*at);
    if (!id || !action || !expiresAt) throw KratosAuthError::flowInitFailed(QStringLiteral("could not parse verification flow"));
    nlohmann::json request{{"method", "code"}, {"email", email.toStdString()}};
    const HTTPResult sent = co_await postJSON(*action, std::move(request));
    if (sent.response.statusCode != 200)
        throw KratosAuthError::flowInitFailed(QStringLiteral("verification email send failed"));
    co_return VerificationFlow{*id, *action, email, *expiresAt};
}

QCoro::Task<std::optional<KratosAuthService::VerificationFlow>>
KratosAuthService::fetchVerificationFlowIfAlreadySent(QString flowId, QString email) {
    QUrl url = kratosURL(QStringLiteral("self-service/verification/flows"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), flowId);
    url.setQuery(query);
    HTTPRequest request = jsonRequest(url, "GET");
    const HTTPResult answer = co_await m_http->perform(std::move(request));
    auto object = KratosAnswers::jsonObject(answer.data);
    if (!object) co_return std::optional<VerificationFlow>();
    auto state = stringAt(*object, "state");
    std::optional<QDateTime> expiresAt;
    if (auto at = stringAt(*object, "expires_at")) expiresAt = KratosAnswers::parseTimestamp(*at);
    auto action = actionOf(*object);
    if (!state || !expiresAt || !action || *state == QLatin1String("choose_method") || !(*expiresAt > m_clock.now()))
        co_return std::optional<VerificationFlow>();
    co_return VerificationFlow{flowId, *action, email, *expiresAt};
}

QCoro::Task<KratosAuthService::VerificationFlow> KratosAuthService::resolveVerificationFlow(QString email,
                                                                                         std::optional<QString> reusing) {
    if (reusing) {
        std::optional<VerificationFlow> found;
        try {
            found = co_await fetchVerificationFlowIfAlreadySent(*reusing, email);
        } catch (...) {
        }
        if (found) co_return *found;
    }
    co_return co_await startVerification(email);
}

QCoro::Task<bool> KratosAuthService::submitVerificationCode(VerificationFlow flow, QString code) {
    nlohmann::json request{{"method", "code"}, {"code", code.toStdString()}};
    const HTTPResult result = co_await postJSON(flow.actionURL, std::move(request));
    auto object = KratosAnswers::jsonObject(result.data);
    if (!object) throw KratosAuthError::flowInitFailed(QStringLiteral("invalid verification response"));
    if (stringAt(*object, "state") == QStringLiteral("passed_challenge")) co_return true;
    const int status = result.response.statusCode;
    if (status == 400 || status == 410) {
        QStringList texts;
        auto ui = object->find("ui");
        if (ui != object->end() && ui->is_object()) {
            auto messages = ui->find("messages");
            if (messages != ui->end() && messages->is_array()) {
                for (const auto& m : *messages) {
                    if (stringAt(m, "type") != QStringLiteral("error")) continue;
                    if (auto text = stringAt(m, "text")) texts << *text;
                }
            }
        }
        const QString joined = texts.join(QStringLiteral(". "));
        throw KratosAuthError::loginFailed(joined.isEmpty() ? QStringLiteral("Invalid or expired verification code")
                                                            : joined);
    }
    co_return false;
}

} // namespace vesk
