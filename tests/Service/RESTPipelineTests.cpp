#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Flags/FeatureFlagStore.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "VeskKit/Styles/StylesPath.h"
#include "devservice/DevService.h"
#include "devservice/ServiceRoutes.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::devservice;

namespace {

const QUuid kUser = QUuid::fromString(QStringLiteral("6f1c2b8e-1d2a-4f7b-9a43-0e6a1c9d2b11"));
const QUuid kOrg = QUuid::fromString(QStringLiteral("0b7d2c41-5e9f-4a36-8d21-7c3e5f1a9b02"));
const QUuid kWorkspace = QUuid::fromString(QStringLiteral("a3e94f10-2b6c-4d8e-b1f7-95c0d2e4a6b3"));

QString jwt(const QUuid& user, std::optional<QUuid> org = kOrg, std::optional<QUuid> workspace = kWorkspace) {
    nlohmann::json claims = {{"sub_id", uuidLowerString(user).toStdString()}};
    if (org) claims["org_id"] = uuidLowerString(*org).toStdString();
    if (workspace) claims["workspace_id"] = uuidLowerString(*workspace).toStdString();
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(claims.dump()))) +
           QStringLiteral(".sig");
}

// Hands out the queued tokens in turn (the last repeats) and counts calls.
struct TokenScript {
    std::vector<std::optional<QString>> tokens;
    int provided = 0;
    int invalidated = 0;
};

QCoro::Task<std::optional<AuthToken>> nextToken(std::shared_ptr<TokenScript> script) {
    const auto index = std::min<std::size_t>(script->provided++, script->tokens.size() - 1);
    const auto& text = script->tokens[index];
    if (!text) co_return std::nullopt;
    co_return AuthToken{*text, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)};
}

QCoro::Task<void> invalidate(std::shared_ptr<TokenScript> script) {
    ++script->invalidated;
    co_return;
}

QCoro::Task<bool> answer(bool allowed) {
    co_return allowed;
}

RESTRequest get(const QString& path) {
    RESTRequest request;
    request.path = path;
    return request;
}

RESTRequest post(const QString& path, QByteArray body = "{}") {
    RESTRequest request;
    request.method = "POST";
    request.path = path;
    request.body = std::move(body);
    return request;
}

QCoro::Task<void> advanceOnceSeen(DevService& service, ManualClock& clock, qsizetype requests, Duration by) {
    co_await service.waitForRequests(requests);
    clock.advance(by);
}

class RESTPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        styles.applyOwner(uuidLowerString(kUser));
    }

    VeskEndpoint endpoint() const {
        return VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream")));
    }

    VeskRESTClient client(std::shared_ptr<TokenScript> script = nullptr) {
        std::optional<TokenProvider> provider;
        std::optional<TokenInvalidator> invalidator;
        if (script) {
            provider = [script] { return nextToken(script); };
            invalidator = [script] { return invalidate(script); };
        }
        VeskRESTClient c(endpoint(), provider, invalidator, std::make_shared<QtHTTPPerformer>(nam, clientClock), identity,
                         bus, [this] { return displayName; }, [] { return VeskRESTClient::KeychainTelemetrySnapshot{}; },
                         [](const QString&) {});
        c.stylesPath = &styles;
        return c;
    }

    static std::shared_ptr<TokenScript> tokens(std::vector<std::optional<QString>> list) {
        auto script = std::make_shared<TokenScript>();
        script->tokens = std::move(list);
        return script;
    }

    // Events of the REST pipeline, oldest first.
    std::vector<AppEvent> events() const {
        std::vector<AppEvent> all = bus.recent(AppEventBus::ringCapacity);
        std::vector<AppEvent> rest;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->label.startsWith("rest.")) rest.push_back(*it);
        }
        return rest;
    }

    static std::map<QString, QString> fields(const AppEvent& event) {
        std::map<QString, QString> out;
        for (const auto& pair : event.detail.value_or(QString()).split(u' ', Qt::SkipEmptyParts)) {
            const auto eq = pair.indexOf(u'=');
            out[pair.left(eq)] = pair.mid(eq + 1);
        }
        return out;
    }

    template <typename T>
    std::exception_ptr failureOf(QCoro::Task<T> task) {
        try {
            test::runSync(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    ManualClock serviceClock;
    DevService service{serviceClock};
    ServiceRoutes routes{service};
    ManualClock clientClock;
    QNetworkAccessManager nam;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clientClock};
    StylesPath styles;
    ClientIdentity identity{"macos", "3.1.4", "Europe/Berlin", "D1B8C7A0-0000-4000-8000-000000000001"};
    std::optional<QString> displayName;
};

TEST_F(RESTPipelineTest, HeadersGoOutInOrderWithoutAcceptOrInstallationID) {
    routes.script("POST", "v1/edit", {Response::json(200, {{"ok", true}})});
    RESTRequest request;
    request.method = "POST";
    request.path = "v1/edit";
    request.body = VeskRESTClient::encodeBody({{"text", "a/b"}});
    request.headers = {{"X-Extra", "1"}, {"Content-Type", "text/plain"}, {"X-Client-Version", "override"}};
    const QByteArray body = test::runSync(client(tokens({jwt(kUser)})).send(request));
    EXPECT_EQ(nlohmann::json::parse(body.toStdString()), (nlohmann::json{{"ok", true}}));

    const auto seen = routes.requests("POST", "v1/edit");
    ASSERT_EQ(seen.size(), 1);
    const auto& r = seen.first();
    QList<QByteArray> names;
    for (const auto& [name, value] : r.headers) names.append(name.toLower());
    const QList<QByteArray> ours{"x-client-platform", "x-client-version", "x-client-timezone", "traceparent",
                                 "content-type", "x-extra", "authorization"};
    qsizetype last = -1;
    for (const auto& name : ours) {
        const auto at = names.indexOf(name);
        ASSERT_GE(at, 0) << name.toStdString();
        EXPECT_GT(at, last) << name.toStdString();
        last = at;
    }
    EXPECT_FALSE(names.contains("accept"));
    for (const auto& [name, value] : r.headers) EXPECT_FALSE(value.contains(identity.installationID.toUtf8()));
    EXPECT_EQ(r.header("X-Client-Platform"), "macos");
    EXPECT_EQ(r.header("X-Client-Version"), "override");
    EXPECT_EQ(r.header("X-Client-Timezone"), "Europe/Berlin");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.bearerToken(), jwt(kUser).toUtf8());
    EXPECT_TRUE(QRegularExpression("^00-[0-9a-f]{32}-[0-9a-f]{16}-01$")
                    .match(QString::fromLatin1(*r.header("traceparent"))).hasMatch());
    EXPECT_EQ(r.body, R"({"text":"a/b"})");
}

TEST_F(RESTPipelineTest, TraceparentOnlyOnObservedPathsAndNeverOverCallers) {
    routes.script("GET", "v1/not-observed", {Response::json(200, nlohmann::json::object())});
    routes.script("GET", "v1/usage", {Response::json(200, nlohmann::json::object())});
    auto c = client();
    RESTRequest unobserved;
    unobserved.path = "v1/not-observed";
    test::runSync(c.send(unobserved));
    RESTRequest own;
    own.path = "v1/usage";
    own.headers = {{"traceparent", "00-0123456789abcdef0123456789abcdef-0123456789abcdef-01"}};
    test::runSync(c.send(own));

    EXPECT_FALSE(routes.requests("GET", "v1/not-observed").first().header("traceparent"));
    EXPECT_EQ(routes.requests("GET", "v1/usage").first().header("traceparent"),
              "00-0123456789abcdef0123456789abcdef-0123456789abcdef-01");
    // Anonymous: no token provider, so no bearer at all.
    EXPECT_FALSE(routes.requests("GET", "v1/usage").first().header("Authorization"));
}

TEST_F(RESTPipelineTest, TransientFailureIsRepeatedOnceAndReported) {
    routes.script("GET", "v1/usage", {Response::error(503, "busy", "try later"), Response::json(200, {{"n", 1}})});
    test::runSync(client().send(get("v1/usage")));
    EXPECT_EQ(routes.requests("GET", "v1/usage").size(), 2);
    const auto seen = events();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].label, "rest.requestRecovered");
    EXPECT_EQ(seen[0].severity, AppEvent::Severity::warning);
    const auto f = fields(seen[0]);
    EXPECT_EQ(f.at("operation"), "usage");
    EXPECT_EQ(f.at("phase"), "completed");
    EXPECT_EQ(f.at("status_code"), "200");
    EXPECT_EQ(f.at("attempts"), "2");
    EXPECT_EQ(f.at("transient_retries"), "1");
    EXPECT_EQ(f.at("auth_remint"), "false");
    EXPECT_TRUE(parseUuid(f.at("trace_id")));
}

TEST_F(RESTPipelineTest, SecondServerErrorAndClientErrorsFail) {
    routes.script("GET", "v1/usage", {Response::error(503, "a", "b"), Response::error(502, "a", "b")});
    routes.script("GET", "v1/leaderboard", {Response::error(429, "usage_limit_exceeded", "slow down")});
    auto c = client();
    auto error = failureOf(c.send(get("v1/usage")));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const RESTError& e) {
        EXPECT_EQ(e.status(), 502);
    }
    ASSERT_TRUE(failureOf(c.send(get("v1/leaderboard"))));
    EXPECT_EQ(routes.requests("GET", "v1/leaderboard").size(), 1);

    const auto seen = events();
    ASSERT_EQ(seen.size(), 2);
    auto f = fields(seen[0]);
    EXPECT_EQ(seen[0].label, "rest.requestFailed");
    EXPECT_EQ(f.at("status_code"), "502");
    EXPECT_EQ(f.at("attempts"), "2");
    EXPECT_EQ(f.at("phase"), "http_response");
    f = fields(seen[1]);
    EXPECT_EQ(f.at("server_error_code"), "usage_limit_exceeded");
    EXPECT_EQ(f.at("attempts"), "1");
}

TEST_F(RESTPipelineTest, TimeoutsComeFromOurClockAndSpareNonIdempotentPosts) {
    // The first answer never comes; our clock ends the wait, the repeat answers.
    routes.script("GET", "v1/usage", {Response::json(200, {{"late", true}}).withDelay(1h), Response::json(200, {{"n", 2}})});
    auto c = client();
    auto advance = advanceOnceSeen(service, clientClock, 1, 31s);
    const QByteArray body = test::runSync(c.send(get("v1/usage")));
    EXPECT_EQ(nlohmann::json::parse(body.toStdString())["n"], 2);
    EXPECT_EQ(fields(events().back()).at("transient_retries"), "1");

    routes.script("POST", "v1/feedback", {Response::json(200, {{"late", true}}).withDelay(1h)});
    service.clearRequests();
    auto advanceAgain = advanceOnceSeen(service, clientClock, 1, 31s);
    auto error = failureOf(c.send(post("v1/feedback")));
    ASSERT_TRUE(error);
    EXPECT_EQ(RESTRequestTelemetry::errorKind(error), "timeout");
    EXPECT_EQ(routes.requests("POST", "v1/feedback").size(), 1);
    EXPECT_EQ(fields(events().back()).at("attempts"), "1");
}

TEST_F(RESTPipelineTest, UnauthorizedRenewsTheBearerOnceAndResends) {
    routes.script("GET", "v1/usage", {Response::error(401, "unauthorized", "expired"), Response::json(200, {{"n", 3}})});
    auto script = tokens({jwt(kUser), jwt(kUser, kOrg, kWorkspace) + "2"});
    test::runSync(client(script).send(get("v1/usage")));
    EXPECT_EQ(script->invalidated, 1);
    EXPECT_EQ(script->provided, 2);
    const auto seen = routes.requests("GET", "v1/usage");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].bearerToken(), (jwt(kUser) + "2").toUtf8());
    const auto published = events();
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(published[0].label, "rest.remintRetry");
    EXPECT_EQ(published[1].label, "rest.requestRecovered");
    EXPECT_EQ(fields(published[1]).at("auth_remint"), "true");
}

TEST_F(RESTPipelineTest, SecondUnauthorizedFailsWithoutAThirdTry) {
    routes.script("GET", "v1/usage", {Response::error(401, "unauthorized", "first"), Response::error(401, "unauthorized", "second")});
    auto script = tokens({jwt(kUser)});
    auto error = failureOf(client(script).send([] { auto r = get("v1/usage"); r.retryOnTransient = false; return r; }()));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const RESTError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_TRUE(e.body().contains("second"));
    }
    EXPECT_EQ(script->invalidated, 1);
    EXPECT_EQ(routes.requests("GET", "v1/usage").size(), 2);
    const auto published = events();
    ASSERT_EQ(published.size(), 3);
    EXPECT_EQ(published[1].label, "rest.remintRetryFailed");
    const auto f = fields(published[2]);
    EXPECT_EQ(f.at("auth_remint"), "true");
    EXPECT_EQ(f.at("attempts"), "2");

    // Without a bearer a 401 is final.
    service.clearRequests();
    ASSERT_TRUE(failureOf(client().send(get("v1/usage"))));
    EXPECT_EQ(routes.requests("GET", "v1/usage").size(), 1);
}

TEST_F(RESTPipelineTest, GuardsRefuseBeforeAnythingIsSent) {
    routes.script("POST", "v1/reports", {Response::json(200, nlohmann::json::object())});
    const VeskSessionScope scope{endpoint().storageValue(), uuidLowerString(kUser), kOrg, kWorkspace};
    const auto otherUser = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    auto stranger = tokens({jwt(otherUser)});
    int stillAllowedCalls = 0;
    auto allowing = [&](bool allowed) {
        return [&stillAllowedCalls, allowed] {
            ++stillAllowedCalls;
            return answer(allowed);
        };
    };
    const RESTSendFence fence{uuidString(kUser), CaptureTenantScope{kOrg, kWorkspace}, allowing(true)};

    struct Case {
        const char* name;
        std::shared_ptr<TokenScript> script;
        RESTRequest request;
        std::function<bool(const std::exception_ptr&)> expected;
    };
    const auto isRefused = [](RESTSendFence::Reason reason) {
        return [reason](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const RESTSendFence::Refused& refused) {
                return refused.reason == reason;
            } catch (...) {
                return false;
            }
        };
    };
    const auto isA = []<typename E>(E*) {
        return [](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const E&) {
                return true;
            } catch (...) {
                return false;
            }
        };
    };
    const RESTRequest base = post("v1/reports");
    auto withFence = base;
    withFence.fence = fence;
    auto withPrivacy = base;
    withPrivacy.fence = RESTSendFence{uuidString(kUser), CaptureTenantScope{kOrg, kWorkspace}, allowing(false)};
    auto withScope = base;
    withScope.expectedHeyVeskScope = scope;
    auto withForeignScope = base;
    withForeignScope.expectedHeyVeskScope = VeskSessionScope{"prod", uuidLowerString(kUser), kOrg, kWorkspace};
    auto withOwner = base;
    withOwner.expectedBearerOwner = uuidString(kUser);
    auto fenceAndScope = withScope;
    fenceAndScope.fence = fence;

    const std::vector<Case> cases = {
        {"fence, stranger's bearer", stranger, withFence, isRefused(RESTSendFence::Reason::account)},
        {"fence, no token", tokens({std::nullopt}), withFence, isRefused(RESTSendFence::Reason::account)},
        {"fence no longer allows", tokens({jwt(kUser)}), withPrivacy, isRefused(RESTSendFence::Reason::privacy)},
        {"scope, stranger's bearer", stranger, withScope, isA((HeyVeskTransportAuthorityError*)nullptr)},
        {"scope of another endpoint", tokens({jwt(kUser)}), withForeignScope, isA((HeyVeskTransportAuthorityError*)nullptr)},
        {"owner, stranger's bearer", stranger, withOwner, isA((BearerOwnerChangedError*)nullptr)},
        {"fence is checked before scope", stranger, fenceAndScope, isRefused(RESTSendFence::Reason::account)},
    };
    for (const auto& c : cases) {
        stillAllowedCalls = 0;
        auto error = failureOf(client(c.script).send(c.request));
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(c.expected(error)) << c.name;
        EXPECT_TRUE(service.requests().isEmpty()) << c.name;
    }
    // stillAllowed is asked only once the bearer fits.
    stillAllowedCalls = 0;
    ASSERT_TRUE(failureOf(client(stranger).send(withFence)));
    EXPECT_EQ(stillAllowedCalls, 0);

    // An upper-case owner in the fence still fits the lower-case claim.
    test::runSync(client(tokens({jwt(kUser)})).send(fenceAndScope));
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_EQ(stillAllowedCalls, 1);
}

TEST_F(RESTPipelineTest, ExpectedFailuresStayQuiet) {
    routes.script("GET", "v1/usage", {Response::error(404, "missing", "x")});
    RESTRequest request = get("v1/usage");
    request.expectedFailure = [](const std::exception_ptr&) { return true; };
    std::function<QByteArray(const QByteArray&)> raw = [](const QByteArray& b) { return b; };
    ASSERT_TRUE(failureOf(client().send<QByteArray>(request, raw)));
    EXPECT_TRUE(events().empty());
}

TEST_F(RESTPipelineTest, StylesNotSplitFallsBackToTheOlderRoute) {
    styles.setPlatformStylesEnabled(true);
    routes.script("GET", "v3/persona-styles", {ServiceRoutes::stylesNotSplit()});
    routes.script("GET", "v2/persona-styles", {Response::json(200, {{"route", "v2"}})});
    auto c = client();
    const QByteArray body = test::runSync(c.send(get("v2/persona-styles")));
    EXPECT_EQ(nlohmann::json::parse(body.toStdString())["route"], "v2");
    EXPECT_EQ(routes.requests("GET", "v3/persona-styles").size(), 1);
    EXPECT_EQ(routes.requests("GET", "v2/persona-styles").size(), 1);
    EXPECT_TRUE(events().empty()); // the refused platform attempt is expected
    // Noted missing for this owner: the next request goes straight to v2.
    test::runSync(c.send(get("v2/persona-styles")));
    EXPECT_EQ(routes.requests("GET", "v3/persona-styles").size(), 1);
}

TEST_F(RESTPipelineTest, PlatformStylesRouteProvenByA404) {
    styles.setPlatformStylesEnabled(true);
    routes.script("GET", "v3/personas", {Response::error(404, "no_such_persona", "x")});
    ASSERT_TRUE(failureOf(client().send(get("v1/personas"))));
    EXPECT_TRUE(styles.v3AnsweredThisLaunch());
    EXPECT_TRUE(routes.requests("GET", "v1/personas").isEmpty());
}

TEST_F(RESTPipelineTest, CleartextEndpointOffLoopbackIsRefused) {
    auto c = client(tokens({jwt(kUser)}));
    c.endpoint = VeskEndpoint::custom(QUrl("ws://10.255.255.1:9/v1/dictate/stream"));
    auto error = failureOf(c.send(get("v1/usage")));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), InsecureEndpointError);
}

// MARK: Feature flags

TEST_F(RESTPipelineTest, FeatureFlagsDecodeAndFeedTheStore) {
    routes.setFlagsBody(200, R"({"rev":"r7","flags":{
        "beta":{"enabled":true,"variant":"b","attributes":{"list":[],"n":2,"s":"2","off":false}},
        "numeric":{"enabled":1,"variant":5},
        "mixed":{"enabled":true,"attributes":{"bad":[1,"x"],"good":true}},
        "empty":{}}})");
    displayName = QStringLiteral(" Ada\r\nLovelace ");
    auto c = client(tokens({jwt(kUser)}));
    const FeatureFlagSet set = test::runSync(c.featureFlags());
    EXPECT_EQ(set.rev, "r7");
    const auto& beta = set.flags.at("beta");
    EXPECT_TRUE(beta.enabled);
    EXPECT_EQ(beta.attributes.at("list"), FeatureFlagAttribute::strings({}));
    EXPECT_EQ(beta.attributes.at("n"), FeatureFlagAttribute::number(2));
    EXPECT_EQ(beta.attributes.at("s"), FeatureFlagAttribute::string("2"));
    EXPECT_EQ(beta.attributes.at("off"), FeatureFlagAttribute::boolean(false));
    EXPECT_FALSE(set.flags.at("numeric").enabled); // a number is never a Boolean
    EXPECT_FALSE(set.flags.at("numeric").variant);
    EXPECT_TRUE(set.flags.at("mixed").enabled);
    EXPECT_TRUE(set.flags.at("mixed").attributes.empty());
    EXPECT_EQ(set.flags.at("empty"), FeatureFlag{});

    const auto seen = routes.requests("GET", "v1/flags");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].header("X-Client-Display-Name"), "Ada  Lovelace");
    EXPECT_FALSE(seen[0].header("traceparent"));

    // The store takes the client's fetch as its own.
    QTemporaryDir dir;
    FeatureFlagFetch fetch = [c] { return c.featureFlags(); };
    FeatureFlagStore store(endpoint().storageValue(), FeatureFlagCacheStore(dir.path()), fetch, clientClock);
    test::runSync(store.adopt(uuidLowerString(kUser)));
    EXPECT_TRUE(test::runSync(store.refresh()));
    EXPECT_EQ(store.current().rev, "r7");
    EXPECT_TRUE(store.isEnabled("beta", false));
}

TEST_F(RESTPipelineTest, BadFlagBodiesGiveTypedErrorsAndNoEvent) {
    displayName = QStringLiteral(" \n ");
    auto c = client();
    for (const QByteArray& body : {QByteArray(""), QByteArray("not json"), QByteArray(R"({"flags":{}})"),
                                  QByteArray(R"({"rev":3,"flags":{}})"), QByteArray(R"({"rev":"r","flags":{"x":true}})")}) {
        routes.setFlagsBody(200, body);
        auto error = failureOf(c.featureFlags());
        ASSERT_TRUE(error) << body.toStdString();
        try {
            std::rethrow_exception(error);
        } catch (const RESTError& e) {
            EXPECT_EQ(e.kind(), RESTError::Kind::decodeFailed);
            EXPECT_TRUE(e.message().startsWith("feature flags: ")) << e.message().toStdString();
        }
    }
    EXPECT_FALSE(routes.requests("GET", "v1/flags").first().header("X-Client-Display-Name"));
    EXPECT_TRUE(events().empty());
}

} // namespace
