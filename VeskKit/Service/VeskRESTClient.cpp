#include "VeskKit/Service/VeskRESTClient.h"

#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Styles/StylesPath.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"
#include "VeskKit/Telemetry/W3CTraceContext.h"

#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>

namespace vesk {

VESK_LOGGING_CATEGORY(lcREST, "VeskRESTClient")

namespace {

VeskRESTClient::DisplayNameProvider keychainDisplayName() {
    return [] { return KeychainStore::shared().string(KeychainStore::Key::kratosDisplayName); };
}

VeskRESTClient::KeychainTelemetrySnapshotProvider processKeychainTelemetry() {
    return [] {
        auto snapshot = KeychainTelemetry::shared().keychainTelemetrySnapshot();
        return VeskRESTClient::KeychainTelemetrySnapshot{std::move(snapshot.metadata),
                                                         std::move(snapshot.persistedRecordIDs)};
    };
}

VeskRESTClient::KeychainTelemetryAcknowledger processKeychainAcknowledger() {
    return [](const QString& recordID) { KeychainTelemetry::shared().acknowledge(recordID); };
}

QString utf8OrEmpty(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(data);
    return decoder.hasError() ? QString() : text;
}

bool sameUserID(const QUuid& claim, const QString& owner) {
    // UUID text compared without regard to case: a fence or scope built from
    // an upper-case id still fits the lower-cased claim.
    return !owner.isEmpty() && uuidLowerString(claim).compare(owner, Qt::CaseInsensitive) == 0;
}

template <typename E>
bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<RESTError> restError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RESTError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

bool is401(const std::exception_ptr& error) {
    auto rest = restError(error);
    return rest && rest->kind() == RESTError::Kind::httpStatus && rest->status() == 401;
}

bool isIdempotent(const HTTPRequest& request) {
    const QByteArray method = request.method.toUpper();
    if (method != "POST" && method != "PATCH") return true;
    return request.header("Idempotency-Key").has_value();
}

// What one call keeps while it runs, for its events.
struct CallContext {
    std::optional<QString> operation;
    std::optional<QUuid> traceID;
    QByteArray method;
    int attempts = 0;
    int transientRetries = 0;
};

QString requestLine(const CallContext& call, const QString& phase, const QString& errorKind,
                    const QString& serverCode, const QString& status, bool remint) {
    return QStringLiteral("trace_id=%1 operation=%2 method=%3 phase=%4 error_kind=%5 server_error_code=%6 "
                          "status_code=%7 attempts=%8 transient_retries=%9 auth_remint=%10")
        .arg(uuidLowerString(*call.traceID), *call.operation, QString::fromLatin1(call.method.toUpper()), phase,
             errorKind, serverCode, status)
        .arg(std::max(call.attempts, 0))
        .arg(std::max(call.transientRetries, 0))
        .arg(remint ? QStringLiteral("true") : QStringLiteral("false"));
}

void publishRecovered(const VeskRESTClient& self, const CallContext& call, int status, bool remint) {
    if (!call.operation || !call.traceID) return;
    self.eventBus->publish(AppEvent::Category::network, AppEvent::Severity::warning,
                           QStringLiteral("rest.requestRecovered"),
                           requestLine(call, QStringLiteral("completed"), QStringLiteral("none"),
                                       QStringLiteral("none"), QString::number(status), remint));
}

// Publishes the failure (unless expected or unobserved) and rethrows it.
[[noreturn]] void fail(const VeskRESTClient& self, const RESTRequest& request, const CallContext& call,
                       const std::exception_ptr& error, const QString& stage, bool remint,
                       std::optional<int> answerStatus = std::nullopt) {
    if (request.expectedFailure && request.expectedFailure(error)) std::rethrow_exception(error);
    if (call.operation && call.traceID) {
        auto status = RESTRequestTelemetry::statusCode(error);
        if (!status) status = answerStatus;
        self.eventBus->publish(
            AppEvent::Category::network, AppEvent::Severity::error, QStringLiteral("rest.requestFailed"),
            requestLine(call, RESTRequestTelemetry::failurePhase(error, stage), RESTRequestTelemetry::errorKind(error),
                        RESTRequestTelemetry::serverErrorCode(error).value_or(QStringLiteral("none")),
                        status ? QString::number(*status) : QStringLiteral("none"), remint));
    }
    std::rethrow_exception(error);
}

HTTPRequest buildRequest(const VeskRESTClient& self, const RESTRequest& request, const CallContext& call) {
    HTTPRequest http;
    QUrl url = self.endpoint.restURL(request.path);
    if (request.query) {
        QUrlQuery query;
        for (const auto& [name, value] : *request.query) query.addQueryItem(name, value);
        url.setQuery(query);
    }
    http.url = url;
    http.method = request.method;
    http.timeout = request.timeout;
    http.setHeader("X-Client-Platform", self.identity.platform.toUtf8());
    http.setHeader("X-Client-Version", self.identity.version.toUtf8());
    http.setHeader("X-Client-Timezone", self.identity.timeZoneIdentifier.toUtf8());
    if (call.traceID && !request.headers.contains(QStringLiteral("traceparent"))) {
        if (auto traceparent = W3CTraceContext::traceparent(*call.traceID, W3CTraceContext::randomSpanIDHex()))
            http.setHeader("traceparent", traceparent->toLatin1());
    }
    for (const auto& [name, value] : request.headers) http.setHeader(name.toUtf8(), value.toUtf8());
    if (request.body) {
        http.body = *request.body;
        http.setHeader("Content-Type", "application/json");
    }
    return http;
}

// One pass: a single attempt, or one with its transient repeat.
QCoro::Task<VeskRESTClient::Answer> exchange(const VeskRESTClient& self, const RESTRequest& request,
                                             const HTTPRequest& http, CallContext& call, bool secondPass) {
    if (request.retryOnTransient.value_or(true)) {
        const bool retryTimeouts = request.retryOnTransient.has_value() || isIdempotent(http);
        auto task = self.performWithTransientRetry(http, call.attempts, call.transientRetries, request.cancellation,
                                                   retryTimeouts);
        co_return co_await std::move(task);
    }
    call.attempts = secondPass ? call.attempts + 1 : 1;
    auto task = self.performOnce(http, request.cancellation);
    co_return co_await std::move(task);
}

} // namespace


// MARK: Construction

VeskRESTClient::VeskRESTClient(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                               std::optional<TokenInvalidator> tokenInvalidator, std::shared_ptr<HTTPPerforming> http,
                               ClientIdentity identity, AppEventBus& eventBus, DisplayNameProvider displayNameProvider,
                               KeychainTelemetrySnapshotProvider keychainTelemetrySnapshot,
                               KeychainTelemetryAcknowledger acknowledgeKeychainTelemetry)
    : endpoint(std::move(endpoint)),
      tokenProvider(std::move(tokenProvider)),
      tokenInvalidator(std::move(tokenInvalidator)),
      http(std::move(http)),
      identity(std::move(identity)),
      displayNameProvider(displayNameProvider ? std::move(displayNameProvider) : keychainDisplayName()),
      keychainTelemetrySnapshot(keychainTelemetrySnapshot ? std::move(keychainTelemetrySnapshot)
                                                          : processKeychainTelemetry()),
      acknowledgeKeychainTelemetry(acknowledgeKeychainTelemetry ? std::move(acknowledgeKeychainTelemetry)
                                                                : processKeychainAcknowledger()),
      eventBus(&eventBus),
      stylesPath(&StylesPath::shared()) {}

// MARK: Attempts

QCoro::Task<VeskRESTClient::Answer> VeskRESTClient::performOnce(HTTPRequest request, CancellationToken token) const {
    auto task = http->perform(std::move(request), std::move(token));
    HTTPResult result = co_await std::move(task);
    const int status = result.response.statusCode;
    if (status < 200 || status > 299) throw RESTError::httpStatus(status, utf8OrEmpty(result.data));
    co_return Answer{std::move(result.data), status};
}

QCoro::Task<VeskRESTClient::Answer> VeskRESTClient::performWithTransientRetry(HTTPRequest request, int& attempts,
                                                                               int& transientRetries,
                                                                               CancellationToken token,
                                                                               bool retryTimeouts) const {
    attempts += 1;
    std::exception_ptr failure;
    try {
        auto first = performOnce(request, token);
        co_return co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isRetryable(failure)) std::rethrow_exception(failure);
    if (!retryTimeouts && holds<URLError>(failure)) std::rethrow_exception(failure);
    qCInfo(lcREST).noquote() << "retrying after transient failure kind=" + RESTRequestTelemetry::errorKind(failure);
    transientRetries += 1;
    attempts += 1;
    auto second = performOnce(std::move(request), std::move(token));
    co_return co_await std::move(second);
}

bool VeskRESTClient::isRetryable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RESTError& e) {
        return e.kind() == RESTError::Kind::httpStatus && e.status() >= 500;
    } catch (const URLError& e) {
        return e.code() == URLError::Code::timedOut;
    } catch (...) {
        return false;
    }
}

// MARK: Bearer

bool VeskRESTClient::bearerMatches(const QString& bearer, const VeskSessionScope& scope) const {
    if (endpoint.allowsAnonymous() && bearer == LocalDevIdentity::bearer) return true;
    const auto claims = OrgJWTClaims::extract(bearer);
    if (!claims.userID || !sameUserID(*claims.userID, scope.ownerUserID)) return false;
    return claims.orgID && *claims.orgID == scope.orgID && claims.workspaceID && *claims.workspaceID == scope.workspaceID;
}

bool VeskRESTClient::bearerBelongsTo(const QString& bearer, const QString& owner) const {
    if (endpoint.allowsAnonymous() && bearer == LocalDevIdentity::bearer) return true;
    const QString expected = owner.trimmed();
    if (expected.isEmpty()) return false;
    const auto claims = OrgJWTClaims::extract(bearer);
    return claims.userID && sameUserID(*claims.userID, expected);
}

bool VeskRESTClient::bearerFits(const QString& bearer, const RESTSendFence& fence) const {
    if (endpoint.allowsAnonymous() && bearer == LocalDevIdentity::bearer) return true;
    const auto claims = OrgJWTClaims::extract(bearer);
    if (fence.ownerUserID.isEmpty() || !claims.userID || !sameUserID(*claims.userID, fence.ownerUserID)) return false;
    if (!fence.tenant) return true;
    return claims.orgID && *claims.orgID == fence.tenant->orgId && claims.workspaceID &&
           *claims.workspaceID == fence.tenant->workspaceId;
}

namespace {
QCoro::Task<void> checkFence(const VeskRESTClient& self, const QString& jwt, const RESTSendFence& fence,
                             const CancellationToken& token) {
    token.throwIfCancelled();
    if (!self.bearerFits(jwt, fence)) throw RESTSendFence::Refused(RESTSendFence::Reason::account);
    bool allowed = true;
    if (fence.stillAllowed) {
        auto ask = fence.stillAllowed();
        allowed = co_await std::move(ask);
    }
    if (!allowed) throw RESTSendFence::Refused(RESTSendFence::Reason::privacy);
    token.throwIfCancelled();
}
} // namespace

QCoro::Task<bool> VeskRESTClient::attachBearer(HTTPRequest& request, std::optional<VeskSessionScope> scope,
                                               std::optional<QString> owner, std::optional<RESTSendFence> fence,
                                               CancellationToken token) const {
    if (scope || fence) token.throwIfCancelled();
    std::optional<AuthToken> bearer;
    if (tokenProvider) {
        auto provide = (*tokenProvider)();
        bearer = co_await std::move(provide);
    }
    if (!bearer) {
        if (!scope || endpoint.allowsAnonymous()) {
            if (fence) throw RESTSendFence::Refused(RESTSendFence::Reason::account);
            co_return false;
        }
        throw HeyVeskTransportAuthorityError();
    }
    if (fence) {
        auto check = checkFence(*this, bearer->jwt, *fence, token);
        co_await std::move(check);
    }
    if (scope) {
        token.throwIfCancelled();
        if (!bearerMatches(bearer->jwt, *scope)) throw HeyVeskTransportAuthorityError();
    }
    if (owner && !bearerBelongsTo(bearer->jwt, *owner)) throw BearerOwnerChangedError();
    request.setHeader("Authorization", "Bearer " + bearer->jwt.toUtf8());
    co_return true;
}

// MARK: Pipeline

namespace {
bool isStylesNotSplit(const std::exception_ptr& error) {
    auto rest = restError(error);
    return rest && rest->kind() == RESTError::Kind::httpStatus && StylesPath::isNotSplit(rest->body());
}
} // namespace

bool VeskRESTClient::provesPlatformRoute(const std::exception_ptr& error) {
    auto rest = restError(error);
    if (!rest || rest->kind() != RESTError::Kind::httpStatus) return false;
    const int status = rest->status();
    return status >= 400 && status <= 499 && status != 401 && status != 403 && !isStylesNotSplit(error);
}

QCoro::Task<QByteArray> VeskRESTClient::send(RESTRequest request) const {
    std::function<QByteArray(const QByteArray&)> identityDecode = [](const QByteArray& body) { return body; };
    request.stylesPlatformFallback = true;
    request.expectedFailure = {};
    auto task = send<QByteArray>(std::move(request), std::move(identityDecode));
    co_return co_await std::move(task);
}

QCoro::Task<void> VeskRESTClient::sendErased(VeskRESTClient self, RESTRequest request, DecodeInto decode) {
    std::optional<QString> route;
    if (request.stylesPlatformFallback) route = self.stylesPath->platformRoute(request.path);
    if (!route) {
        auto plain = runPipeline(self, std::move(request), std::move(decode));
        co_await std::move(plain);
        co_return;
    }

    StylesPath* styles = self.stylesPath;
    RESTRequest platform = request;
    platform.path = *route;
    platform.stylesPlatformFallback = false;
    platform.expectedFailure = [styles](const std::exception_ptr& error) {
        return isStylesNotSplit(error) && !styles->v3AnsweredThisLaunch();
    };
    std::exception_ptr failure;
    try {
        auto first = runPipeline(self, std::move(platform), decode);
        co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        styles->noteV3Answered();
        co_return;
    }
    if (isStylesNotSplit(failure) && !styles->v3AnsweredThisLaunch()) {
        styles->noteV3Missing();
        RESTRequest legacy = std::move(request);
        legacy.stylesPlatformFallback = false;
        legacy.expectedFailure = {};
        auto second = runPipeline(self, std::move(legacy), std::move(decode));
        co_await std::move(second);
        co_return;
    }
    if (provesPlatformRoute(failure)) styles->noteV3Answered();
    std::rethrow_exception(failure);
}

QCoro::Task<void> VeskRESTClient::runPipeline(VeskRESTClient self, RESTRequest request, DecodeInto decode) {
    const auto& scope = request.expectedHeyVeskScope;
    const auto& token = request.cancellation;
    if (scope && self.endpoint.storageValue() != scope->endpointKey) throw HeyVeskTransportAuthorityError();
    if (!self.endpoint.carriesCredentialsSafely()) {
        qCWarning(lcREST).noquote() << "refusing a request to an endpoint that is neither TLS nor loopback:"
                                    << urlForLog(self.endpoint.httpBaseURL());
        throw InsecureEndpointError();
    }

    CallContext call;
    call.method = request.method;
    call.operation = observedRESTOperation(request.path);
    if (call.operation) call.traceID = QUuid::createUuid();
    HTTPRequest http = buildRequest(self, request, call);

    // Bearer.
    bool attached = false;
    try {
        auto attach = self.attachBearer(http, scope, request.expectedBearerOwner, request.fence, token);
        attached = co_await std::move(attach);
        if (scope) token.throwIfCancelled();
    } catch (...) {
        fail(self, request, call, std::current_exception(), QStringLiteral("auth_token"), false);
    }

    // First pass.
    std::optional<Answer> answer;
    std::exception_ptr failure;
    try {
        auto pass = exchange(self, request, http, call, false);
        answer = co_await std::move(pass);
    } catch (...) {
        failure = std::current_exception();
    }
    if (answer) {
        try {
            decode(answer->data);
        } catch (...) {
            fail(self, request, call, std::current_exception(), QStringLiteral("response_decode"), false,
                 answer->statusCode);
        }
        if (call.transientRetries >= 1) publishRecovered(self, call, answer->statusCode, false);
        co_return;
    }
    if (!(is401(failure) && attached && self.tokenInvalidator))
        fail(self, request, call, failure, QStringLiteral("transport"), false);

    // One renewal of the bearer after a 401.
    const QString firstBody = restError(failure)->body();
    self.eventBus->publish(AppEvent::Category::auth, AppEvent::Severity::info, QStringLiteral("rest.remintRetry"));
    std::optional<AuthToken> renewed;
    try {
        auto invalidate = (*self.tokenInvalidator)();
        co_await std::move(invalidate);
        if (scope) token.throwIfCancelled();
        if (!self.tokenProvider) throw RESTError::httpStatus(401, firstBody);
        auto provide = (*self.tokenProvider)();
        renewed = co_await std::move(provide);
        if (!renewed) throw RESTError::httpStatus(401, firstBody);
        if (scope) {
            token.throwIfCancelled();
            if (!self.bearerMatches(renewed->jwt, *scope)) throw HeyVeskTransportAuthorityError();
        }
        if (request.expectedBearerOwner && !self.bearerBelongsTo(renewed->jwt, *request.expectedBearerOwner))
            throw BearerOwnerChangedError();
        if (request.fence) {
            auto check = checkFence(self, renewed->jwt, *request.fence, token);
            co_await std::move(check);
        }
    } catch (...) {
        fail(self, request, call, std::current_exception(), QStringLiteral("auth_remint"), true);
    }
    http.setHeader("Authorization", "Bearer " + renewed->jwt.toUtf8());

    std::optional<Answer> second;
    std::exception_ptr secondFailure;
    try {
        auto pass = exchange(self, request, http, call, true);
        second = co_await std::move(pass);
    } catch (...) {
        secondFailure = std::current_exception();
    }
    if (!second) {
        if (is401(secondFailure)) {
            self.eventBus->publish(AppEvent::Category::auth, AppEvent::Severity::info,
                                   QStringLiteral("rest.remintRetryFailed"));
        }
        fail(self, request, call, secondFailure, QStringLiteral("transport"), true);
    }
    try {
        decode(second->data);
    } catch (...) {
        fail(self, request, call, std::current_exception(), QStringLiteral("response_decode"), true,
             second->statusCode);
    }
    publishRecovered(self, call, second->statusCode, true);
}

} // namespace vesk
