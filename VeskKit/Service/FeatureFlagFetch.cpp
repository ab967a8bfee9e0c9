#include "VeskKit/Service/VeskRESTClient.h"

#include "VeskKit/Service/RESTError.h"

namespace vesk {

FeatureFlagSet VeskRESTClient::decodeFeatureFlags(const QByteArray& body) {
    try {
        return FeatureFlagSet::fromJson(decodeJson(body));
    } catch (const std::exception& error) {
        throw RESTError::decodeFailed(QStringLiteral("feature flags: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<FeatureFlagSet> VeskRESTClient::featureFlags() const {
    RESTRequest request;
    request.method = "GET";
    request.path = QStringLiteral("v1/flags");
    request.timeout = std::chrono::seconds(30);
    request.retryOnTransient = true;
    if (auto name = displayNameProvider ? displayNameProvider() : std::nullopt) {
        QString cleaned = name->trimmed();
        if (!cleaned.isEmpty()) {
            // A header value must stay on one line.
            cleaned.replace(u'\n', u' ').replace(u'\r', u' ');
            request.headers[QStringLiteral("X-Client-Display-Name")] = cleaned;
        }
    }
    std::function<FeatureFlagSet(const QByteArray&)> decode = &VeskRESTClient::decodeFeatureFlags;
    auto task = send<FeatureFlagSet>(std::move(request), std::move(decode));
    co_return co_await std::move(task);
}

} // namespace vesk
