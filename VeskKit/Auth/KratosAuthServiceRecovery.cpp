// Account recovery by e-mailed code and the new password, over one
// cookie-keeping performer per recovery run.
#include "VeskKit/Auth/KratosAuthService.h"

namespace vesk {

namespace {

std::optional<QString> stringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The flow's "ui" object and its action URL.
std::optional<std::pair<nlohmann::json, QUrl>> uiAction(const std::optional<nlohmann::json>& object) {
    if (!object) return std::nullopt;
    auto ui = object->find("ui");
    if (ui == object->end() || !ui->is_object()) return std::nullopt;
    auto action = stringAt(*ui, "action");
    if (!action) return std::nullopt;
    QUrl url(*action, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return std::make_pair(*ui, url);
}

} // namespace

void KratosAuthService::setRecoveryHTTP(std::shared_ptr<HTTPPerforming> performer) {
    if (m_recoveryHTTP == performer) return;
    m_recoveryHTTP = std::move(performer);
    emit recoveryHTTPChanged();
}

QCoro::Task<KratosAuthService::RecoveryFlow> KratosAuthService::startRecovery(QString email) {
    auto performer = m_recoveryHTTPFactory();
    setRecoveryHTTP(performer);
    HTTPRequest start = jsonRequest(kratosURL(QStringLiteral("self-service/recovery/browser")), "GET");
    const HTTPResult flowAnswer = co_await performer->perform(std::move(start));
    auto flow = uiAction(KratosAnswers::jsonObject(flowAnswer.data));
    if (!flow) throw KratosAuthError::flowInitFailed(QStringLiteral("could not parse recovery flow"));
    nlohmann::json body{{"method", "code"}, {"email", email.toStdString()}};
    if (auto csrf = KratosAnswers::extractCSRFToken(flow->first)) body["csrf_token"] = csrf->toStdString();
    const HTTPResult sent = co_await postJSONVia(performer, flow->second, std::move(body));
    auto answer = KratosAnswers::jsonObject(sent.data);
    if (answer && stringAt(*answer, "state") == QStringLiteral("sent_email")) {
        if (auto next = uiAction(answer)) co_return RecoveryFlow{next->second, email, KratosAnswers::extractCSRFToken(next->first)};
    }
    if (auto block = KratosAnswers::edgeBlock(sent.data, sent.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAnswers::parseKratosError(sent.data, sent.response.statusCode, QStringLiteral("Could not send recovery code"));
}

QCoro::Task<void> KratosAuthService::completeRecovery(RecoveryFlow flow, QString code) {
    auto performer = m_recoveryHTTP;
    if (!performer) throw KratosAuthError::flowInitFailed(QStringLiteral("No recovery session"));
    nlohmann::json body{{"method", "code"}, {"code", code.toStdString()}};
    if (flow.csrfToken) body["csrf_token"] = flow.csrfToken->toStdString();
    const HTTPResult result = co_await postJSONVia(performer, flow.actionURL, std::move(body));
    auto answer = KratosAnswers::jsonObject(result.data);
    if (answer && stringAt(*answer, "state") == QStringLiteral("passed_challenge")) co_return;
    if (result.response.statusCode == 422 && answer) {
        if (auto redirect = stringAt(*answer, "redirect_browser_to")) {
            const QUrl target(*redirect);
            if (target.isValid() &&
                target.path().split(QLatin1Char('/'), Qt::SkipEmptyParts).contains(QStringLiteral("settings")))
                co_return;
        }
    }
    if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAnswers::parseKratosError(result.data, result.response.statusCode,
                                          QStringLiteral("Invalid or expired recovery code"));
}

QCoro::Task<void> KratosAuthService::setNewPassword(QString newPassword) {
    auto performer = m_recoveryHTTP;
    if (!performer) throw KratosAuthError::flowInitFailed(QStringLiteral("No recovery session \u2014 verify the code first"));
    HTTPRequest start = jsonRequest(kratosURL(QStringLiteral("self-service/settings/browser")), "GET");
    const HTTPResult flowAnswer = co_await performer->perform(std::move(start));
    auto flow = flowAnswer.response.statusCode == 200 ? uiAction(KratosAnswers::jsonObject(flowAnswer.data)) : std::nullopt;
    if (!flow)
        throw KratosAuthError::flowInitFailed(
            QStringLiteral("could not init settings flow (HTTP %1)").arg(flowAnswer.response.statusCode));
    nlohmann::json body{{"method", "password"}, {"password", newPassword.toStdString()}};
    if (auto csrf = KratosAnswers::extractCSRFToken(flow->first)) body["csrf_token"] = csrf->toStdString();
    const HTTPResult result = co_await postJSONVia(performer, flow->second, std::move(body));
    if (result.response.statusCode == 200) {
        if (m_recoveryHTTP == performer) setRecoveryHTTP(nullptr);
        co_return;
    }
    if (auto block = KratosAnswers::edgeBlock(result.data, result.response)) throw KratosAuthError::edgeBlocked(*block);
    throw KratosAnswers::parseKratosError(result.data, result.response.statusCode, QStringLiteral("Failed to set new password"));
}

} // namespace vesk
