#include "AuthControllerFixture.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Text.h"

#include <QThread>

#include <atomic>

using namespace vesk;
using namespace vesk::authtest;
using devservice::Response;

namespace {

TEST_F(AuthControllerTest, ASignedInSessionIsRestoredAtTheNextLaunchAndASignOutIsNot) {
    {
        auto first = make(makeKratos());
        signIn(*first);
    }
    const int mintsBefore = server.mintCount();
    auto second = make(makeKratos());
    test::runSync(second->restoreSession());
    EXPECT_FALSE(second->isRestoring());
    EXPECT_TRUE(second->isSignedIn());
    EXPECT_EQ(second->displayEmail(), QStringLiteral("ada@example.com"));
    // The restored session came without a token: the restore minted one.
    EXPECT_EQ(server.mintCount(), mintsBefore + 1);
    EXPECT_FALSE(second->needsAccessRemint());
    EXPECT_EQ(second->authenticatedTenantScope(), (CaptureTenantScope{orgA, workspaceA}));
    EXPECT_EQ(flowEventsOf("restore").back(), outcome("restore", "kratos", "succeeded", "session", "session_present"));

    test::runSync(second->signOut());
    auto third = make(makeKratos(), makeSupabase());
    test::runSync(third->restoreSession());
    EXPECT_FALSE(third->isRestoring());
    EXPECT_FALSE(third->isSignedIn());
    EXPECT_EQ(flowEventsOf("restore").back(), outcome("restore", "mixed", "signed_out", "session", "session_missing"));

    // Nothing to restore at all.
    auto bare = make(nullptr);
    test::runSync(bare->restoreSession());
    EXPECT_EQ(bare->route(), AuthController::Route::signedOut);
    EXPECT_EQ(flowEventsOf("restore").back(), outcome("restore", "none", "signed_out", "session", "session_missing"));
}

TEST_F(AuthControllerTest, TheTokenIsTheOrganisationTokenAndItsScopeIsAdopted) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    EXPECT_FALSE(test::runSync(controller->tokenProvider()()));
    EXPECT_FALSE(controller->needsAccessRemint());
    signIn(*controller);

    const auto token = test::runSync(controller->tokenProvider()());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->jwt, kratos->session()->accessToken);
    EXPECT_EQ(token->expiresAt, kratos->session()->expiresAt);
    const OrgJWTClaims claims = OrgJWTClaims::extract(token->jwt);
    EXPECT_EQ(controller->authenticatedTenantScope(), (CaptureTenantScope{*claims.orgID, *claims.workspaceID}));
    EXPECT_EQ(controller->kratosSessionToken(), kratos->session()->sessionToken);

    const auto id = test::runSync(controller->userIDProvider()());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, uuidString(*controller->userID()));
    EXPECT_EQ(*id, id->toUpper());
}

TEST_F(AuthControllerTest, AnExpiredTokenIsHeldBackWhenTheReMintFails) {
    auto controller = make(makeKratos());
    signIn(*controller);
    clock.advance(std::chrono::seconds(901));
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"),
                      Response::json(503, nlohmann::json{{"error", "unavailable"}}));
    EXPECT_FALSE(test::runSync(controller->tokenProvider()()));
    EXPECT_TRUE(controller->needsAccessRemint());
    EXPECT_TRUE(controller->accessFailure().has_value());
    EXPECT_TRUE(controller->isSignedIn());

    // The next read re-mints and the token flows again.
    const auto token = test::runSync(controller->tokenProvider()());
    ASSERT_TRUE(token);
    EXPECT_GT(token->expiresAt, clock.now());
    EXPECT_FALSE(controller->needsAccessRemint());
}

TEST_F(AuthControllerTest, AnInvalidatedTokenIsReMintedAtTheNextRead) {
    auto controller = make(makeKratos());
    signIn(*controller);
    SignalCount needs(controller.get(), &AuthController::needsAccessRemintChanged);
    const int mints = server.mintCount();
    test::runSync(controller->invalidateAccessToken());
    EXPECT_TRUE(controller->needsAccessRemint());
    EXPECT_EQ(needs.count(), 1);
    test::runSync(controller->refreshAccessNow(KratosAuthService::RefreshTrigger::activation));
    EXPECT_EQ(server.mintCount(), mints + 1);
    EXPECT_FALSE(controller->needsAccessRemint());
    EXPECT_EQ(needs.count(), 2);
    // Nothing to do: no request, no event.
    const auto requests = service.requests().size();
    const auto events = flowEvents().size();
    test::runSync(controller->refreshAccessNow(KratosAuthService::RefreshTrigger::wake));
    EXPECT_EQ(service.requests().size(), requests);
    EXPECT_EQ(flowEvents().size(), events);
}

TEST_F(AuthControllerTest, ReMintForAnotherWorkspaceMovesTheScope) {
    auto controller = make(makeKratos());
    signIn(*controller);
    server.orgId = orgB;
    server.workspaceId = workspaceB;
    test::runSync(controller->remintForOrgContext(orgB, workspaceB));
    const auto mint = service.requests("POST", QStringLiteral("/api/v2/auth/jwt")).last();
    const auto body = nlohmann::json::parse(mint.body.toStdString());
    EXPECT_EQ(body["org_id"], uuidLowerString(orgB).toStdString());
    EXPECT_EQ(body["workspace_id"], uuidLowerString(workspaceB).toStdString());
    EXPECT_EQ(controller->authenticatedTenantScope(), (CaptureTenantScope{orgB, workspaceB}));
    const auto token = test::runSync(controller->tokenProvider()());
    ASSERT_TRUE(token);
    EXPECT_EQ(OrgJWTClaims::extract(token->jwt).workspaceID, workspaceB);
    EXPECT_EQ(flowEventsOf("tenant_remint"),
              (std::vector<FlowEvent>{started("tenant_remint", "kratos", "request"),
                                      outcome("tenant_remint", "kratos", "succeeded", "provider",
                                              "tenant_context_updated")}));

    auto legacyOnly = make(nullptr, makeSupabase());
    try {
        test::runSync(legacyOnly->remintForOrgContext(orgB, workspaceB));
        ADD_FAILURE() << "expected a mint failure";
    } catch (const KratosAuthError& e) {
        EXPECT_EQ(e, KratosAuthError::mintFailed(QStringLiteral("kratos auth not configured")));
    }
    EXPECT_EQ(flowEventsOf("tenant_remint").back(),
              outcome("tenant_remint", "supabase", "failed", "provider", "not_configured"));
}

QCoro::Task<void> readInto(TokenProvider provider, std::optional<AuthToken>* out, QThread** resumedOn,
                           std::atomic<int>* done) {
    *out = co_await provider();
    *resumedOn = QThread::currentThread();
    done->fetch_add(1);
}

TEST_F(AuthControllerTest, ConcurrentReadsFromAnyThreadShareOneMint) {
    auto controller = make(makeKratos());
    signIn(*controller);
    test::runSync(controller->invalidateAccessToken());
    const int mints = server.mintCount();
    auto provider = controller->tokenProvider();

    constexpr int callers = 10;
    std::vector<std::optional<AuthToken>> tokens(callers);
    std::vector<QThread*> resumedOn(callers, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<std::unique_ptr<QObject>> contexts;
    std::atomic<int> done{0};
    for (int i = 0; i < callers; ++i) {
        if (i % 2 == 0) {
            spawn([=, &tokens, &resumedOn, &done](CancellationToken) {
                return readInto(provider, &tokens[i], &resumedOn[i], &done);
            });
            continue;
        }
        threads.push_back(std::make_unique<QThread>());
        threads.back()->start();
        contexts.push_back(std::make_unique<QObject>());
        contexts.back()->moveToThread(threads.back().get());
        QMetaObject::invokeMethod(contexts.back().get(), [=, &tokens, &resumedOn, &done] {
            spawn([=, &tokens, &resumedOn, &done](CancellationToken) {
                return readInto(provider, &tokens[i], &resumedOn[i], &done);
            });
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return done.load() == callers; }));
    for (auto& t : threads) {
        t->quit();
        t->wait();
    }

    EXPECT_EQ(server.mintCount(), mints + 1);
    int worker = 0;
    for (int i = 0; i < callers; ++i) {
        ASSERT_TRUE(tokens[i]) << i;
        EXPECT_EQ(tokens[i], tokens[0]);
        // Each caller continues on its own thread.
        if (i % 2 == 0) EXPECT_EQ(resumedOn[i], QThread::currentThread());
        else EXPECT_EQ(resumedOn[i], threads[worker++].get());
    }
}

TEST_F(AuthControllerTest, ProvidersOutliveTheControllerAndThenYieldNothing) {
    auto controller = make(makeKratos());
    signIn(*controller);
    auto tokens = controller->tokenProvider();
    auto ids = controller->userIDProvider();
    ASSERT_TRUE(test::runSync(tokens()));
    controller.reset();
    EXPECT_FALSE(test::runSync(tokens()));
    EXPECT_FALSE(test::runSync(ids()));
}

QCoro::Task<void> readOnce(TokenProvider provider, std::optional<std::optional<AuthToken>>* out) {
    auto token = co_await provider();
    *out = token;
}

TEST_F(AuthControllerTest, AControllerGoneWhileTheRefreshRunsYieldsNoToken) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    signIn(*controller);
    clock.advance(std::chrono::seconds(901)); // the next read re-mints
    const nlohmann::json claims{{"sub_id", userID.toStdString()},
                                {"org_id", uuidLowerString(orgA).toStdString()},
                                {"workspace_id", uuidLowerString(workspaceA).toStdString()}};
    const QString jwt = QStringLiteral("e30.") +
                        QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(claims.dump()))) +
                        QStringLiteral(".sig");
    const QString expires = clock.now().addSecs(900).toString(Qt::ISODateWithMs);
    server.scriptNext("POST", QStringLiteral("/api/v2/auth/jwt"),
                      Response::json(200, nlohmann::json{{"token", jwt.toStdString()}, {"expires_at", expires.toStdString()}})
                          .withDelay(std::chrono::seconds(1)));
    const auto mintsBefore = service.requests("POST", QStringLiteral("/api/v2/auth/jwt")).size();

    std::optional<std::optional<AuthToken>> read;
    auto reading = readOnce(controller->tokenProvider(), &read);
    ASSERT_TRUE(pumpUntil([&] { return service.requests("POST", QStringLiteral("/api/v2/auth/jwt")).size() > mintsBefore; }));
    controller.reset();
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return read.has_value(); }));
    EXPECT_FALSE(*read);
    ASSERT_TRUE(kratos->session()); // the identity client itself carried on
    EXPECT_EQ(kratos->session()->accessToken, jwt);
}

TEST_F(AuthControllerTest, AReadThatFindsTheSessionDeadSignsOut) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    signIn(*controller);
    server.killSession(kratos->session()->sessionToken);
    // Past the periodic session check, before the token expires.
    clock.advance(std::chrono::seconds(700));
    EXPECT_FALSE(test::runSync(controller->tokenProvider()()));
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_TRUE(controller->sessionEndedBecauseExpired());
    EXPECT_FALSE(controller->authenticatedTenantScope());
}

TEST_F(AuthControllerTest, WithoutAnIdentityServerSessionTheLegacyTokenIsUsed) {
    gotrue.addUser(QStringLiteral("old@example.com"), QStringLiteral("legacy pw"));
    auto supabase = makeSupabase();
    auto controller = make(makeKratos(), supabase);
    test::runSync(supabase->signInWithPassword(QStringLiteral("old@example.com"), QStringLiteral("legacy pw")));
    const auto token = test::runSync(controller->tokenProvider()());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->jwt, supabase->session()->accessToken);
    EXPECT_EQ(token->expiresAt, supabase->session()->expiresAt);
}

TEST_F(AuthControllerTest, ALegacySessionIsRestoredWhenTheIdentityServerHasNone) {
    gotrue.addUser(QStringLiteral("old@example.com"), QStringLiteral("legacy pw"), QStringLiteral("Old Timer"));
    {
        auto controller = make(nullptr, makeSupabase());
        const auto rejected = [&] {
            try {
                test::runSync(controller->signInWithPassword(QStringLiteral("old@example.com"), QStringLiteral("nope")));
            } catch (const AuthError& e) {
                return std::optional<AuthError>(e);
            }
            return std::optional<AuthError>();
        }();
        ASSERT_TRUE(rejected);
        EXPECT_EQ(controller->errorMessage(), rejected->userMessage());
        test::runSync(controller->signInWithPassword(QStringLiteral("old@example.com"), QStringLiteral("legacy pw")));
        EXPECT_FALSE(controller->errorMessage());
    }
    auto controller = make(makeKratos(), makeSupabase());
    test::runSync(controller->restoreSession());
    EXPECT_FALSE(controller->isRestoring());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(controller->displayName(), QStringLiteral("Old Timer"));
    EXPECT_EQ(flowEventsOf("restore").back(), outcome("restore", "mixed", "succeeded", "session", "session_present"));
}

} // namespace
