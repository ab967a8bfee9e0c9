#include "LegacyAuthFixture.h"

namespace vesk::legacyauthtest {
namespace {

QUrlQuery queryOf(const QUrl& url) { return QUrlQuery(url); }

// The callback address the browser would be sent to for the opened page,
// with the given extra query and fragment.
QUrl callbackFor(const QUrl& authorize, const QString& extraQuery, const QString& fragment = {}) {
    QUrl callback(queryOf(authorize).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    if (!extraQuery.isEmpty()) callback.setQuery(callback.query() + QLatin1Char('&') + extraQuery);
    if (!fragment.isEmpty()) callback.setFragment(fragment, QUrl::TolerantMode);
    return callback;
}

TEST_F(LegacyAuthTest, GoogleSignInRunsPkceThroughTheBrowser) {
    webAuth->user = [this](const QUrl& url) {
        return server.finishGoogleConsent(url, QStringLiteral("ada@example.com"));
    };
    test::runSync(auth->signInWithGoogle(QStringLiteral("Vesk")));

    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->userID, QUuid::fromString(userID));
    EXPECT_FALSE(auth->hasPendingBrowserSignIn());

    ASSERT_EQ(webAuth->opened.size(), 1);
    EXPECT_EQ(webAuth->schemes.front(), QStringLiteral("Vesk"));
    const QUrl opened = webAuth->opened.front();
    EXPECT_EQ(opened.path(), QStringLiteral("/auth/v1/authorize"));
    const auto items = queryOf(opened).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("provider"), QStringLiteral("google")));
    EXPECT_EQ(items[1].first, QStringLiteral("redirect_to"));
    EXPECT_TRUE(items[1].second.startsWith(QStringLiteral("Vesk://auth-callback?state=")));
    EXPECT_EQ(items[2].first, QStringLiteral("code_challenge"));
    EXPECT_EQ(items[3], qMakePair(QStringLiteral("code_challenge_method"), QStringLiteral("s256")));

    // The exchange carries the verifier; the server checked it against the challenge.
    const auto exchange = server.requests(QStringLiteral("/auth/v1/token")).back();
    EXPECT_EQ(exchange.query.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("pkce"));
    const json sent = body(exchange);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent.contains("auth_code"));
    EXPECT_EQ(QString::fromLatin1(
                  base64UrlEncode(sha256(QByteArray::fromStdString(sent["code_verifier"].get<std::string>())))),
              items[2].second);
}

TEST_F(LegacyAuthTest, ARefusedCodeExchangeIsThrownToTheCaller) {
    webAuth->user = [this](const QUrl& url) {
        return server.finishGoogleConsent(url, QStringLiteral("ada@example.com"));
    };
    server.failNext(QStringLiteral("/auth/v1/token?grant_type=pkce"), 400,
                    {{"error", "invalid_grant"}, {"error_description", "invalid flow state"}});
    auto error = authErrorOf([&] { test::runSync(auth->signIn(QStringLiteral("vesk"))); });
    EXPECT_EQ(error, AuthError::signInRejected(QStringLiteral("invalid flow state")));
    EXPECT_FALSE(auth->session());
}

TEST_F(LegacyAuthTest, ACallbackOfAnotherAttemptOrPlaceIsRefusedBeforeAnyExchange) {
    const QString sub = userID;
    const QString token = tokenWithClaims({{"sub", sub.toStdString()}});
    const QString tokens = QStringLiteral("access_token=%1&refresh_token=r").arg(token);
    struct Case {
        const char* name;
        std::function<QUrl(const QUrl&)> callback;
    };
    const std::vector<Case> cases = {
        {"wrong host", [&](const QUrl&) { return QUrl(QStringLiteral("vesk://elsewhere?code=c#") + tokens); }},
        {"no state", [&](const QUrl&) { return QUrl(QStringLiteral("vesk://auth-callback?code=c#") + tokens); }},
        {"another state",
         [&](const QUrl&) { return QUrl(QStringLiteral("vesk://auth-callback?state=forged&code=c#") + tokens); }},
        {"right state, wrong host",
         [&](const QUrl& opened) {
             QUrl url = callbackFor(opened, QStringLiteral("code=c"), tokens);
             url.setHost(QStringLiteral("other"));
             return url;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webAuth->user = c.callback;
        auto error = authErrorOf([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), AuthError::Kind::transport);
        EXPECT_FALSE(auth->session());
        EXPECT_TRUE(server.requests(QStringLiteral("/auth/v1/token")).isEmpty());
    }
}

TEST_F(LegacyAuthTest, TokenCallbackFragmentsAreReadLikeTheServiceWritesThem) {
    const QString otherAccount = QStringLiteral("99999999-8888-7777-6666-555555555555");
    const QString access = tokenWithClaims({{"sub", userID.toStdString()}});
    struct Case {
        const char* name;
        QString fragment;
        QString extraQuery;
        std::optional<QString> refreshToken; // none: the callback fails
        qint64 lifetime = 3600;
    };
    const std::vector<Case> cases = {
        {"no lifetime", QStringLiteral("access_token=%1&refresh_token=r1").arg(access), {}, QStringLiteral("r1")},
        {"lifetime given",
         QStringLiteral("access_token=%1&refresh_token=r1&expires_in=120").arg(access),
         {},
         QStringLiteral("r1"),
         120},
        {"signed lifetime",
         QStringLiteral("access_token=%1&refresh_token=r1&expires_in=+90").arg(access),
         {},
         QStringLiteral("r1"),
         90},
        {"lifetime not decimal",
         QStringLiteral("access_token=%1&refresh_token=r1&expires_in=1h").arg(access),
         {},
         QStringLiteral("r1")},
        {"escaped value",
         QStringLiteral("access_token=%1&refresh_token=a%252Fb").arg(access),
         {},
         QStringLiteral("a/b")},
        {"stray percent",
         QStringLiteral("access_token=%1&refresh_token=50%25off").arg(access),
         {},
         QStringLiteral("50%off")},
        {"escaped ampersand splits",
         QStringLiteral("access_token=%1%26refresh_token=r2").arg(access),
         {},
         QStringLiteral("r2")},
        {"last repeat wins",
         QStringLiteral("access_token=%1&refresh_token=r1&refresh_token=r3").arg(access),
         {},
         QStringLiteral("r3")},
        {"broken pieces ignored",
         QStringLiteral("junk&=x&y=&access_token=%1&&refresh_token=r4").arg(access),
         {},
         QStringLiteral("r4")},
        {"fragment wins over code", QStringLiteral("access_token=%1&refresh_token=r5").arg(access),
         QStringLiteral("code=c1"), QStringLiteral("r5")},
        {"access token only", QStringLiteral("access_token=%1").arg(access), {}, std::nullopt},
        {"token names no account", QStringLiteral("access_token=opaque&refresh_token=r6"), {}, std::nullopt},
        {"first code without value", {}, QStringLiteral("code=&code=c2"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::runSync(auth->signOut());
        store.set(otherAccount, Key::supabaseUserID);
        webAuth->user = [&](const QUrl& opened) { return callbackFor(opened, c.extraQuery, c.fragment); };
        if (c.refreshToken) {
            test::runSync(auth->signInWithGoogle(QStringLiteral("vesk")));
            ASSERT_TRUE(auth->session());
            EXPECT_EQ(auth->session()->refreshToken, *c.refreshToken);
            EXPECT_EQ(auth->session()->userID, QUuid::fromString(userID)) << "the token's own subject";
            EXPECT_EQ(auth->session()->expiresAt, clock.now().addSecs(c.lifetime));
            EXPECT_FALSE(auth->session()->email);
            EXPECT_EQ(stored(Key::supabaseUserID), userID.toUpper());
        } else {
            auto error = authErrorOf([&] { test::runSync(auth->signInWithGoogle(QStringLiteral("vesk"))); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), AuthError::Kind::transport);
            EXPECT_FALSE(auth->session());
        }
        EXPECT_TRUE(server.requests(QStringLiteral("/auth/v1/token")).isEmpty()) << "no exchange";
    }
}

class DeepLinkTest : public LegacyAuthTest {
protected:
    void SetUp() override {
        LegacyAuthTest::SetUp();
        browser = std::make_shared<BrowserDeepLinkWebAuth>([this](const QUrl& url) {
            opened << url;
            return true;
        });
        auth = make(browser);
    }
    TaskHandle startSignIn() {
        return spawn([this](CancellationToken) { return auth->signInWithGoogle(QStringLiteral("vesk")); });
    }
    std::exception_ptr finish(const TaskHandle& handle) {
        test::runSync(awaitHandle(handle));
        return handle.error();
    }

    std::shared_ptr<BrowserDeepLinkWebAuth> browser;
    QList<QUrl> opened;
};

TEST_F(DeepLinkTest, ADeepLinkWithoutAPendingSignInIsIgnored) {
    const QString access = tokenWithClaims({{"sub", userID.toStdString()}});
    auth->handleDeepLink(QUrl(QStringLiteral("vesk://auth-callback#access_token=%1&refresh_token=r").arg(access)));
    auth->handleDeepLink(QUrl(QStringLiteral("vesk://auth-callback?code=c")));
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(auth->lastError());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(DeepLinkTest, TheBrowserCallbackCompletesTheSignIn) {
    auto handle = startSignIn();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(auth->hasPendingBrowserSignIn());
    const QUrl callback = server.finishGoogleConsent(opened.front(), QStringLiteral("ada@example.com"));

    // A forged link first: ignored, the sign-in keeps waiting.
    auth->handleDeepLink(QUrl(QStringLiteral("vesk://auth-callback?state=forged&code=c")));
    EXPECT_TRUE(auth->hasPendingBrowserSignIn());
    EXPECT_FALSE(handle.isFinished());

    auth->handleDeepLink(callback);
    EXPECT_EQ(finish(handle), nullptr);
    ASSERT_TRUE(auth->session());
    EXPECT_EQ(auth->session()->userID, QUuid::fromString(userID));
    EXPECT_FALSE(auth->hasPendingBrowserSignIn());

    // The same callback again finds nothing pending.
    auth->handleDeepLink(callback);
    EXPECT_EQ(server.requests(QStringLiteral("/auth/v1/token")).size(), 1);
}

TEST_F(DeepLinkTest, TheControllersRouteThroughTheBrowserPerformerWorksToo) {
    auto handle = startSignIn();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(browser->handleCallback(server.finishGoogleConsent(opened.front(), QStringLiteral("ada@example.com"))));
    EXPECT_EQ(finish(handle), nullptr);
    EXPECT_TRUE(auth->session());
}

TEST_F(DeepLinkTest, FailuresOfADeepLinkCallbackLandInLastErrorAndReachTheSignIn) {
    struct Case {
        const char* name;
        bool refuseExchange;
        QString query; // added to the callback
        AuthError expected;
    };
    const std::vector<Case> cases = {
        {"no tokens", false, {}, AuthError::transport(QStringLiteral("Auth callback contained no tokens"))},
        {"refused exchange", true, QStringLiteral("code=stale"),
         AuthError::signInRejected(QStringLiteral("invalid flow state"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth->setLastError(std::nullopt);
        if (c.refuseExchange)
            server.failNext(QStringLiteral("/auth/v1/token?grant_type=pkce"), 400,
                            {{"error", "invalid_grant"}, {"error_description", "invalid flow state"}});
        auto handle = startSignIn();
        ASSERT_FALSE(opened.isEmpty());
        auth->handleDeepLink(callbackFor(opened.back(), c.query));
        std::exception_ptr failure = finish(handle);
        ASSERT_TRUE(failure);
        auto thrown = authErrorOf([&] { std::rethrow_exception(failure); });
        EXPECT_EQ(thrown, c.expected);
        EXPECT_EQ(auth->lastError(), c.expected);
        EXPECT_FALSE(auth->session());
        EXPECT_FALSE(browser->isPending());
    }
}

} // namespace
} // namespace vesk::legacyauthtest
