#include "AuthControllerFixture.h"

#include "VeskKit/Service/VeskEndpoint.h"

using namespace vesk;
using namespace vesk::authtest;

namespace {

using Route = AuthController::Route;

TEST_F(AuthControllerTest, RouteFollowsRestoreThenSignInAndSignalsOnlyRealChanges) {
    auto kratos = makeKratos();
    auto controller = make(kratos);
    SignalCount route(controller.get(), &AuthController::routeChanged);
    SignalCount restoring(controller.get(), &AuthController::isRestoringChanged);
    SignalCount signedIn(controller.get(), &AuthController::isSignedInChanged);
    SignalCount name(controller.get(), &AuthController::displayNameChanged);
    SignalCount scope(controller.get(), &AuthController::authenticatedTenantScopeChanged);
    EXPECT_EQ(controller->route(), Route::restoring);

    test::runSync(controller->restoreSession());
    EXPECT_EQ(controller->route(), Route::signedOut);
    EXPECT_EQ(route.count(), 1);
    EXPECT_EQ(restoring.count(), 1);
    EXPECT_EQ(signedIn.count(), 0);

    signIn(*controller);
    EXPECT_EQ(controller->route(), Route::signedIn);
    EXPECT_EQ(route.count(), 2);
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(scope.count(), 1);
    EXPECT_EQ(controller->authenticatedTenantScope(), (CaptureTenantScope{orgA, workspaceA}));

    // Re-reading the same session writes equal values: nobody hears of it.
    test::runSync(controller->refreshIfNeeded());
    test::runSync(controller->tokenProvider()());
    EXPECT_EQ(route.count(), 2);
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(scope.count(), 1);
}

TEST_F(AuthControllerTest, AccountNamesComeFromTheSessionNameOrTheAddress) {
    struct Row {
        QString email;
        std::optional<QString> name;
        std::optional<QString> accountName;
        std::optional<QString> displayName;
    };
    const std::vector<Row> rows{
        {QStringLiteral("grace@example.com"), QStringLiteral("  Grace Hopper \n"), QStringLiteral("Grace Hopper"),
         QStringLiteral("Grace Hopper")},
        {QStringLiteral("blank@example.com"), QStringLiteral("   "), std::nullopt, QStringLiteral("blank")},
        {QStringLiteral("@lead.example"), std::nullopt, std::nullopt, QStringLiteral("lead.example")},
        {QStringLiteral("noatsign"), std::nullopt, std::nullopt, QStringLiteral("noatsign")},
    };
    auto controller = make(makeKratos());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.email.toStdString());
        server.addIdentity(row.email, QStringLiteral("pass word 1"), row.name);
        test::runSync(controller->signInWithPassword(row.email, QStringLiteral("pass word 1")));
        EXPECT_EQ(controller->displayEmail(), row.email);
        EXPECT_EQ(controller->accountName(), row.accountName);
        EXPECT_EQ(controller->displayName(), row.displayName);
        EXPECT_TRUE(controller->userID().has_value());
        EXPECT_TRUE(controller->accountCreatedAt().has_value());
        test::runSync(controller->signOut());
        EXPECT_FALSE(controller->displayName());
        EXPECT_FALSE(controller->userID());
    }
}

TEST_F(AuthControllerTest, LegacySessionShowsOnlyWhileTheIdentityServerHasNone) {
    gotrue.addUser(QStringLiteral("old@example.com"), QStringLiteral("legacy pw"), QStringLiteral("  "));
    auto kratos = makeKratos();
    auto supabase = makeSupabase();
    auto controller = make(nullptr, supabase);
    test::runSync(controller->signInWithPassword(QStringLiteral("old@example.com"), QStringLiteral("legacy pw")));
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(controller->displayEmail(), QStringLiteral("old@example.com"));
    // No address fallback on the legacy path.
    EXPECT_FALSE(controller->accountName());
    EXPECT_FALSE(controller->displayName());
    EXPECT_FALSE(controller->accountCreatedAt());
    EXPECT_EQ(controller->userID(), supabase->session()->userID);

    // With an identity-server session, reading a legacy client without one
    // (here after a stray deep link) changes nothing.
    auto mixed = make(kratos, makeSupabase());
    signIn(*mixed);
    SignalCount signedIn(mixed.get(), &AuthController::isSignedInChanged);
    EXPECT_FALSE(mixed->handleDeepLink(QUrl(QStringLiteral("vesk://auth-callback#access_token=a&refresh_token=b"))));
    EXPECT_TRUE(mixed->isSignedIn());
    EXPECT_EQ(mixed->displayEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(signedIn.count(), 0);
}

TEST_F(AuthControllerTest, FlowEventsNameTheConfiguredProvidersAndWarnOnlyOnFailure) {
    struct Row {
        bool kratos;
        bool legacy;
        QString provider;
    };
    for (const Row& row : {Row{true, false, "kratos"}, Row{false, true, "supabase"}, Row{true, true, "mixed"},
                           Row{false, false, "none"}}) {
        SCOPED_TRACE(row.provider.toStdString());
        auto controller = make(row.kratos ? makeKratos() : nullptr, row.legacy ? makeSupabase() : nullptr);
        const auto before = flowEvents().size();
        controller->cancelPendingBrowserSignIn();
        auto events = flowEvents();
        ASSERT_EQ(events.size(), before + 2);
        EXPECT_EQ(events[before], started("google_sign_in_cancel", row.provider, "cancel"));
        EXPECT_EQ(events[before + 1], outcome("google_sign_in_cancel", row.provider, "cancelled", "local", "user_requested"));
    }

    // A failing operation publishes a warning outcome, then throws.
    auto controller = make(makeKratos(), makeSupabase());
    bool sawOutcomeBeforeThrow = false;
    try {
        test::runSync(controller->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("wrong")));
    } catch (const KratosAuthError&) {
        sawOutcomeBeforeThrow = flowEventsOf("password_sign_in").size() == 2;
    }
    EXPECT_TRUE(sawOutcomeBeforeThrow);
    EXPECT_EQ(flowEventsOf("password_sign_in"),
              (std::vector<FlowEvent>{started("password_sign_in", "mixed", "start"),
                                      outcome("password_sign_in", "mixed", "failed", "provider", "client_error")}));
    EXPECT_TRUE(controller->errorMessage().has_value());
    EXPECT_FALSE(controller->isSignedIn());
}

TEST_F(AuthControllerTest, TheBundleDecidesWhichBackEndsExist) {
    const QString kratosURL = server.baseUrl().toString();
    struct Row {
        QHash<QString, QString> info;
        bool controller;
        bool kratos;
    };
    const std::vector<Row> rows{
        {{}, false, false},
        {{{"VeskGoogleClientID", "123-abc.apps.googleusercontent.com"},
          {"VeskGoogleServerClientID", "123-def.apps.googleusercontent.com"}},
         false,
         false},
        {{{"KratosURL", kratosURL}}, false, false},
        {{{"KratosURL", kratosURL}, {"OrgServiceURL", kratosURL}}, true, true},
        {{{"SupabaseURL", gotrue.baseUrl().toString()}, {"SupabaseAnonKey", "anon"}}, true, false},
        {{{"KratosURL", kratosURL},
          {"OrgServiceURL", kratosURL},
          {"SupabaseURL", gotrue.baseUrl().toString()},
          {"SupabaseAnonKey", "anon"}},
         true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.info.keys().join(QLatin1Char(',')).toStdString());
        auto controller = AuthController::factory(platform::BundleInfo(row.info), store, VeskEndpoint::local(), sealed);
        ASSERT_EQ(controller != nullptr, row.controller);
        if (controller) {
            EXPECT_EQ(controller->isKratosActive(), row.kratos);
        }
    }
}

} // namespace
