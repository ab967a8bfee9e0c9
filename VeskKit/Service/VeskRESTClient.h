#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Flags/FeatureFlag.h"
#include "VeskKit/Contracts/VeskSessionScope.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/RESTSendFence.h"
#include "VeskKit/Service/VeskEndpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

class StylesPath;

// One REST call as an endpoint operation describes it.
struct RESTRequest {
    QByteArray method = "GET";
    QString path; // relative to the REST base, no leading slash
    std::optional<std::vector<std::pair<QString, QString>>> query;
    std::optional<QByteArray> body; // JSON, already encoded
    std::map<QString, QString> headers;
    Duration timeout = std::chrono::seconds(30);
    // Whether an attempt that fails transiently (5xx, time-out) is repeated
    // once. Left unset, a timed-out POST or PATCH without an idempotency key
    // is not repeated, as the service may already have acted on it.
    std::optional<bool> retryOnTransient;
    std::optional<VeskSessionScope> expectedHeyVeskScope;
    std::optional<QString> expectedBearerOwner;
    std::optional<RESTSendFence> fence;
    bool stylesPlatformFallback = true;
    // Errors it claims are rethrown without a failure event.
    std::function<bool(const std::exception_ptr&)> expectedFailure;
    CancellationToken cancellation;
};

// The one value through which the framework talks to the service's REST
// interface. Copied freely; every call runs on a copy of its own, so the
// value a caller holds need not outlive the call. Calls run on the thread
// of the transport's network manager (the main thread in the program).
class VeskRESTClient {
public:
    struct KeychainTelemetrySnapshot {
        std::map<QString, QString> metadata;
        std::vector<QString> persistedRecordIDs;
    };
    using DisplayNameProvider = std::function<std::optional<QString>()>;
    using KeychainTelemetrySnapshotProvider = std::function<KeychainTelemetrySnapshot()>;
    using KeychainTelemetryAcknowledger = std::function<void(const QString&)>;

    // The three providers default to the keychain's display name, the
    // process's keychain telemetry and its journal.
    VeskRESTClient(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                   std::optional<TokenInvalidator> tokenInvalidator, std::shared_ptr<HTTPPerforming> http,
                   ClientIdentity identity, AppEventBus& eventBus, DisplayNameProvider displayNameProvider = {},
                   KeychainTelemetrySnapshotProvider keychainTelemetrySnapshot = {},
                   KeychainTelemetryAcknowledger acknowledgeKeychainTelemetry = {});

    VeskEndpoint endpoint;
    std::optional<VeskSessionScope> memoryScope;
    std::optional<VeskSessionScope> spokenShortcutsScope;
    std::optional<TokenProvider> tokenProvider;
    std::optional<TokenInvalidator> tokenInvalidator;
    std::shared_ptr<HTTPPerforming> http;
    ClientIdentity identity;
    DisplayNameProvider displayNameProvider;
    KeychainTelemetrySnapshotProvider keychainTelemetrySnapshot;
    KeychainTelemetryAcknowledger acknowledgeKeychainTelemetry;
    AppEventBus* eventBus;
    // The styles route switch; the process's one unless a test gives its own.
    StylesPath* stylesPath;

    // MARK: The request pipeline

    // The answer's body, decoded by `decode` (which throws on a bad body).
    template <typename T>
    QCoro::Task<T> send(RESTRequest request, std::function<T(const QByteArray&)> decode) const;
    // The raw body of the answer.
    QCoro::Task<QByteArray> send(RESTRequest request) const;

    // MARK: Endpoint operations

    // GET "v1/flags": the flag set for this client; a bad body throws
    // RESTError::decodeFailed("feature flags: ...").
    QCoro::Task<FeatureFlagSet> featureFlags() const;
    static FeatureFlagSet decodeFeatureFlags(const QByteArray& body);

    // MARK: Attempts

    struct Answer {
        QByteArray data;
        int statusCode = 0;
    };
    // One exchange; a status outside 200–299 throws RESTError::httpStatus.
    QCoro::Task<Answer> performOnce(HTTPRequest request, CancellationToken token = {}) const;
    // One exchange, repeated once at once when it failed transiently. The
    // counters belong to the caller and go on across calls. Without
    // `retryTimeouts` only a 5xx is repeated.
    QCoro::Task<Answer> performWithTransientRetry(HTTPRequest request, int& attempts, int& transientRetries,
                                                  CancellationToken token = {}, bool retryTimeouts = true) const;
    static bool isRetryable(const std::exception_ptr& error);

    // MARK: Bearer

    // Sets "Authorization" after the fence, scope and owner checks; false
    // when the request goes out without a bearer.
    QCoro::Task<bool> attachBearer(HTTPRequest& request, std::optional<VeskSessionScope> expectedHeyVeskScope,
                                   std::optional<QString> expectedBearerOwner, std::optional<RESTSendFence> fence,
                                   CancellationToken token = {}) const;
    bool bearerMatches(const QString& bearer, const VeskSessionScope& scope) const;
    bool bearerBelongsTo(const QString& bearer, const QString& owner) const;
    bool bearerFits(const QString& bearer, const RESTSendFence& fence) const;

    // MARK: Names

    // The fixed name under which request events report a path; none for
    // paths that are not observed.
    static std::optional<QString> observedRESTOperation(const QString& path);
    // A 4xx (other than 401, 403 and the not-split refusal) proves that the
    // platform styles route exists.
    static bool provesPlatformRoute(const std::exception_ptr& error);

    // MARK: Lenient readers of loosely shaped members (nullptr: missing)

    static std::optional<std::int64_t> intValue(const nlohmann::json* value);
    static std::optional<double> doubleValue(const nlohmann::json* value);
    static std::optional<bool> boolValue(const nlohmann::json* value);
    static std::optional<QString> firstString(std::initializer_list<const nlohmann::json*> values);
    static QStringList stringArray(const nlohmann::json* value);
    static std::map<QString, QString> stringMap(const nlohmann::json* value);

    // Sorted keys, "/" unescaped, compact.
    static JsonEncoding bodyEncoder();
    static QByteArray encodeBody(const nlohmann::json& body);

private:
    using DecodeInto = std::function<void(const QByteArray&)>;
    static QCoro::Task<void> sendErased(VeskRESTClient self, RESTRequest request, DecodeInto decode);
    static QCoro::Task<void> runPipeline(VeskRESTClient self, RESTRequest request, DecodeInto decode);
};

template <typename T>
QCoro::Task<T> VeskRESTClient::send(RESTRequest request, std::function<T(const QByteArray&)> decode) const {
    auto result = std::make_shared<std::optional<T>>();
    DecodeInto decodeInto = [result, decode = std::move(decode)](const QByteArray& body) {
        result->emplace(decode(body));
    };
    auto task = sendErased(*this, std::move(request), std::move(decodeInto));
    co_await std::move(task);
    co_return std::move(**result);
}

} // namespace vesk
