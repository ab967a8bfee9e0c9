#include "IdentityTestFixture.h"

using namespace vesk;
using namespace vesk::identitytest;

namespace {

using SignInFlowsTest = IdentityClientTest;

KratosAuthError caught(std::function<void()> fn) {
    try {
        fn();
    } catch (const KratosAuthError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a KratosAuthError";
    return KratosAuthError::loginFailed(QStringLiteral("none"));
}

TEST_F(SignInFlowsTest, RegistrationSignsInAndHandsOverTheServersVerificationFlow) {
    test::runSync(auth->signUp(QStringLiteral("new@example.com"), QStringLiteral("long enough pw"), QStringLiteral("")));
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->name, QStringLiteral(""));
    const auto posts = service.requests("POST", QStringLiteral("/self-service/registration"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(body(posts[0]), (json{{"method", "password"},
                                    {"password", "long enough pw"},
                                    {"traits", {{"email", "new@example.com"}, {"name", ""}}}}));
    // The server already sent a code: the flow is reused, no second e-mail.
    ASSERT_TRUE(auth->pendingVerificationFlow());
    EXPECT_EQ(auth->pendingVerificationFlow()->email, QStringLiteral("new@example.com"));
    EXPECT_TRUE(service.requests("GET", QStringLiteral("/self-service/verification/api")).isEmpty());
    const auto lookup = service.requests("GET", QStringLiteral("/self-service/verification/flows"));
    ASSERT_EQ(lookup.size(), 1);
    EXPECT_EQ(lookup[0].query.queryItemValue(QStringLiteral("id")), auth->pendingVerificationFlow()->flowId);

    auto flow = *auth->pendingVerificationFlow();
    EXPECT_EQ(caught([&] { test::runSync(auth->submitVerificationCode(flow, QStringLiteral("000000"))); }).kind(),
              KratosAuthError::Kind::loginFailed);
    const QString code = *server.lastVerificationCode(QStringLiteral("new@example.com"));
    EXPECT_TRUE(test::runSync(auth->submitVerificationCode(flow, code)));
    EXPECT_EQ(body(service.requests("POST", QStringLiteral("/self-service/verification")).last()),
              (json{{"method", "code"}, {"code", code.toStdString()}}));
}

TEST_F(SignInFlowsTest, RegistrationOfAnExistingAddressIsAConflict) {
    const auto e = caught([&] {
        test::runSync(auth->signUp(QStringLiteral("ada@example.com"), QStringLiteral("long enough pw")));
    });
    EXPECT_EQ(e.kind(), KratosAuthError::Kind::settingsConflict);
    EXPECT_FALSE(auth->session());
}

TEST_F(SignInFlowsTest, UnverifiedLoginIsRefusedWithTheFlowAndResolvesIt) {
    server.loginRequiresVerifiedEmail = true;
    server.addIdentity(QStringLiteral("late@example.com"), QStringLiteral("pw pw pw pw"), std::nullopt, false);
    const auto e = caught([&] {
        test::runSync(auth->signInWithPassword(QStringLiteral("late@example.com"), QStringLiteral("pw pw pw pw")));
    });
    ASSERT_EQ(e.kind(), KratosAuthError::Kind::emailVerificationRequired);
    EXPECT_EQ(e.email(), QStringLiteral("late@example.com"));
    ASSERT_TRUE(e.flowId());
    const auto flow = test::runSync(auth->resolveVerificationFlow(e.email(), e.flowId()));
    EXPECT_EQ(flow.flowId, *e.flowId());
    EXPECT_TRUE(service.requests("GET", QStringLiteral("/self-service/verification/api")).isEmpty());
    // An unknown flow id starts a new flow and sends a code.
    const auto fresh = test::runSync(auth->resolveVerificationFlow(e.email(), QStringLiteral("gone")));
    EXPECT_NE(fresh.flowId, QStringLiteral("gone"));
    EXPECT_EQ(body(service.requests("POST", QStringLiteral("/self-service/verification")).last()),
              (json{{"method", "code"}, {"email", "late@example.com"}}));
    EXPECT_EQ(auth->verificationSubmitURL(QStringLiteral("f 1")).query(QUrl::FullyEncoded), "flow=f%201");
}

TEST_F(SignInFlowsTest, NativeGoogleSignsInWithANonceBoundIdToken) {
    withNativeGoogle = true;
    auth = make();
    nativeGoogle->email = QStringLiteral("g@example.com");
    test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->email, QStringLiteral("g@example.com"));
    ASSERT_EQ(nativeGoogle->nonces.size(), 1);
    EXPECT_EQ(nativeGoogle->nonces[0].size(), 43);
    const auto flowStart = service.requests("GET", QStringLiteral("/self-service/login/api"));
    EXPECT_TRUE(flowStart[0].query.isEmpty());
    const json submitted = body(service.requests("POST", QStringLiteral("/self-service/login"))[0]);
    EXPECT_EQ(submitted["id_token_nonce"], nativeGoogle->nonces[0].toStdString());
    EXPECT_EQ(submitted["method"], "oidc");
    EXPECT_TRUE(webAuth->opened.isEmpty());

    test::runSync(auth->signOut());
    test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    EXPECT_NE(nativeGoogle->nonces[0], nativeGoogle->nonces[1]);

    nativeGoogle->failure = WebAuthError::cancelled();
    EXPECT_EQ(caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); }),
              KratosAuthError::oauthCancelled(QStringLiteral("google")));
    nativeGoogle->failure = WebAuthError::failed(QStringLiteral("no account"));
    EXPECT_EQ(caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); }),
              KratosAuthError::oauthFailed(QStringLiteral("native google: no account")));
}

TEST_F(SignInFlowsTest, NativeGoogleOnAPasswordAccountLinksWithThePassword) {
    withNativeGoogle = true;
    auth = make();
    nativeGoogle->email = QStringLiteral("ada@example.com");
    const auto e = caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); });
    EXPECT_EQ(e, KratosAuthError::accountLinkingRequired(QStringLiteral("ada@example.com")));
    ASSERT_TRUE(auth->pendingLinkingFlow());
    const auto flow = *auth->pendingLinkingFlow();
    EXPECT_EQ(flow.csrfToken, QStringLiteral("csrf-linking"));
    EXPECT_EQ(flow.hiddenFields, (std::map<QString, QString>{{QStringLiteral("link_provider"), QStringLiteral("google")}}));

    EXPECT_EQ(caught([&] { test::runSync(auth->completeLinking(QStringLiteral("wrong"), QStringLiteral("  "))); }).kind(),
              KratosAuthError::Kind::invalidCredentials);
    EXPECT_EQ(auth->pendingLinkingFlow(), flow);
    test::runSync(auth->completeLinking(QStringLiteral("correct horse")));
    EXPECT_FALSE(auth->pendingLinkingFlow());
    ASSERT_TRUE(auth->session());
    const json last = body(service.requests("POST", QStringLiteral("/self-service/login")).last());
    EXPECT_EQ(last, (json{{"method", "password"},
                          {"identifier", "ada@example.com"},
                          {"password", "correct horse"},
                          {"csrf_token", "csrf-linking"},
                          {"link_provider", "google"}}));
    EXPECT_TRUE(server.identityByEmail(QStringLiteral("ada@example.com"))->googleLinked);
    EXPECT_EQ(caught([&] { test::runSync(auth->completeLinking(QStringLiteral("x"))); }),
              KratosAuthError::flowInitFailed(QStringLiteral("No pending linking flow")));
}

TEST_F(SignInFlowsTest, BrowserGoogleExchangesTheCallbackCodeForASession) {
    webAuth->user = [this](const QUrl& url) { return server.finishGoogleConsent(url, QStringLiteral("b@example.com")); };
    test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->email, QStringLiteral("b@example.com"));
    const auto start = service.requests("GET", QStringLiteral("/self-service/login/api"))[0];
    EXPECT_EQ(start.query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded), "vesk://callback");
    EXPECT_EQ(start.query.queryItemValue(QStringLiteral("return_session_token_exchange_code")), "true");
    ASSERT_EQ(webAuth->opened.size(), 1);
    EXPECT_EQ(QUrlQuery(webAuth->opened[0]).queryItemValue(QStringLiteral("prompt")), "select_account");
    EXPECT_EQ(webAuth->schemes[0], "vesk");
    const auto exchange = service.requests("GET", QStringLiteral("/sessions/token-exchange"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_TRUE(exchange[0].query.queryItemValue(QStringLiteral("init_code")).startsWith("init_"));
}

TEST_F(SignInFlowsTest, AReusedBrowserSessionIsRetriedInAPrivateSheet) {
    withPrivateSheet = true;
    googleStart = QUrl(QStringLiteral("https://vesk.example/auth/google/start?old=1"));
    auth = make();
    const QString stale = server.issueSession(userID);
    clock.advance(60s);
    server.browserSession = stale;
    webAuth->user = [this](const QUrl& url) {
        const QUrl inner(QUrlQuery(url).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded));
        return server.finishGoogleConsent(inner, QStringLiteral("b@example.com"));
    };
    isolatedWebAuth->user = [this](const QUrl& url) {
        server.browserSession.reset();
        return server.finishGoogleConsent(url, QStringLiteral("b@example.com"));
    };
    test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    ASSERT_EQ(webAuth->opened.size(), 1);
    EXPECT_EQ(webAuth->opened[0].host(), "vesk.example");
    EXPECT_FALSE(webAuth->opened[0].query().contains(QLatin1String("old=1")));
    ASSERT_EQ(isolatedWebAuth->opened.size(), 1);
    EXPECT_NE(isolatedWebAuth->opened[0].host(), "vesk.example");
    ASSERT_TRUE(auth->session());
    EXPECT_NE(auth->session()->sessionToken, stale);
    EXPECT_EQ(auth->session()->email, QStringLiteral("b@example.com"));
}

// Without a browser that shares no cookies, a second attempt would reopen the
// same browser and take whatever session it holds.
TEST_F(SignInFlowsTest, AReusedBrowserSessionWithoutAPrivateSheetEndsTheSignIn) {
    withPrivateSheet = true;
    isolatedWebAuth = webAuth;
    auth = make();
    const QString stale = server.issueSession(userID);
    clock.advance(60s);
    server.browserSession = stale;
    webAuth->user = [this](const QUrl& url) { return server.finishGoogleConsent(url, QStringLiteral("b@example.com")); };
    EXPECT_THROW(test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))), ReusedBrowserSession);
    EXPECT_EQ(webAuth->opened.size(), 1);
    EXPECT_EQ(service.requests("GET", QStringLiteral("/self-service/login/api")).size(), 1);
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
}

TEST_F(SignInFlowsTest, BrowserGoogleQueryValuesArePercentEncodedWhole) {
    landing = server.baseUrl().resolved(QUrl(QStringLiteral("landing?x=1&y=a+b")));
    service.respond("GET", QStringLiteral("/landing"), Response::text(200, "vesk://callback", "text/html"));
    auth = make();
    webAuth->user = [](const QUrl&) { return QUrl(QStringLiteral("vesk://callback?code=a%2Bb%26c%3Dd")); };
    try {
        test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    } catch (const KratosAuthError&) {
        // The made-up code is refused; only what was sent matters here.
    }

    const QString returnTo = landing->toString(QUrl::FullyEncoded);
    const auto start = service.requests("GET", QStringLiteral("/self-service/login/api"));
    ASSERT_EQ(start.size(), 1);
    EXPECT_TRUE(start[0].target.contains("?return_to=" + QUrl::toPercentEncoding(returnTo) +
                                         "&return_session_token_exchange_code=true"))
        << start[0].target.toStdString();
    EXPECT_EQ(start[0].query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded), returnTo);
    const auto exchange = service.requests("GET", QStringLiteral("/sessions/token-exchange"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_TRUE(exchange[0].target.endsWith("&return_to_code=a%2Bb%26c%3Dd")) << exchange[0].target.toStdString();
    EXPECT_EQ(exchange[0].query.queryItems().size(), 2);
}

TEST_F(SignInFlowsTest, BrowserGoogleOnAPasswordAccountTurnsIntoLinking) {
    webAuth->user = [this](const QUrl& url) { return server.finishGoogleConsent(url, QStringLiteral("ada@example.com")); };
    const auto e = caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); });
    EXPECT_EQ(e, KratosAuthError::accountLinkingRequired(QStringLiteral("ada@example.com")));
    ASSERT_TRUE(auth->pendingLinkingFlow());
    test::runSync(auth->completeLinking(QStringLiteral("correct horse")));
    EXPECT_TRUE(auth->session());
}

TEST_F(SignInFlowsTest, BrowserGoogleCancelAndUnexpectedAnswers) {
    EXPECT_THROW(test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))), WebAuthError);
    auth->cancelPendingGoogleSignIn();
    EXPECT_EQ(webAuth->cancels, 1);
    server.scriptNext("POST", QStringLiteral("/self-service/login"), Response::json(422, json::object()));
    EXPECT_EQ(caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); }),
              KratosAuthError::oauthFailed(QStringLiteral("unexpected response: HTTP 422")));
    server.scriptNext("GET", QStringLiteral("/self-service/login/api"),
                      Response::json(200, json{{"id", "x"}, {"ui", {{"action", server.baseUrl().toString().toStdString() + "self-service/login?flow=x"}}}}));
    EXPECT_EQ(caught([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); }),
              KratosAuthError::flowInitFailed(QStringLiteral("no session_token_exchange_code")));
}

TEST_F(SignInFlowsTest, ARefusedLandingPageFallsBackToTheDirectCallback) {
    landing = server.baseUrl().resolved(QUrl(QStringLiteral("landing")));
    service.respond("GET", QStringLiteral("/landing"), Response::text(200, "<a href=\"vesk://callback\">open</a>", "text/html"));
    auth = make();
    server.scriptNext("GET", QStringLiteral("/self-service/login/api"), Response::json(400, json{{"error", {{"id", "self_service_flow_return_to_forbidden"}}}}));
    webAuth->user = [this](const QUrl& url) { return server.finishGoogleConsent(url, QStringLiteral("b@example.com")); };
    test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
    const auto starts = service.requests("GET", QStringLiteral("/self-service/login/api"));
    ASSERT_EQ(starts.size(), 2);
    EXPECT_EQ(starts[0].query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded), landing->toString());
    EXPECT_EQ(starts[1].query.queryItemValue(QStringLiteral("return_to"), QUrl::FullyDecoded), "vesk://callback");
    EXPECT_TRUE(auth->session());
}

TEST_F(SignInFlowsTest, RecoveryKeepsItsCookiesFromCodeToNewPassword) {
    EXPECT_EQ(caught([&] { test::runSync(auth->setNewPassword(QStringLiteral("x"))); }),
              KratosAuthError::flowInitFailed(QStringLiteral("No recovery session \u2014 verify the code first")));
    EXPECT_TRUE(service.requests().isEmpty());

    const auto flow = test::runSync(auth->startRecovery(QStringLiteral("ada@example.com")));
    EXPECT_EQ(flow.email, QStringLiteral("ada@example.com"));
    EXPECT_TRUE(flow.csrfToken.has_value());
    // The code step answers with the server's own text.
    EXPECT_EQ(caught([&] { test::runSync(auth->completeRecovery(flow, QStringLiteral("999999"))); }),
              KratosAuthError::invalidCredentials(
                  QStringLiteral("The recovery code is invalid or has already been used. Please try again.")));
    test::runSync(auth->completeRecovery(flow, *server.lastRecoveryCode(QStringLiteral("ada@example.com"))));

    EXPECT_EQ(caught([&] { test::runSync(auth->setNewPassword(QStringLiteral("password123"))); }).kind(),
              KratosAuthError::Kind::passwordRejected);
    EXPECT_TRUE(auth->hasRecoverySession());
    test::runSync(auth->setNewPassword(QStringLiteral("a new secret phrase")));
    EXPECT_FALSE(auth->hasRecoverySession());
    EXPECT_EQ(server.identityByEmail(QStringLiteral("ada@example.com"))->password, QStringLiteral("a new secret phrase"));
    // The recovery run's cookies never reached the native sign-in performer.
    test::runSync(auth->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("a new secret phrase")));
    for (const auto& r : service.requests("GET", QStringLiteral("/self-service/login/api")))
        EXPECT_FALSE(r.header("Cookie").has_value());
}

TEST_F(SignInFlowsTest, RecoveryEdgeAnswers) {
    server.scriptNext("GET", QStringLiteral("/self-service/recovery/browser"),
                      Response::text(403, "<html>", "text/html").withHeader("cf-ray", "r9"));
    EXPECT_EQ(caught([&] { test::runSync(auth->startRecovery(QStringLiteral("ada@example.com"))); }),
              KratosAuthError::flowInitFailed(QStringLiteral("could not parse recovery flow")));
    server.scriptNext("POST", QStringLiteral("/self-service/recovery"), Response::text(429, "later"));
    EXPECT_EQ(caught([&] { test::runSync(auth->startRecovery(QStringLiteral("ada@example.com"))); }),
              KratosAuthError::edgeBlocked({EdgeBlock::Kind::rateLimited, 429, std::nullopt}));
}

TEST(GoogleStartURL, WrapsTheFlowAddressPercentEncoded) {
    const auto url = KratosAuthService::googleStartURL(QUrl(QStringLiteral("https://vesk.example/auth/google/start?x=1")),
                                                       QUrl(QStringLiteral("https://id.example/a?b=c&d=e")));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              "https://vesk.example/auth/google/start?to=https%3A%2F%2Fid.example%2Fa%3Fb%3Dc%26d%3De");
    EXPECT_FALSE(KratosAuthService::googleStartURL(std::nullopt, QUrl(QStringLiteral("https://id.example"))));
}

TEST(AccountLinking, RecognisesTheLinkingMessageOnlyAsANumber) {
    const json inNode{{"ui", {{"nodes", json::array({{{"messages", json::array({{{"id", 1010016}}})}}})}}}};
    EXPECT_TRUE(KratosAuthService::isAccountLinking(inNode));
    const json asString{{"ui", {{"messages", json::array({{{"id", "1010016"}}})}}}};
    EXPECT_FALSE(KratosAuthService::isAccountLinking(asString));
}

} // namespace
