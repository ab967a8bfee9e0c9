#include "LegacyAuthFixture.h"

namespace vesk::legacyauthtest {
namespace {

TEST_F(LegacyAuthTest, PasswordSignInAppliesTheGrantAndMirrorsItInTheKeychain) {
    SignalCount sessionSpy(auth.get(), &SupabaseAuthService::sessionChanged);
    SignalCount restoringSpy(auth.get(), &SupabaseAuthService::isRestoringChanged);
    auth->setLastError(AuthError::transport(QStringLiteral("earlier")));
    signIn();

    ASSERT_TRUE(auth->session());
    const auto& session = *auth->session();
    EXPECT_EQ(session.userID, QUuid::fromString(userID));
    EXPECT_EQ(session.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(session.fullName, QStringLiteral("Ada"));
    EXPECT_EQ(session.expiresAt, clock.now().addSecs(3600));
    EXPECT_FALSE(auth->lastError());
    EXPECT_FALSE(auth->isRestoring());
    EXPECT_EQ(sessionSpy.count, 1);
    EXPECT_EQ(restoringSpy.count, 1);

    EXPECT_EQ(stored(Key::supabaseAccessToken), session.accessToken);
    EXPECT_EQ(stored(Key::supabaseRefreshToken), session.refreshToken);
    EXPECT_EQ(stored(Key::supabaseUserID), userID.toUpper());
    EXPECT_TRUE(server.isRefreshTokenActive(session.refreshToken));

    auto requests = server.requests(QStringLiteral("/auth/v1/token"));
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests.front();
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("password"));
    EXPECT_EQ(request.header("apikey"), server.anonKey().toUtf8());
    EXPECT_EQ(request.bearerToken(), server.anonKey().toUtf8());
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(body(request), (json{{"email", "ada@example.com"}, {"password", "correct horse"}}));

    EXPECT_EQ(test::runSync(auth->currentAccessToken()), session.accessToken);
    EXPECT_EQ(test::runSync(auth->currentUserID()), session.userID);
}

TEST_F(LegacyAuthTest, FailedTokenRequestsMapToAuthErrorsAndChangeNothing) {
    const QString defaultText = SupabaseAuthService::confirmEmailMessage;
    struct Case {
        const char* name;
        Response answer;
        AuthError expected;
    };
    const std::vector<Case> cases = {
        {"description wins over error",
         Response::json(400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}}),
         AuthError::signInRejected(QStringLiteral("Invalid login credentials"))},
        {"msg only", Response::json(400, {{"msg", "Too many requests"}}),
         AuthError::signInRejected(QStringLiteral("Too many requests"))},
        {"confirmation in any case", Response::json(400, {{"msg", "Email needs CONFIRMATION first"}}),
         AuthError::confirmationRequired(QStringLiteral("Email needs CONFIRMATION first"))},
        {"numeric code spoils the body", Response::json(422, {{"code", 422}, {"msg", "confirmation"}}),
         AuthError::signInRejected(QStringLiteral("HTTP 422"))},
        {"not JSON", Response::text(502, "bad gateway"), AuthError::signInRejected(QStringLiteral("HTTP 502"))},
        {"a grant with 201 is still a failure", Response::json(201, {{"access_token", "a"}, {"refresh_token", "r"}}),
         AuthError::signInRejected(QStringLiteral("HTTP 201"))},
        {"200 with a waiting user",
         Response::json(200, {{"id", "11111111-2222-3333-4444-555555555555"}, {"email", "a@b.c"}}),
         AuthError::confirmationRequired(defaultText)},
        {"200 with a message", Response::json(200, {{"msg", "Confirm please"}}),
         AuthError::confirmationRequired(QStringLiteral("Confirm please"))},
        {"200 with an empty object", Response::json(200, json::object()), AuthError::confirmationRequired(defaultText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptNext("POST", QStringLiteral("/auth/v1/token"), c.answer);
        auto error = authErrorOf([&] { signIn(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected) << error->message().toStdString();
        EXPECT_EQ(error->userMessage(), c.expected.userMessage());
        EXPECT_FALSE(auth->session());
        EXPECT_FALSE(stored(Key::supabaseRefreshToken));
    }
    // A 200 body that is not an object at all is a decoding failure, passed on.
    server.scriptNext("POST", QStringLiteral("/auth/v1/token"), Response::json(200, json::array()));
    EXPECT_THROW(signIn(), GoTrueDecodeError);
    EXPECT_TRUE(auth->isRestoring());
}

TEST_F(LegacyAuthTest, SignUpSendsNameOnlyWhenGivenAndReportsAWaitingConfirmation) {
    test::runSync(
        auth->signUp(QStringLiteral("grace@example.com"), QStringLiteral("hopper123"), QStringLiteral("Grace")));
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->fullName, QStringLiteral("Grace"));
    EXPECT_EQ(body(server.requests(QStringLiteral("/auth/v1/signup")).back()),
              (json{{"email", "grace@example.com"}, {"password", "hopper123"}, {"data", {{"full_name", "Grace"}}}}));

    test::runSync(auth->signOut());
    server.requireEmailConfirmation = true;
    auto error = authErrorOf(
        [&] { test::runSync(auth->signUp(QStringLiteral("alan@example.com"), QStringLiteral("turing123"))); });
    EXPECT_EQ(error, AuthError::confirmationRequired(SupabaseAuthService::confirmEmailMessage));
    EXPECT_EQ(body(server.requests(QStringLiteral("/auth/v1/signup")).back()),
              (json{{"email", "alan@example.com"}, {"password", "turing123"}}));
    EXPECT_FALSE(auth->session());
}

TEST_F(LegacyAuthTest, RefreshIfNeededRefreshesFromTheStoredTokenOnlyInTheLastMinute) {
    test::runSync(auth->refreshIfNeeded()); // no session: nothing
    signIn();
    const auto first = *auth->session();
    auto tokenRequests = [&] { return server.requests(QStringLiteral("/auth/v1/token")).size(); };

    clock.advance(std::chrono::seconds(3600 - 60));
    test::runSync(auth->refreshIfNeeded());
    EXPECT_EQ(tokenRequests(), 1) << "a minute left is enough";

    clock.advance(1s);
    test::runSync(auth->refreshIfNeeded());
    ASSERT_EQ(tokenRequests(), 2);
    const auto refreshRequest = server.requests(QStringLiteral("/auth/v1/token")).back();
    EXPECT_EQ(refreshRequest.query.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(body(refreshRequest), (json{{"refresh_token", first.refreshToken.toStdString()}}));
    ASSERT_TRUE(auth->session());
    EXPECT_NE(auth->session()->refreshToken, first.refreshToken);
    EXPECT_EQ(stored(Key::supabaseRefreshToken), auth->session()->refreshToken);
    EXPECT_EQ(auth->session()->expiresAt, clock.now().addSecs(3600));

    // A refused refresh is logged and leaves everything as it was.
    const auto second = *auth->session();
    clock.advance(std::chrono::seconds(3600));
    server.failNext(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), 400,
                    {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token"}});
    test::runSync(auth->refreshIfNeeded());
    EXPECT_EQ(auth->session(), second);
    EXPECT_EQ(stored(Key::supabaseRefreshToken), second.refreshToken);
    EXPECT_FALSE(auth->lastError());

    // Without a stored refresh token nothing is sent.
    store.remove(Key::supabaseRefreshToken);
    const auto before = tokenRequests();
    test::runSync(auth->refreshIfNeeded());
    EXPECT_EQ(tokenRequests(), before);
}

TEST_F(LegacyAuthTest, RestoreWipesARefusedSessionAndKeepsOneTheNetworkLost) {
    // Nothing stored: nothing sent, restoring ends.
    test::runSync(auth->restoreSession());
    EXPECT_FALSE(auth->isRestoring());
    EXPECT_TRUE(server.requests(QStringLiteral("/auth/v1/token")).isEmpty());

    const auto grant = server.issueGrant(userID);
    store.set(grant.refreshToken, Key::supabaseRefreshToken);
    store.set(QStringLiteral("old-access"), Key::supabaseAccessToken);
    store.set(userID.toUpper(), Key::supabaseUserID);

    // Offline: tokens stay for the next launch, nothing is purged.
    auth = make({}, QUrl(QStringLiteral("http://127.0.0.1:1/")));
    test::runSync(auth->restoreSession());
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(auth->isRestoring());
    EXPECT_EQ(stored(Key::supabaseRefreshToken), grant.refreshToken);
    EXPECT_EQ(purges, 0);
    EXPECT_FALSE(auth->lastError());

    // Back online: the stored token restores the session.
    auth = make();
    test::runSync(auth->restoreSession());
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->userID, QUuid::fromString(userID));

    // Refused: the three keys go and the key cache is emptied.
    auth = make();
    server.revokeRefreshToken(*stored(Key::supabaseRefreshToken));
    test::runSync(auth->restoreSession());
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(auth->isRestoring());
    for (Key key : SupabaseAuthService::credentialKeys())
        EXPECT_FALSE(stored(key)) << KeychainStore::rawValue(key).toStdString();
    EXPECT_EQ(purges, 1);
    EXPECT_FALSE(auth->lastError());
}

TEST_F(LegacyAuthTest, OnlyARefusalWipesOnRestore) {
    auto wipes = [](auto error) {
        return SupabaseAuthService::shouldWipeOnRestoreError(std::make_exception_ptr(error));
    };
    EXPECT_TRUE(wipes(AuthError::signInRejected(QStringLiteral("x"))));
    EXPECT_TRUE(wipes(AuthError::sessionExpired()));
    EXPECT_FALSE(wipes(AuthError::confirmationRequired(QStringLiteral("x"))));
    EXPECT_FALSE(wipes(AuthError::transport(QStringLiteral("x"))));
    EXPECT_FALSE(wipes(AuthError::userCancelled()));
    EXPECT_FALSE(wipes(GoTrueDecodeError("x")));
    EXPECT_FALSE(wipes(std::runtime_error("x")));
}

TEST_F(LegacyAuthTest, SignOutForgetsTheSessionRemovesCredentialsAndSendsNothing) {
    signIn();
    const auto requestsBefore = service.requests().size();
    SignalCount sessionSpy(auth.get(), &SupabaseAuthService::sessionChanged);
    test::runSync(auth->signOut());
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(sessionSpy.count, 1);
    for (Key key : SupabaseAuthService::credentialKeys()) EXPECT_FALSE(stored(key));
    EXPECT_EQ(purges, 1);
    EXPECT_EQ(service.requests().size(), requestsBefore);
    EXPECT_FALSE(auth->isRestoring());

    // Without a session it still clears, and tells nobody of a change.
    store.set(QStringLiteral("stale"), Key::supabaseRefreshToken);
    test::runSync(auth->signOut());
    EXPECT_FALSE(stored(Key::supabaseRefreshToken));
    EXPECT_EQ(purges, 2);
    EXPECT_EQ(sessionSpy.count, 1);
}

TEST_F(LegacyAuthTest, ARefreshTokenTheKeychainRefusesIsReported) {
    for (auto operation : {platform::KeychainOperation::add, platform::KeychainOperation::update})
        keychain->failNext(operation, platform::KeychainStatus::interactionNotAllowed, 100);
    signIn();
    ASSERT_TRUE(auth->session()) << "the session itself still works this launch";
    EXPECT_TRUE(hasEvent(QStringLiteral("auth.keychainWriteFailed"), QStringLiteral("key=supabaseRefreshToken")));
}

TEST_F(LegacyAuthTest, ApplyingAGrantWithoutAUserKeepsTheStoredId) {
    const QString storedID = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    store.set(storedID, Key::supabaseUserID);
    server.scriptNext("POST", QStringLiteral("/auth/v1/token"),
                      Response::json(200, {{"access_token", "opaque"}, {"refresh_token", "r1"}}));
    signIn();
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->userID, QUuid::fromString(storedID));
    EXPECT_EQ(auth->session()->expiresAt, clock.now().addSecs(3600));
    EXPECT_FALSE(auth->session()->email);
}

TEST_F(LegacyAuthTest, PasswordRecoverySendsTheKeyWithoutABearer) {
    test::runSync(auth->resetPassword(QStringLiteral("ada@example.com")));
    EXPECT_EQ(server.lastRecoveryEmail(), QStringLiteral("ada@example.com"));
    const auto request = server.requests(QStringLiteral("/auth/v1/recover")).back();
    EXPECT_EQ(request.header("apikey"), server.anonKey().toUtf8());
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(body(request), (json{{"email", "ada@example.com"}}));

    server.failNext(QStringLiteral("/auth/v1/recover"), 429, {{"msg", "Too many"}});
    auto error = authErrorOf([&] { test::runSync(auth->resetPassword(QStringLiteral("ada@example.com"))); });
    EXPECT_EQ(error, AuthError::transport(QStringLiteral("Failed to send password reset email.")));
    EXPECT_FALSE(auth->session());
}

} // namespace
} // namespace vesk::legacyauthtest
