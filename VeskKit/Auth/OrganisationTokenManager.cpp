#include "VeskKit/Auth/OrganisationTokenManager.h"

#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Telemetry/W3CTraceContext.h"

#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <vector>

namespace vesk {

VESK_LOGGING_CATEGORY(lcTokenManager, "TokenManagerLite")

struct TokenManagerLite::MintState {
    bool done = false;
    std::optional<AuthToken> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace {

struct MintAwaiter {
    bool& done;
    std::vector<std::coroutine_handle<>>& waiters;
    bool await_ready() const noexcept { return done; }
    void await_suspend(std::coroutine_handle<> h) { waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// RFC 3339 internet date-time only: Qt's own ISO reader also takes a bare
// date or a missing zone, which the service never means.
std::optional<QDateTime> parseInternetDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

} // namespace

const QUrl& TokenManagerLite::defaultOrgServiceURL() {
    static const QUrl url(QStringLiteral("https://org.vesk.app"));
    return url;
}

TokenManagerLite::TokenManagerLite(QUrl orgServiceURL, KeychainStore& keychain, std::shared_ptr<HTTPPerforming> http,
                                   AppEventBus& eventBus, const Clock& now)
    : m_orgServiceURL(std::move(orgServiceURL)), m_keychain(keychain), m_http(std::move(http)), m_bus(eventBus),
      m_now(now) {}

QCoro::Task<std::optional<AuthToken>> TokenManagerLite::token() {
    if (m_cached && m_now.now().secsTo(m_cached->expiresAt) >= minValiditySeconds) {
        // A copy: QCoro's return_value moves from a non-const lvalue.
        std::optional<AuthToken> served = m_cached;
        co_return served;
    }

    auto state = m_inFlightMint;
    if (!state) {
        // Checked and stored in one step, before anything suspends, so a
        // caller arriving meanwhile joins this mint.
        state = m_inFlightMint = std::make_shared<MintState>();
        [[maybe_unused]] auto started = runMint(shared_from_this(), state);
    }
    // A named awaiter: g++ 12 may destroy a temporary one twice.
    MintAwaiter outcome{state->done, state->waiters};
    co_await outcome;
    if (state->error) std::rethrow_exception(state->error);
    std::optional<AuthToken> shared = state->value;
    co_return shared;
}

QCoro::Task<void> TokenManagerLite::runMint(std::shared_ptr<TokenManagerLite> self, std::shared_ptr<MintState> state) {
    auto finish = [&] {
        // Cleared before any waiter resumes, so a waiter calling token()
        // again starts a fresh mint rather than joining a finished one.
        if (self->m_inFlightMint == state) self->m_inFlightMint.reset();
        state->done = true;
        auto waiters = std::move(state->waiters);
        for (auto h : waiters) h.resume();
    };
    std::optional<QString> session = self->m_keychain.string(KeychainStore::Key::kratosSessionToken);
    if (!session) {
        finish();
        co_return;
    }
    try {
        AuthToken minted = co_await self->mint(*session);
        self->m_cached = minted;
        self->m_keychain.set(minted.jwt, KeychainStore::Key::orgServiceJWT);
        state->value = minted;
    } catch (...) {
        state->error = std::current_exception();
    }
    finish();
}

QCoro::Task<AuthToken> TokenManagerLite::mint(QString sessionToken) {
    HTTPRequest request;
    request.url = OrgServiceConfig{QUrl(), m_orgServiceURL}.jwtMintURL();
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.setHeader("X-Session-Token", sessionToken.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = QByteArray("{}");

    const QUuid traceID = QUuid::createUuid();
    const QString traceText = traceID.toString(QUuid::WithoutBraces).toLower();
    if (auto header = W3CTraceContext::traceparent(traceID, W3CTraceContext::randomSpanIDHex())) {
        request.setHeader(W3CTraceContext::headerField.toUtf8(), header->toUtf8());
    }

    HTTPResult result;
    try {
        result = co_await m_http->perform(std::move(request));
    } catch (...) {
        auto error = std::current_exception();
        recordFailure(traceText, error, RESTRequestTelemetry::statusCode(error));
        throw;
    }

    const int status = result.response.statusCode;
    if (status != 200) {
        qCCritical(lcTokenManager, "mint: org-service responded HTTP %ld", static_cast<long>(status));
        TokenAuthError error = status == 401 ? TokenAuthError::sessionExpired() : TokenAuthError::mintFailed(status);
        recordFailure(traceText, std::make_exception_ptr(error), status);
        throw error;
    }

    const auto body = decodeJsonOrDiscarded(result.data);
    if (body.is_discarded() || !body.is_object() || !body.contains("token") || !body["token"].is_string()) {
        TokenAuthError error = TokenAuthError::badResponse();
        recordFailure(traceText, std::make_exception_ptr(error), status);
        throw error;
    }
    std::optional<QDateTime> expiry;
    if (auto it = body.find("expires_at"); it != body.end() && it->is_string()) {
        expiry = parseInternetDate(QString::fromStdString(it->get<std::string>()));
    }
    co_return AuthToken{QString::fromStdString(body["token"].get<std::string>()),
                        expiry.value_or(m_now.now().addSecs(fallbackTTLSeconds))};
}

void TokenManagerLite::recordFailure(const QString& traceID, const std::exception_ptr& error,
                                     std::optional<int> status) {
    const QStringList fields{
        QStringLiteral("trace_id=") + traceID,
        QStringLiteral("operation=org_jwt_mint"),
        QStringLiteral("method=POST"),
        QStringLiteral("phase=") + RESTRequestTelemetry::failurePhase(error, QStringLiteral("transport")),
        QStringLiteral("error_kind=") + RESTRequestTelemetry::errorKind(error),
        QStringLiteral("server_error_code=") +
            RESTRequestTelemetry::serverErrorCode(error).value_or(QStringLiteral("none")),
        QStringLiteral("status_code=") + (status ? QString::number(*status) : QStringLiteral("none")),
        QStringLiteral("attempts=1"),
        QStringLiteral("transient_retries=0"),
        QStringLiteral("auth_remint=false"),
    };
    m_bus.publish(AppEvent(AppEvent::Category::network, AppEvent::Severity::error,
                           QStringLiteral("rest.requestFailed"), fields.join(u' ')));
}

TokenProvider TokenManagerLite::provider() {
    return [self = shared_from_this()] { return callToken(self); };
}

namespace {

// The mint's error crosses the hop as a value: the hop itself never throws.
struct TokenOutcome {
    std::optional<AuthToken> token;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<std::optional<AuthToken>> TokenManagerLite::callToken(std::shared_ptr<TokenManagerLite> self) {
    std::function<QCoro::Task<TokenOutcome>()> body = [self]() -> QCoro::Task<TokenOutcome> {
        TokenOutcome outcome;
        try {
            outcome.token = co_await self->token();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    TokenOutcome outcome = co_await runOnMainThread<TokenOutcome>(std::move(body));
    if (outcome.error) std::rethrow_exception(outcome.error);
    std::optional<AuthToken> token = outcome.token;
    co_return token;
}

QCoro::Task<void> TokenManagerLite::invalidate() {
    if (m_cached) qCCritical(lcTokenManager) << "cached org JWT invalidated after server rejection";
    m_cached.reset();
    co_return;
}

} // namespace vesk
