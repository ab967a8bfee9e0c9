#include "AuthControllerFixture.h"

using namespace vesk;
using namespace vesk::authtest;
using devservice::Response;
using nlohmann::json;

namespace {

using VerificationState = AuthController::VerificationState;
using RecoveryState = AuthController::RecoveryState;
using LinkingState = AuthController::LinkingState;

template <typename E>
E caught(std::function<void()> fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("expected error not thrown");
}

TEST_F(AuthControllerTest, RegistrationVerifiesTheAddressThenSignsIn) {
    const QString email = QStringLiteral("new@example.com");
    auto controller = make(makeKratos());
    SignalCount credentials(controller.get(), &AuthController::pendingLoginCredentialsChanged);
    test::runSync(controller->signUp(email, QStringLiteral("long enough pw"), QStringLiteral("New")));
    EXPECT_EQ(controller->verificationState(), VerificationState::codeSent(email));
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_TRUE(controller->hasPendingLoginCredentials());
    EXPECT_EQ(flowEventsOf("sign_up").back(),
              outcome("sign_up", "kratos", "requires_action", "provider", "verification_required"));

    // A code the server refuses is an error; the state stays.
    EXPECT_THROW(test::runSync(controller->submitVerificationCode(QStringLiteral("000000"))), KratosAuthError);
    EXPECT_EQ(controller->verificationState(), VerificationState::codeSent(email));

    // An answer without a passed challenge is a failed state, not an error.
    server.scriptNext("POST", QStringLiteral("/self-service/verification"),
                      Response::json(200, json{{"state", "sent_email"}}));
    test::runSync(controller->submitVerificationCode(QStringLiteral("111111")));
    EXPECT_EQ(controller->verificationState(),
              VerificationState::failed(email, QStringLiteral("Verification incomplete. Please try again.")));
    EXPECT_EQ(flowEventsOf("verify").back(),
              outcome("verify", "kratos", "failed", "provider", "verification_incomplete"));
    test::runSync(controller->resendVerificationCode());
    EXPECT_EQ(flowEventsOf("verify_resend").back(),
              outcome("verify_resend", "kratos", "skipped", "provider", "no_active_flow"));

    // The kept flow takes the right code; the remembered password signs in.
    const int credentialWrites = credentials.count();
    test::runSync(controller->submitVerificationCode(*server.lastVerificationCode(email)));
    EXPECT_EQ(controller->verificationState(), VerificationState::verified());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(controller->displayName(), QStringLiteral("New"));
    EXPECT_FALSE(controller->hasPendingLoginCredentials());
    EXPECT_EQ(credentials.count(), credentialWrites + 1);
    EXPECT_EQ(flowEventsOf("verify").back(), outcome("verify", "kratos", "succeeded", "provider", "session_established"));
}

TEST_F(AuthControllerTest, AnUnverifiedSignInHandsOffAndDismissingForgetsThePassword) {
    server.loginRequiresVerifiedEmail = true;
    const QString email = QStringLiteral("late@example.com");
    server.addIdentity(email, QStringLiteral("pw pw pw pw"), std::nullopt, false);
    auto controller = make(makeKratos());
    SignalCount credentials(controller.get(), &AuthController::pendingLoginCredentialsChanged);
    test::runSync(controller->signInWithPassword(email, QStringLiteral("pw pw pw pw")));
    EXPECT_EQ(controller->verificationState(), VerificationState::codeSent(email));
    EXPECT_TRUE(controller->hasPendingLoginCredentials());
    EXPECT_FALSE(controller->errorMessage());
    EXPECT_EQ(flowEventsOf("password_sign_in").back(),
              outcome("password_sign_in", "kratos", "requires_action", "provider", "verification_required"));
    // The waiting password lives in memory only.
    for (const auto& item : keychain->items()) EXPECT_FALSE(item.data.contains("pw pw pw pw"));
    for (const QString& key : defaults->keys()) EXPECT_FALSE(defaults->string(key).value_or(QString()).contains("pw pw"));
    for (const auto& event : bus.recent(AppEventBus::ringCapacity))
        EXPECT_FALSE(event.detail.value_or(QString()).contains(QStringLiteral("pw pw")));

    controller->dismissVerification();
    EXPECT_EQ(controller->verificationState(), VerificationState::none());
    EXPECT_FALSE(controller->hasPendingLoginCredentials());
    EXPECT_EQ(credentials.count(), 2);
    // Nothing is left to submit a code to.
    EXPECT_EQ(caught<AuthControllerError>([&] {
                  test::runSync(controller->submitVerificationCode(QStringLiteral("123456")));
              }).message(),
              QStringLiteral("No active verification flow"));
}

TEST_F(AuthControllerTest, AFailedVerificationLookupShowsWhyVerificationWasAsked) {
    server.loginRequiresVerifiedEmail = true;
    const QString email = QStringLiteral("late@example.com");
    server.addIdentity(email, QStringLiteral("pw pw pw pw"), std::nullopt, false);
    server.scriptNext("GET", QStringLiteral("/self-service/verification/flows"), Response::json(500, json::object()));
    server.scriptNext("GET", QStringLiteral("/self-service/verification/api"), Response::json(500, json::object()));
    auto controller = make(makeKratos());
    const auto error = caught<KratosAuthError>(
        [&] { test::runSync(controller->signInWithPassword(email, QStringLiteral("pw pw pw pw"))); });
    EXPECT_EQ(error.kind(), KratosAuthError::Kind::emailVerificationRequired);
    EXPECT_EQ(controller->errorMessage(),
              QStringLiteral("Please verify your email (late@example.com) before signing in."));
    EXPECT_EQ(controller->verificationState(), VerificationState::none());
    EXPECT_EQ(flowEventsOf("password_sign_in").back(),
              outcome("password_sign_in", "kratos", "failed", "provider", "client_error"));
}

TEST_F(AuthControllerTest, PasswordRecoveryGoesFromCodeToNewPassword) {
    const QString email = QStringLiteral("ada@example.com");
    auto kratos = makeKratos();
    auto controller = make(kratos);
    test::runSync(controller->resetPassword(email));
    EXPECT_EQ(controller->recoveryState(), RecoveryState::codeSent(email));
    EXPECT_EQ(flowEventsOf("password_reset").back(),
              outcome("password_reset", "kratos", "requires_action", "provider", "recovery_code_sent"));

    EXPECT_THROW(test::runSync(controller->submitRecoveryCode(QStringLiteral("999999"))), KratosAuthError);
    EXPECT_EQ(controller->recoveryState(), RecoveryState::codeSent(email));
    test::runSync(controller->submitRecoveryCode(*server.lastRecoveryCode(email)));
    EXPECT_EQ(controller->recoveryState(), RecoveryState::codeVerified());

    test::runSync(controller->setNewPassword(QStringLiteral("a new secret phrase")));
    EXPECT_EQ(controller->recoveryState(), RecoveryState::idle());
    EXPECT_EQ(server.identityByEmail(email)->password, QStringLiteral("a new secret phrase"));
    EXPECT_EQ(controller->linkingState(), LinkingState::idle());

    // Dismissing drops the recovery session on the client too.
    test::runSync(controller->resetPassword(email));
    controller->dismissRecovery();
    EXPECT_EQ(controller->recoveryState(), RecoveryState::idle());
    EXPECT_FALSE(kratos->hasRecoverySession());
}

TEST_F(AuthControllerTest, GoogleIntoAPasswordAccountLinksWithThePassword) {
    const QString email = QStringLiteral("ada@example.com");
    webAuth->user = [this, email](const QUrl& url) { return server.finishGoogleConsent(url, email); };
    auto controller = make(makeKratos());
    test::runSync(controller->signInWithGoogle(QStringLiteral("vesk")));
    EXPECT_EQ(controller->linkingState(), LinkingState::passwordRequired(email));
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_EQ(flowEventsOf("google_sign_in").back(),
              outcome("google_sign_in", "kratos", "requires_action", "provider", "account_linking"));

    EXPECT_THROW(test::runSync(controller->completeLinking(email, QStringLiteral("wrong"))), KratosAuthError);
    EXPECT_EQ(controller->linkingState(), LinkingState::passwordRequired(email));
    test::runSync(controller->completeLinking(email, QStringLiteral("correct horse")));
    EXPECT_EQ(controller->linkingState(), LinkingState::idle());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_TRUE(server.identityByEmail(email)->googleLinked);
}

TEST_F(AuthControllerTest, LinkingThroughRecoveryLeavesPasswordRecoveryAlone) {
    const QString email = QStringLiteral("ada@example.com");
    webAuth->user = [this, email](const QUrl& url) { return server.finishGoogleConsent(url, email); };
    auto controller = make(makeKratos());
    test::runSync(controller->signInWithGoogle(QStringLiteral("vesk")));

    test::runSync(controller->startLinkingRecovery(email));
    EXPECT_EQ(controller->linkingState(), LinkingState::recovering(email));
    test::runSync(controller->submitLinkingRecoveryCode(*server.lastRecoveryCode(email)));
    EXPECT_EQ(controller->linkingState(), LinkingState::settingPassword(email));
    test::runSync(controller->setLinkingPassword(QStringLiteral("a fresh linking secret")));
    EXPECT_EQ(controller->linkingState(), LinkingState::idle());
    EXPECT_EQ(controller->recoveryState(), RecoveryState::idle());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_TRUE(server.identityByEmail(email)->googleLinked);
    EXPECT_EQ(flowEventsOf("linking_password").back(),
              outcome("linking_password", "kratos", "succeeded", "provider", "identity_linked"));
}

TEST_F(AuthControllerTest, OperationsThatNeedTheIdentityServerRefuseWithoutIt) {
    using Op = std::function<QCoro::Task<void>(AuthController&)>;
    struct Row {
        QString flow;
        Op op;
        std::optional<QString> thrown; // AuthControllerError message
        QString outcomeWord;
        QString reason;
    };
    const QString notConfigured = QStringLiteral("Kratos not configured");
    const QString noRecovery = QStringLiteral("No active recovery flow");
    const std::vector<Row> rows{
        {"verify", [](AuthController& c) { return c.submitVerificationCode("1"); }, notConfigured, "failed", "not_configured"},
        {"set_password", [](AuthController& c) { return c.setNewPassword("p"); }, notConfigured, "failed", "not_configured"},
        {"linking", [](AuthController& c) { return c.completeLinking("e", "p"); }, notConfigured, "failed", "not_configured"},
        {"linking_password", [](AuthController& c) { return c.setLinkingPassword("p"); }, notConfigured, "failed", "not_configured"},
        {"linking_recovery", [](AuthController& c) { return c.startLinkingRecovery("e"); }, notConfigured, "skipped", "not_configured"},
        {"recovery_verify", [](AuthController& c) { return c.submitRecoveryCode("1"); }, noRecovery, "failed", "no_active_flow"},
        {"linking_recovery_verify", [](AuthController& c) { return c.submitLinkingRecoveryCode("1"); }, noRecovery, "failed", "no_active_flow"},
        {"verify_resend", [](AuthController& c) { return c.resendVerificationCode(); }, std::nullopt, "skipped", "no_active_flow"},
        {"password_reset", [](AuthController& c) { return c.resetPassword("e"); }, std::nullopt, "skipped", "not_configured"},
        {"password_sign_in", [](AuthController& c) { return c.signInWithPassword("e", "p"); }, std::nullopt, "skipped", "not_configured"},
        {"google_sign_in", [](AuthController& c) { return c.signInWithGoogle("vesk"); }, std::nullopt, "skipped", "not_configured"},
        {"sign_up", [](AuthController& c) { return c.signUp("e", "p"); }, std::nullopt, "skipped", "not_configured"},
    };
    auto controller = make(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flow.toStdString());
        std::optional<QString> thrown;
        try {
            test::runSync(row.op(*controller));
        } catch (const AuthControllerError& e) {
            thrown = e.message();
        }
        EXPECT_EQ(thrown, row.thrown);
        EXPECT_EQ(flowEventsOf(row.flow),
                  (std::vector<FlowEvent>{started(row.flow, "none", "start"),
                                          outcome(row.flow, "none", row.outcomeWord, "provider", row.reason)}));
    }
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_FALSE(controller->isRestoring());
}

TEST_F(AuthControllerTest, DeepLinksOnlyAdvanceTheBrowserSignInThatWaitsForThem) {
    auto controller = make(makeKratos(browser));
    EXPECT_FALSE(controller->handleDeepLink(QUrl(QStringLiteral("vesk://callback?code=x"))));
    EXPECT_EQ(flowEventsOf("deep_link").back(),
              outcome("deep_link", "kratos", "skipped", "callback", "no_fallback_provider"));

    auto signInTask = spawn([&](CancellationToken) { return controller->signInWithGoogle(QStringLiteral("vesk")); });
    ASSERT_TRUE(pumpUntil([&] { return !browserOpened.isEmpty(); }));
    EXPECT_FALSE(controller->handleDeepLink(QUrl(QStringLiteral("other://callback"))));
    EXPECT_TRUE(browser->isPending());

    const QUrl callback = server.finishGoogleConsent(browserOpened.last(), QStringLiteral("b@example.com"));
    EXPECT_TRUE(controller->handleDeepLink(callback));
    EXPECT_EQ(flowEventsOf("deep_link").back(),
              outcome("deep_link", "kratos", "succeeded", "callback", "browser_flow_advanced"));
    ASSERT_TRUE(pumpUntil([&] { return signInTask.isFinished(); }));
    EXPECT_FALSE(signInTask.error());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(controller->displayEmail(), QStringLiteral("b@example.com"));
}

TEST_F(AuthControllerTest, LegacyBrowserSignInTakesOnlyItsOwnCallback) {
    auto supabase = makeSupabase();
    auto controller = make(nullptr, supabase);
    auto signInTask = spawn([&](CancellationToken) { return controller->signInWithGoogle(QStringLiteral("vesk")); });
    ASSERT_TRUE(pumpUntil([&] { return !browserOpened.isEmpty(); }));
    const QUrl authorize = browserOpened.last();
    const QUrl callback = gotrue.finishGoogleConsent(authorize, QStringLiteral("g@example.com"));
    QUrl forged = callback;
    QUrlQuery query(forged);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
    forged.setQuery(query);

    for (const QUrl& stray : {QUrl(QStringLiteral("vesk://settings")), forged,
                              QUrl(QStringLiteral("vesk://elsewhere?") + callback.query())}) {
        SCOPED_TRACE(stray.toString().toStdString());
        EXPECT_FALSE(controller->handleDeepLink(stray));
        EXPECT_EQ(flowEventsOf("deep_link").back(),
                  outcome("deep_link", "supabase", "ignored", "callback", "not_auth_callback"));
        EXPECT_TRUE(supabase->hasPendingBrowserSignIn());
    }

    EXPECT_TRUE(controller->handleDeepLink(callback));
    ASSERT_TRUE(pumpUntil([&] { return signInTask.isFinished(); }));
    EXPECT_FALSE(signInTask.error());
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(flowEventsOf("google_sign_in").back(),
              outcome("google_sign_in", "supabase", "succeeded", "provider", "session_established"));
}

TEST_F(AuthControllerTest, ARefusedLegacyCodeExchangeReachesTheSignInScreen) {
    auto supabase = makeSupabase();
    auto controller = make(nullptr, supabase);
    auto signInTask = spawn([&](CancellationToken) { return controller->signInWithGoogle(QStringLiteral("vesk")); });
    ASSERT_TRUE(pumpUntil([&] { return !browserOpened.isEmpty(); }));
    gotrue.failNext(QStringLiteral("/auth/v1/token?grant_type=pkce"), 400,
                    json{{"error", "invalid_grant"}, {"error_description", "Code has expired"}});
    EXPECT_TRUE(controller->handleDeepLink(gotrue.finishGoogleConsent(browserOpened.last(), QStringLiteral("g@example.com"))));
    ASSERT_TRUE(pumpUntil([&] { return signInTask.isFinished(); }));
    EXPECT_TRUE(signInTask.error());
    EXPECT_FALSE(controller->isSignedIn());
    ASSERT_TRUE(controller->errorMessage());
    EXPECT_FALSE(controller->errorMessage()->isEmpty());
    EXPECT_EQ(flowEventsOf("google_sign_in").back(),
              outcome("google_sign_in", "supabase", "failed", "provider", "client_error"));
}

} // namespace
