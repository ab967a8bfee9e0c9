#include "AuthControllerFixture.h"

using namespace vesk;
using namespace vesk::authtest;

namespace {

TEST_F(AuthControllerTest, SignOutRemovesEveryCredentialAndEmptiesTheKeyCache) {
    gotrue.addUser(QStringLiteral("old@example.com"), QStringLiteral("legacy pw"));
    auto kratos = makeKratos();
    auto supabase = makeSupabase();
    auto controller = make(kratos, supabase);
    test::runSync(supabase->signInWithPassword(QStringLiteral("old@example.com"), QStringLiteral("legacy pw")));
    signIn(*controller);
    const QString sessionToken = kratos->session()->sessionToken;
    for (Key key : {Key::kratosSessionToken, Key::orgServiceJWT, Key::kratosUserID, Key::supabaseAccessToken,
                    Key::supabaseRefreshToken, Key::supabaseUserID})
        ASSERT_TRUE(store.string(key)) << KeychainStore::rawValue(key).toStdString();

    const QString user = uuidLowerString(*controller->userID());
    const QByteArray note = *sealed->sealString(QStringLiteral("private note"), user);
    ASSERT_FALSE(keyCacheMissed(note, user));

    test::runSync(controller->signOut());

    EXPECT_TRUE(keychain->items().empty());
    for (Key key : KeychainStore::allKeys()) EXPECT_FALSE(store.string(key)) << KeychainStore::rawValue(key).toStdString();
    EXPECT_TRUE(keyCacheMissed(note, user));
    EXPECT_EQ(sealed->openString(note, user), QStringLiteral("private note"));
    EXPECT_FALSE(kratos->session());
    EXPECT_FALSE(supabase->session());
    EXPECT_EQ(defaults->boolValue(KratosAuthService::signedOutMarkerKey), true);
    ASSERT_TRUE(pumpUntil([&] { return !server.isSessionActive(sessionToken); }));

    EXPECT_EQ(controller->route(), AuthController::Route::signedOut);
    EXPECT_FALSE(controller->displayEmail());
    EXPECT_FALSE(controller->authenticatedTenantScope());
    EXPECT_EQ(flowEventsOf("sign_out"),
              (std::vector<FlowEvent>{started("sign_out", "mixed", "start"),
                                      outcome("sign_out", "mixed", "signed_out", "local", "user_requested")}));
}

TEST_F(AuthControllerTest, SignOutWithoutASessionStillEndsEveryFlow) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    test::runSync(controller->resetPassword(QStringLiteral("ada@example.com")));
    ASSERT_TRUE(kratos->hasRecoverySession());
    ASSERT_EQ(controller->recoveryState(), AuthController::RecoveryState::codeSent(QStringLiteral("ada@example.com")));
    kratos->setPendingLinkingFlow(KratosAuthService::LinkingFlow{QStringLiteral("f"), server.baseUrl(),
                                                                 QStringLiteral("ada@example.com"), {}, {}});
    const int requests = service.requests().size();

    test::runSync(controller->signOut());
    EXPECT_EQ(controller->recoveryState(), AuthController::RecoveryState::idle());
    EXPECT_EQ(controller->linkingState(), AuthController::LinkingState::idle());
    EXPECT_EQ(controller->verificationState(), AuthController::VerificationState::none());
    EXPECT_FALSE(kratos->hasRecoverySession());
    EXPECT_FALSE(kratos->pendingLinkingFlow());
    // No session: no revoke and no signed-out marker.
    EXPECT_EQ(service.requests().size(), requests);
    EXPECT_FALSE(defaults->boolValue(KratosAuthService::signedOutMarkerKey).value_or(false));
    // A submitted recovery code now has no flow to go to.
    EXPECT_THROW(test::runSync(controller->submitRecoveryCode(QStringLiteral("123456"))), AuthControllerError);
}

TEST_F(AuthControllerTest, RevalidationFollowsTheServersVerdict) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    test::runSync(controller->revalidateSession());
    EXPECT_EQ(flowEventsOf("session_revalidate").back(),
              outcome("session_revalidate", "kratos", "skipped", "preflight", "no_session"));

    signIn(*controller);
    test::runSync(controller->revalidateSession());
    test::runSync(controller->revalidateSession());
    // The second check within 25 seconds asks no one but still reports.
    EXPECT_EQ(service.requests("GET", QStringLiteral("/sessions/whoami")).size(), 1);
    const auto events = flowEventsOf("session_revalidate");
    EXPECT_EQ(events.back(), outcome("session_revalidate", "kratos", "succeeded", "session", "session_present"));
    EXPECT_EQ(events[events.size() - 3], events.back());

    server.killSession(kratos->session()->sessionToken);
    clock.advance(std::chrono::seconds(30));
    test::runSync(controller->revalidateSession());
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_TRUE(controller->sessionEndedBecauseExpired());
    EXPECT_EQ(flowEventsOf("session_revalidate").back(),
              outcome("session_revalidate", "kratos", "signed_out", "session", "session_missing"));
    // A server-ended session leaves no signed-out marker: the next sign-in is fresh.
    EXPECT_FALSE(defaults->boolValue(KratosAuthService::signedOutMarkerKey).value_or(false));

    signIn(*controller);
    EXPECT_FALSE(controller->sessionEndedBecauseExpired());
}

TEST_F(AuthControllerTest, RefreshNowNoticesASessionTheBackEndDropped) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    signIn(*controller);
    test::runSync(kratos->signOut());
    ASSERT_TRUE(pumpUntil([&] { return kratos->pendingRevoke().isFinished(); }));
    ASSERT_TRUE(controller->isSignedIn());
    const int requests = service.requests().size();
    test::runSync(controller->refreshAccessNow(KratosAuthService::RefreshTrigger::networkRestored));
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_EQ(service.requests().size(), requests);
}

TEST_F(AuthControllerTest, CancellingEndsAPendingBrowserSignIn) {
    auto kratos = makeKratos(browser);
    auto controller = make(kratos);
    auto signInTask = spawn([&](CancellationToken) { return controller->signInWithGoogle(QStringLiteral("vesk")); });
    ASSERT_TRUE(pumpUntil([&] { return browser->isPending(); }));
    controller->cancelPendingBrowserSignIn();
    ASSERT_TRUE(pumpUntil([&] { return signInTask.isFinished(); }));
    EXPECT_TRUE(signInTask.error());
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_EQ(flowEventsOf("google_sign_in").back().label, QStringLiteral("auth.flowOutcome"));
    EXPECT_EQ(flowEventsOf("google_sign_in_cancel").back(),
              outcome("google_sign_in_cancel", "kratos", "cancelled", "local", "user_requested"));
}

} // namespace
