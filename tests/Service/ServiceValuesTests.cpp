#include "Platform/Cancellation.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "VeskKit/Service/VeskRESTClient.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {
std::exception_ptr errorOf(auto error) {
    return std::make_exception_ptr(error);
}
} // namespace

// MARK: Endpoint

TEST(VeskEndpointURLs, DerivedAddressesPerEnvironment) {
    EXPECT_EQ(VeskEndpoint::local().webSocketURL(), QUrl("ws://127.0.0.1:8788/v1/dictate/stream"));
    EXPECT_EQ(VeskEndpoint::local().httpBaseURL(), QUrl("http://127.0.0.1:8788"));
    EXPECT_EQ(VeskEndpoint::prod().httpBaseURL().scheme(), "https");
    EXPECT_EQ(VeskEndpoint::prod().httpBaseURL().path(), "");
    EXPECT_EQ(VeskEndpoint::local().restURL("v1/flags"), QUrl("http://127.0.0.1:8788/v1/flags"));
    EXPECT_EQ(VeskEndpoint::qa().webSocketURL().host(), VeskEndpoint::placeholderHost);
    EXPECT_TRUE(VeskEndpoint::placeholderHost.endsWith(".invalid"));

    EXPECT_FALSE(VeskEndpoint::local().authLandingURL());
    EXPECT_EQ(VeskEndpoint::qa().authLandingURL()->path(), "/auth/done");
    EXPECT_TRUE(VeskEndpoint::prod().googleStartURL());
    for (const auto& endpoint : {VeskEndpoint::qa(), VeskEndpoint::staging(), VeskEndpoint::local()})
        EXPECT_FALSE(endpoint.googleStartURL());

    EXPECT_EQ(VeskEndpoint::prod().telemetryEnvironment(), "production");
    EXPECT_EQ(VeskEndpoint::prod().storageValue(), "prod");
    EXPECT_EQ(VeskEndpoint::local().telemetryHost(), "loopback");
    const auto custom = VeskEndpoint::custom(QUrl("wss://secret.example.com/v1/dictate/stream"));
    EXPECT_EQ(custom.telemetryHost(), "custom_redacted");
    EXPECT_EQ(custom.telemetryEnvironment(), "custom");

    const auto loopbackCustom = VeskEndpoint::custom(QUrl("ws://127.0.0.1:9001/v1/dictate/stream"));
    EXPECT_EQ(loopbackCustom.httpBaseURL(), QUrl("http://127.0.0.1:9001"));
}

TEST(VeskEndpointURLs, AnonymousUseOnlyOnLoopback) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"ws://[::1]:9000/v1/dictate/stream", true},
        {"ws://LOCALHOST:1234/v1/dictate/stream", true},
        {"ws://127.0.0.2:8788/v1/dictate/stream", false},
        {"wss://api.example.com/v1/dictate/stream", false},
    };
    for (const auto& [url, anonymous] : cases)
        EXPECT_EQ(VeskEndpoint::custom(QUrl(url)).allowsAnonymous(), anonymous) << url.toStdString();
    EXPECT_TRUE(VeskEndpoint::local().allowsAnonymous());
    EXPECT_FALSE(VeskEndpoint::prod().allowsAnonymous());
    EXPECT_FALSE(VeskEndpoint::qa().allowsAnonymous());
}

TEST(VeskEndpointURLs, NormalizeTypedText) {
    const auto prodHost = VeskEndpoint::productionHost;
    const std::vector<std::pair<QString, std::optional<VeskEndpoint>>> cases = {
        {"   \n", std::nullopt},
        {"127.0.0.1:8788", VeskEndpoint::local()},
        {"  127.0.0.1:8788/anything ", VeskEndpoint::local()},
        {"localhost:8788", VeskEndpoint::custom(QUrl("ws://localhost:8788/v1/dictate/stream"))},
        {"localhost", VeskEndpoint::custom(QUrl("ws://localhost/v1/dictate/stream"))},
        {prodHost, VeskEndpoint::prod()},
        {"https://" + prodHost + "/some/path?q=1#frag", VeskEndpoint::prod()},
        {"wss://edge.example.com/x/y?token=abc#f", VeskEndpoint::custom(QUrl("wss://edge.example.com/v1/dictate/stream"))},
        {"ftp://edge.example.com", std::nullopt},
        // A cleartext stream to a host that is not loopback is refused.
        {"http://edge.example.com", std::nullopt},
        {"ws://10.0.0.5:8788", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(VeskEndpoint::normalize(text), expected) << text.toStdString();
}

TEST(VeskEndpointURLs, CredentialsOnlyOverTLSOrLoopback) {
    EXPECT_TRUE(VeskEndpoint::prod().carriesCredentialsSafely());
    EXPECT_TRUE(VeskEndpoint::local().carriesCredentialsSafely());
    EXPECT_FALSE(VeskEndpoint::custom(QUrl("ws://10.1.2.3:80/v1/dictate/stream")).carriesCredentialsSafely());
    EXPECT_EQ(urlForLog(QUrl("https://user:pw@host.example/p?token=s#f")), "https://host.example/p");
}

// MARK: Client identity

TEST(ClientIdentityTest, InstallationIDIsKeptOrReplaced) {
    platform::InMemoryUserDefaults store;
    store.setString(ClientIdentity::installationIDKey, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(ClientIdentity::resolveInstallationID(store), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

    store.setString(ClientIdentity::installationIDKey, "");
    const QString fresh = ClientIdentity::resolveInstallationID(store);
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(fresh, fresh.toUpper());
    EXPECT_EQ(store.string(ClientIdentity::installationIDKey), fresh);
    EXPECT_EQ(ClientIdentity::resolveInstallationID(store), fresh);

    store.setInteger(ClientIdentity::installationIDKey, 5);
    EXPECT_NE(ClientIdentity::resolveInstallationID(store), fresh);
}

TEST(ClientIdentityTest, VersionFallsBackWhenMissingOrEmpty) {
    platform::InMemoryUserDefaults store;
    EXPECT_EQ(ClientIdentity::make(platform::BundleInfo(), store).version, "0.0.0-dev");
    EXPECT_EQ(ClientIdentity::make(platform::BundleInfo({{"CFBundleShortVersionString", ""}}), store).version,
              "0.0.0-dev");
    const auto identity = ClientIdentity::make(platform::BundleInfo({{"CFBundleShortVersionString", "2.4.1"}}), store);
    EXPECT_EQ(identity.version, "2.4.1");
    EXPECT_EQ(identity.platform, "macos");
    EXPECT_FALSE(identity.timeZoneIdentifier.isEmpty());
}

// MARK: Failure classification

TEST(RESTRequestTelemetryTest, ClassifiesEveryFailureIntoFixedWords) {
    struct Case {
        std::exception_ptr error;
        QString kind;
        QString phase;
        std::optional<int> status;
        std::optional<QString> serverCode;
    };
    const QString fb = "fallback_phase";
    const std::vector<Case> cases = {
        {errorOf(RESTError::httpStatus(422, R"({"error":"usage_limit_exceeded","message":"x"})")), "http_status",
         "http_response", 422, QString("usage_limit_exceeded")},
        {errorOf(RESTError::httpStatus(422, R"({"error":"some_other_code"})")), "http_status", "http_response", 422, {}},
        {errorOf(RESTError::httpStatus(500, R"({"error":7})")), "http_status", "http_response", 500, {}},
        {errorOf(RESTError::httpStatus(500, "not json")), "http_status", "http_response", 500, {}},
        {errorOf(RESTError::decodeFailed("x")), "decode_failed", "response_decode", {}, {}},
        {errorOf(RESTError::nonHTTPResponse()), "non_http_response", "transport", {}, {}},
        {errorOf(URLError(URLError::Code::timedOut)), "timeout", "transport", {}, {}},
        {errorOf(URLError(URLError::Code::cannotConnectToHost)), "connectivity", "transport", {}, {}},
        {errorOf(URLError(URLError::Code::clientCertificateRejected)), "tls", "transport", {}, {}},
        {errorOf(URLError(URLError::Code::cancelled)), "cancelled", "transport", {}, {}},
        {errorOf(URLError(URLError::Code::unknown)), "url_error", "transport", {}, {}},
        {errorOf(CancellationError()), "cancelled", fb, {}, {}},
        {errorOf(TokenAuthError::sessionExpired()), "http_status", "http_response", 401, {}},
        {errorOf(TokenAuthError::mintFailed(503)), "http_status", "http_response", 503, {}},
        {errorOf(TokenAuthError::badResponse()), "decode_failed", "response_decode", {}, {}},
        {errorOf(OrgServiceError::notConfigured()), "client_error", "auth_token", {}, {}},
        {errorOf(OrgServiceError::unauthorized()), "http_status", "http_response", 401, {}},
        {errorOf(OrgServiceError::http(409, "b")), "http_status", "http_response", 409, {}},
        {errorOf(std::runtime_error("other")), "client_error", fb, {}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(RESTRequestTelemetry::errorKind(c.error), c.kind) << i;
        EXPECT_EQ(RESTRequestTelemetry::failurePhase(c.error, fb), c.phase) << i;
        EXPECT_EQ(RESTRequestTelemetry::statusCode(c.error), c.status) << i;
        EXPECT_EQ(RESTRequestTelemetry::serverErrorCode(c.error), c.serverCode) << i;
    }
    EXPECT_EQ(RESTRequestTelemetry::allowedServerErrorCodes().size(), 18);
}

TEST(RESTErrorTest, UserFacingTextNeverShowsTheBody) {
    EXPECT_EQ(RESTError::httpStatus(401, "secret").errorDescription(), "please sign in again");
    EXPECT_EQ(RESTError::httpStatus(503, "secret").errorDescription(),
              "the service had a problem — try again in a moment");
    EXPECT_EQ(RESTError::httpStatus(404, "secret").errorDescription(), "something went wrong — try again");
    EXPECT_FALSE(RESTError::decodeFailed("secret").errorDescription().contains("secret"));
}

// MARK: Operation names

TEST(RESTOperationNames, PathsMapToFixedNames) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"v1/memory-forest", "memory_forest"},
        {"v1/memory-forest/objects/abc/aliases", "memory_aliases"},
        {"v1/memory-forest/objects/abc/learning-enabled", "memory_learning"},
        {"v1/memory-forest/objects/abc", "memory_object"},
        {"v1/memory-forest/objects/", "memory_object"},
        {"v1/memory-forest/tombstones/abc/restore", "memory_tombstone_restore"},
        {"v1/memory-forest/tombstones/abc", std::nullopt},
        {"v1/spoken-shortcuts/9", "spoken_shortcut"},
        {"ready", "service_readiness"},
        {"v1/persona-styles/personas/p1", "persona_styles_persona"},
        {"v3/persona-styles/app", "persona_styles_app_v3"},
        {"v3/persona-styles/nothing-here", std::nullopt},
        {"v3/persona-styles/import", "persona_styles_import_v3"},
        {"v3/persona-styles/import/preview", "persona_styles_import_preview_v3"},
        {"v3/personas", "personas_v3"},
        {"v3/format-preferences", "format_preferences_v3"},
        {"v2/persona-styles/personas/x", "persona_styles_persona_v2"},
        {"v1/reports", "history_report"},
        {"v1/flags", std::nullopt},
        {"v1/telemetry/takes", std::nullopt},
        {"/v1/edit", std::nullopt},
        {"v1/edit/", std::nullopt},
        {"V1/EDIT", std::nullopt},
        {"v1/edit", "edit"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(VeskRESTClient::observedRESTOperation(path), name) << path.toStdString();
}

// MARK: Lenient readers

TEST(RESTJsonValues, LooseMembersReadOneAgreedWay) {
    using nlohmann::json;
    const auto i = [](const json& v) { return VeskRESTClient::intValue(&v); };
    EXPECT_EQ(i("42"), 42);
    EXPECT_EQ(i("+7"), 7);
    EXPECT_EQ(i("-0"), 0);
    EXPECT_EQ(i(" 42"), std::nullopt);
    EXPECT_EQ(i("42.0"), std::nullopt);
    EXPECT_EQ(i("+-1"), std::nullopt);
    EXPECT_EQ(i(""), std::nullopt);
    EXPECT_EQ(i(42.0), 42);
    EXPECT_EQ(i(-2.9), -2);
    EXPECT_EQ(i(1e30), std::nullopt);
    EXPECT_EQ(i(true), std::nullopt); // booleans are never numbers
    EXPECT_EQ(VeskRESTClient::intValue(nullptr), std::nullopt);

    const auto d = [](const json& v) { return VeskRESTClient::doubleValue(&v); };
    EXPECT_EQ(d("1e3"), 1000.0);
    EXPECT_EQ(d("1.5 "), std::nullopt);
    EXPECT_EQ(d(" 1.5"), std::nullopt);
    EXPECT_EQ(d(3), 3.0);
    EXPECT_EQ(d(false), std::nullopt);

    const auto b = [](const json& v) { return VeskRESTClient::boolValue(&v); };
    EXPECT_EQ(b("  YES "), true);
    EXPECT_EQ(b("no"), false);
    EXPECT_EQ(b("0"), false);
    EXPECT_EQ(b(2), true);
    EXPECT_EQ(b(0), false);
    EXPECT_EQ(b(0.5), std::nullopt);
    EXPECT_EQ(b(nullptr), std::nullopt);

    const json null, five = 5, blanks = "   ", padded = "  b ";
    EXPECT_EQ(VeskRESTClient::firstString({&null, &five, &blanks, &padded, nullptr}), "b");
    EXPECT_EQ(VeskRESTClient::firstString({&null}), std::nullopt);

    const json array = json::array({" a ", 3, "", "a"});
    EXPECT_EQ(VeskRESTClient::stringArray(&array), QStringList({"a", "a"}));
    const json text = "a";
    EXPECT_TRUE(VeskRESTClient::stringArray(&text).isEmpty());

    const json object = {{"p", " padded "}, {"n", 3}, {"f", 1.5}, {"z", nullptr}, {"m", -4}};
    const std::map<QString, QString> expected{{"p", " padded "}, {"n", "3"}, {"m", "-4"}};
    EXPECT_EQ(VeskRESTClient::stringMap(&object), expected);
}

TEST(RESTJsonValues, BodiesEncodeDeterministically) {
    nlohmann::json a = {{"zeta", 1}, {"alpha", "a/b"}};
    nlohmann::json b;
    b["alpha"] = "a/b";
    b["zeta"] = 1;
    EXPECT_EQ(VeskRESTClient::encodeBody(a), VeskRESTClient::encodeBody(b));
    EXPECT_EQ(VeskRESTClient::encodeBody(a), R"({"alpha":"a/b","zeta":1})");
}
