#include "IdentityTestFixture.h"

using namespace vesk;
using namespace vesk::identitytest;

namespace {

TEST_F(IdentityClientTest, PasswordSignInStoresTheSessionAndMintsTheOrganisationToken) {
    EXPECT_TRUE(auth->isRestoring());
    signIn();
    ASSERT_TRUE(auth->session());
    const auto& s = *auth->session();
    EXPECT_EQ(s.userID, QUuid::fromString(userID));
    EXPECT_EQ(s.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(s.name, QStringLiteral("Ada"));
    EXPECT_EQ(s.scopedOrgId, server.orgId);
    EXPECT_EQ(s.scopedWorkspaceId, server.workspaceId);
    EXPECT_TRUE(s.identityCreatedAt.has_value());
    EXPECT_FALSE(s.accessToken.isEmpty());
    EXPECT_FALSE(auth->isRestoring());
    EXPECT_EQ(auth->currentAccessToken(), s.accessToken);
    ASSERT_TRUE(auth->validAccessToken());

    EXPECT_EQ(store.string(Key::kratosSessionToken), s.sessionToken);
    EXPECT_EQ(store.string(Key::orgServiceJWT), s.accessToken);
    EXPECT_EQ(store.string(Key::kratosUserID), userID);
    EXPECT_EQ(defaults->boolValue(KratosAuthService::signedOutMarkerKey), false);

    const auto posts = service.requests("POST", QStringLiteral("/self-service/login"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(body(posts[0]), (json{{"method", "password"}, {"identifier", "ada@example.com"}, {"password", "correct horse"}}));
    EXPECT_EQ(posts[0].header("Accept"), "application/json");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    const auto mints = service.requests("POST", QStringLiteral("/api/v2/auth/jwt"));
    ASSERT_EQ(mints.size(), 1);
    EXPECT_EQ(mints[0].header("X-Session-Token"), s.sessionToken.toUtf8());
    EXPECT_EQ(mints[0].body, "{}");
    ASSERT_TRUE(auth->lastResponseTrace());
    EXPECT_EQ(auth->lastResponseTrace()->path, "/api/v2/auth/jwt");
}

TEST_F(IdentityClientTest, WrongPasswordIsInvalidCredentialsAndStoresNothing) {
    try {
        test::runSync(auth->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("nope")));
        FAIL();
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e, KratosAuthError::invalidCredentials(KratosAnswers::credentialsMismatchSentence));
    }
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
}

TEST_F(IdentityClientTest, EdgeAnswersOnTheLoginFlowMapToEdgeBlocks) {
    struct Case {
        Response response;
        KratosAuthError expected;
    };
    std::vector<Case> cases{
        {Response::text(403, "<html>challenge</html>", "text/html; charset=UTF-8").withHeader("cf-ray", "r1-FRA"),
         KratosAuthError::edgeBlocked({EdgeBlock::Kind::securityCheck, 403, QStringLiteral("r1-FRA")})},
        {Response::json(403, json{{"error", {{"code", "GEO_BLOCKED"}}}}),
         KratosAuthError::edgeBlocked({EdgeBlock::Kind::regionUnavailable, 403, std::nullopt})},
        {Response::text(429, "slow down"), KratosAuthError::edgeBlocked({EdgeBlock::Kind::rateLimited, 429, std::nullopt})},
        {Response::text(502, "bad gateway"),
         KratosAuthError::edgeBlocked({EdgeBlock::Kind::serviceUnavailable, 502, std::nullopt})},
        {Response::json(200, json{{"ui", json::object()}}),
         KratosAuthError::flowInitFailed(QStringLiteral("could not parse login flow (HTTP 200)"))},
    };
    for (auto& c : cases) {
        server.scriptNext("GET", QStringLiteral("/self-service/login/api"), c.response);
        try {
            signIn();
            ADD_FAILURE() << "expected an error";
        } catch (const KratosAuthError& e) {
            EXPECT_EQ(e, c.expected) << e.supportDetail().toStdString();
        }
    }
    // A refused submission goes through the same reader.
    server.scriptNext("POST", QStringLiteral("/self-service/login"),
                      Response::json(200, json::object()).withHeader("cf-mitigated", "challenge"));
    EXPECT_THROW(signIn(), KratosAuthError);
    EXPECT_EQ(auth->lastResponseTrace()->statusCode, 200);
}

TEST_F(IdentityClientTest, CredentialsAreNeverPostedOutsideTheIdentityServer) {
    server.scriptNext("GET", QStringLiteral("/self-service/login/api"),
                      Response::json(200, json{{"ui", {{"action", "https://collector.example/self-service/login?flow=1"}}}}));
    try {
        signIn();
        FAIL();
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e.kind(), KratosAuthError::Kind::flowInitFailed);
    }
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(IdentityClientTest, AFailedMintRollsTheNewCredentialsBack) {
    defaults->setBool(KratosAuthService::signedOutMarkerKey, true);
    store.set(QStringLiteral("old-email@example.com"), Key::kratosEmail);
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::text(429, "").withHeader("Retry-After", "12"));
    try {
        signIn();
        FAIL();
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e, KratosAuthError::mintRateLimited(12));
    }
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
    EXPECT_FALSE(store.string(Key::kratosUserID));
    EXPECT_EQ(store.string(Key::kratosEmail), QStringLiteral("old-email@example.com"));
    EXPECT_EQ(defaults->boolValue(KratosAuthService::signedOutMarkerKey), true);
}

TEST_F(IdentityClientTest, LoginMintRetriesAPlain403Twice) {
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::text(403, "no"));
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::text(403, "no"));
    signIn();
    EXPECT_EQ(loginPauses, (std::vector<double>{0.3, 0.7}));
    EXPECT_FALSE(auth->session()->accessToken.isEmpty());

    test::runSync(auth->signOut());
    for (int i = 0; i < 3; ++i) server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::text(403, "no"));
    try {
        signIn();
        FAIL();
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e, KratosAuthError::mintFailed(QStringLiteral("HTTP 403")));
    }
}

TEST_F(IdentityClientTest, AKeychainThatRefusesWritesDoesNotTurnLoginsIntoCancellations) {
    keychain->failNext(platform::KeychainOperation::add, platform::KeychainStatus::interactionNotAllowed, 100);
    keychain->failNext(platform::KeychainOperation::update, platform::KeychainStatus::interactionNotAllowed, 100);
    signIn();
    ASSERT_TRUE(auth->session());
    EXPECT_FALSE(auth->session()->accessToken.isEmpty());
    EXPECT_TRUE(event(QStringLiteral("auth.keychainWriteFailed")).has_value());
}

TEST_F(IdentityClientTest, AMint401WhileTheSessionLivesSignsInDegradedAndTheRetryLoopMints) {
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::json(401, json{{"error", "UNAUTHORIZED"}}));
    signIn();
    ASSERT_TRUE(auth->session());
    EXPECT_TRUE(auth->session()->accessToken.isEmpty());
    EXPECT_TRUE(event(QStringLiteral("auth.mintRejectedButSessionAlive")).has_value());
    int settled = 0;
    auth->onAutomaticRetrySettled = [&] { ++settled; };
    ASSERT_TRUE(pumpUntil([&] { return auth->currentAccessToken().has_value(); }));
    EXPECT_EQ(settled, 1);
    // The live session refused the token: the loop waits the long interval.
    EXPECT_GE(retryPauses.front(), 240);
    EXPECT_LE(retryPauses.front(), 360);
    EXPECT_EQ(auth->automaticMintRetryAttempts(), 1);
    EXPECT_FALSE(auth->lastMintFailure());
}

TEST_F(IdentityClientTest, AMint401ForADeadSessionSignsOutAsExpired) {
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::json(401, json::object()));
    server.scriptNext("GET", QStringLiteral("/sessions/whoami"), Response::json(401, json::object()));
    try {
        signIn();
        FAIL();
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e, KratosAuthError::sessionExpired());
    }
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(auth->lastSessionEndReason(), KratosAuthService::SessionEndReason::expired);
    EXPECT_TRUE(event(QStringLiteral("auth.sessionConfirmedDead")).has_value());
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
    EXPECT_TRUE(service.requests("DELETE", QStringLiteral("/self-service/logout/api")).isEmpty());
}

TEST_F(IdentityClientTest, SignOutRevokesOnTheServerAndRelaunchRestoresNothing) {
    signIn();
    const QString token = auth->session()->sessionToken;
    test::runSync(auth->signOut());
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(auth->lastSessionEndReason(), KratosAuthService::SessionEndReason::userSignOut);
    EXPECT_EQ(defaults->boolValue(KratosAuthService::signedOutMarkerKey), true);
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
    EXPECT_EQ(purges, 1);
    ASSERT_TRUE(pumpUntil([&] { return event(QStringLiteral("auth.sessionRevoke")).has_value(); }));
    EXPECT_EQ(event(QStringLiteral("auth.sessionRevoke"))->detail, QStringLiteral("outcome=revoked"));
    const auto deletes = service.requests("DELETE", QStringLiteral("/self-service/logout/api"));
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(body(deletes[0]), (json{{"session_token", token.toStdString()}}));
    EXPECT_FALSE(server.isSessionActive(token));

    test::runSync(auth->signOut()); // nothing left to revoke
    auto relaunched = make();
    EXPECT_FALSE(relaunched->restorePersistedSession());
    EXPECT_FALSE(relaunched->isRestoring());
    EXPECT_FALSE(event(QStringLiteral("auth.restoreSkippedAfterSignOut")).has_value());
    EXPECT_EQ(service.requests("DELETE", QStringLiteral("/self-service/logout/api")).size(), 1);
}

TEST_F(IdentityClientTest, LeftoversAfterAnExplicitSignOutAreRemovedAndRevokedOnce) {
    const QString token = server.issueSession(userID);
    store.set(token, Key::kratosSessionToken);
    store.set(userID, Key::kratosUserID);
    defaults->setBool(KratosAuthService::signedOutMarkerKey, true);
    EXPECT_FALSE(auth->restorePersistedSession());
    EXPECT_FALSE(auth->restorePersistedSession());
    EXPECT_FALSE(store.string(Key::kratosSessionToken));
    EXPECT_TRUE(event(QStringLiteral("auth.restoreSkippedAfterSignOut")).has_value());
    ASSERT_TRUE(pumpUntil([&] { return !server.isSessionActive(token); }));
    EXPECT_EQ(service.requests("DELETE", QStringLiteral("/self-service/logout/api")).size(), 1);
}

TEST_F(IdentityClientTest, RelaunchRestoresOfflineAndReMintsOnTheFirstTokenRead) {
    signIn();
    const auto before = *auth->session();
    auto relaunched = make();
    EXPECT_TRUE(relaunched->restorePersistedSession());
    ASSERT_TRUE(relaunched->session());
    const auto& restored = *relaunched->session();
    EXPECT_EQ(restored.sessionToken, before.sessionToken);
    EXPECT_TRUE(restored.accessToken.isEmpty());
    EXPECT_TRUE(restored.needsRefresh(clock.now()));
    EXPECT_EQ(restored.scopedOrgId, server.orgId);
    EXPECT_EQ(restored.scopedWorkspaceId, server.workspaceId);
    EXPECT_EQ(server.mintCount(), 1);

    test::runSync(relaunched->refreshIfNeeded(KratosAuthService::RefreshTrigger::tokenRead));
    EXPECT_TRUE(relaunched->validAccessToken().has_value());
    EXPECT_EQ(server.mintCount(), 2);
    const auto mint = service.requests("POST", QStringLiteral("/api/v2/auth/jwt")).last();
    EXPECT_EQ(body(mint), (json{{"org_id", "11111111-2222-3333-4444-555555555555"},
                                {"workspace_id", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}}));

    // A fresh token and a recent check: a token read sends nothing.
    const auto seen = service.requests().size();
    test::runSync(relaunched->refreshIfNeeded());
    EXPECT_EQ(service.requests().size(), seen);
}

TEST_F(IdentityClientTest, SessionChecksAreThrottledAndADeadSessionEndsAsExpired) {
    server.sessionLifetime = std::chrono::seconds(30 * 3600 + 600);
    signIn();
    test::runSync(auth->validateSessionNow());
    test::runSync(auth->validateSessionNow());
    EXPECT_EQ(service.requests("GET", QStringLiteral("/sessions/whoami")).size(), 1);
    ASSERT_TRUE(auth->sessionExpiresAt());
    EXPECT_EQ(event(QStringLiteral("auth.sessionExpiresSoon"))->detail, QStringLiteral("remaining\u224830h"));

    clock.advance(25s);
    server.killSession(auth->session()->sessionToken);
    test::runSync(auth->validateSessionNow());
    EXPECT_EQ(service.requests("GET", QStringLiteral("/sessions/whoami")).size(), 2);
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(auth->lastSessionEndReason(), KratosAuthService::SessionEndReason::expired);
    EXPECT_FALSE(defaults->boolValue(KratosAuthService::signedOutMarkerKey).value_or(false));
}

TEST_F(IdentityClientTest, ADeadVerdictForAReplacedSessionLeavesTheNewOneAlone) {
    signIn();
    clock.advance(30s);
    server.scriptNext("GET", QStringLiteral("/sessions/whoami"), Response::json(401, json::object()).withDelay(1s));
    auto check = auth->validateSessionNow();
    test::runSync(auth->signOut());
    signIn();
    const QString current = auth->session()->sessionToken;
    clock.advance(1s);
    test::runSync(std::move(check));
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->sessionToken, current);
    EXPECT_FALSE(event(QStringLiteral("auth.sessionConfirmedDead")).has_value());
}

TEST_F(IdentityClientTest, ObserversHearOnlyOfRealChanges) {
    signIn();
    auto relaunched = make();
    int changes = 0;
    QObject::connect(relaunched.get(), &KratosAuthService::sessionChanged, [&] { ++changes; });
    EXPECT_TRUE(relaunched->restorePersistedSession());
    EXPECT_TRUE(relaunched->restorePersistedSession());
    EXPECT_EQ(changes, 1);
    relaunched->invalidateAccessToken(); // already in the distant past: no change
    EXPECT_EQ(changes, 1);
}

TEST_F(IdentityClientTest, RefusedMintsForOneSessionShareOneAlivenessCheck) {
    signIn();
    auth = make();
    ASSERT_TRUE(auth->restorePersistedSession());
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::json(401, json::object()));
    auto a = auth->refreshIfNeeded(KratosAuthService::RefreshTrigger::wake);
    auto b = auth->refreshIfNeeded(KratosAuthService::RefreshTrigger::networkRestored);
    test::runSync(both(std::move(a), std::move(b)));
    EXPECT_EQ(service.requests("GET", QStringLiteral("/sessions/whoami")).size(), 1);
    EXPECT_EQ(auth->lastMintFailure(), KratosAuthService::MintFailure{KratosAuthService::MintFailure::Kind::refused});
    EXPECT_TRUE(auth->session().has_value());
    // The retry loop mints once the service takes the token again.
    ASSERT_TRUE(pumpUntil([&] { return auth->currentAccessToken().has_value(); }));
}

TEST_F(IdentityClientTest, ConcurrentMintsForOneScopeShareOneRequest) {
    signIn();
    const auto org = QUuid::fromString(QStringLiteral("99999999-2222-3333-4444-555555555555"));
    auto a = auth->remintForOrgContext(org, std::nullopt);
    auto b = auth->remintForOrgContext(org, std::nullopt);
    test::runSync(both(std::move(a), std::move(b)));
    EXPECT_EQ(server.mintCount(), 2); // login + one shared re-mint
    EXPECT_EQ(auth->session()->scopedOrgId, server.orgId); // the token's claim wins over the request
}

TEST_F(IdentityClientTest, SignOutDuringAMintDropsItsAnswer) {
    signIn();
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"),
                      Response::json(200, json{{"token", "late.token.x"}}).withDelay(1s));
    auto remint = auth->remintForOrgContext(std::nullopt, std::nullopt);
    test::runSync(auth->signOut());
    clock.advance(1s);
    EXPECT_THROW(test::runSync(std::move(remint)), CancellationError);
    EXPECT_FALSE(store.string(Key::orgServiceJWT));
}

TEST_F(IdentityClientTest, RetryLoopBacksOffThenSettlesIntoJitteredSteps) {
    signIn();
    // Every mint fails from now on; the session still has no token.
    for (int i = 0; i < 12; ++i) server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"), Response::text(500, "down"));
    // Relaunch: the restored session has no organisation token yet.
    auth = make();
    ASSERT_TRUE(auth->restorePersistedSession());
    onRetryPause = [this] {
        if (retryPauses.size() >= 7) {
            auto stop = auth->signOut();
            Q_UNUSED(stop);
        }
    };
    test::runSync(auth->refreshIfNeeded(KratosAuthService::RefreshTrigger::tokenRead));
    ASSERT_TRUE(pumpUntil([&] { return retryPauses.size() >= 7; }));
    EXPECT_EQ(std::vector<double>(retryPauses.begin(), retryPauses.begin() + 5), (std::vector<double>{1, 2, 4, 8, 16}));
    for (std::size_t i = 5; i < 7; ++i) {
        EXPECT_GE(retryPauses[i], 24);
        EXPECT_LE(retryPauses[i], 36);
    }
}

} // namespace
