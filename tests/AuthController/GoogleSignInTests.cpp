#include "TestFixtures.h"

#include "VeskKit/Auth/GoogleSignIn.h"
#include "VeskKit/Core/Crypto.h"
#include "tests/support/TestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace vesk;

namespace {

const QString kClient = QStringLiteral("111-abc.apps.googleusercontent.com");
const QString kServer = QStringLiteral("111-srv.apps.googleusercontent.com");

// Answers the authorization page with a callback built by `answer` from the
// URL it was sent to.
class ScriptedWebAuth final : public WebAuthPerforming {
public:
    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override {
        urls.push_back(url);
        schemes.push_back(callbackScheme);
        QUrl callback = answer(QUrlQuery(url));
        co_return callback;
    }
    void cancel() override { ++cancels; }

    std::function<QUrl(const QUrlQuery&)> answer;
    std::vector<QUrl> urls;
    std::vector<QString> schemes;
    int cancels = 0;
};

QString jwtWith(const nlohmann::json& payload) {
    const auto text = payload.dump();
    return QStringLiteral("e30.") + QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(text))) +
           QStringLiteral(".sig");
}

TEST(GoogleSignInValues, PkceChallengeMatchesTheReferenceVector) {
    EXPECT_EQ(GoogleOAuthIDTokenProvider::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(GoogleOAuthIDTokenProvider::makeNonce().size(), 43);
    EXPECT_EQ(GoogleIDTokenProviding::randomURLSafe(16).size(), 22);
}

TEST(GoogleSignInValues, ConfigurationFromTheBundle) {
    auto lookup = [](QString client, QString server) {
        return [=](const QString& key) -> std::optional<QString> {
            return key == NativeGoogleConfig::clientIDKey ? client : server;
        };
    };
    auto config = NativeGoogleConfig::fromInfoLookup(lookup(QStringLiteral(" ") + kClient + QStringLiteral("\n"), kServer));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->clientID, kClient);
    EXPECT_EQ(config->redirectScheme(), "com.googleusercontent.apps.111-abc");
    EXPECT_EQ(config->redirectURI(), "com.googleusercontent.apps.111-abc:/oauth2redirect");
    EXPECT_TRUE(config->sharesProjectWithServerClient());
    EXPECT_FALSE((NativeGoogleConfig{kClient, QStringLiteral("222-srv.apps.googleusercontent.com")}
                      .sharesProjectWithServerClient()));
    EXPECT_FALSE((NativeGoogleConfig{kClient, QStringLiteral("---")}.sharesProjectWithServerClient()));
    EXPECT_FALSE(NativeGoogleConfig::fromInfoLookup(lookup(QStringLiteral("111-abc.example.com"), kServer)));
    EXPECT_FALSE(NativeGoogleConfig::fromInfoLookup(lookup(QStringLiteral("  "), kServer)));
    EXPECT_EQ((NativeGoogleConfig{QStringLiteral("a.b.c"), {}}.redirectURI()), "c.b.a:/oauth2redirect");
}

TEST(GoogleSignInValues, CallbackCodeIsCheckedAgainstState) {
    using E = NativeGoogleError;
    const struct {
        const char* url;
        std::optional<E> error;
    } cases[] = {
        {"scheme:/oauth2redirect?code=c1&state=s", std::nullopt},
        {"scheme:/oauth2redirect?error=access_denied&state=wrong", E::googleError(QStringLiteral("access_denied"))},
        {"scheme:/oauth2redirect?code=c1&state=t", E::stateMismatch()},
        {"scheme:/oauth2redirect?code=c1", E::stateMismatch()},
        {"scheme:/oauth2redirect?code=&state=s", E::badCallback()},
        {"scheme:/oauth2redirect", E::badCallback()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            EXPECT_EQ(GoogleOAuthIDTokenProvider::code(QUrl(QString::fromLatin1(c.url)), QStringLiteral("s")), "c1");
            EXPECT_FALSE(c.error);
        } catch (const NativeGoogleError& e) {
            EXPECT_EQ(std::optional<E>(e), c.error);
        }
    }
}

TEST(GoogleSignInValues, FormBodyAndClaims) {
    EXPECT_EQ(GoogleOAuthIDTokenProvider::formBody({{QStringLiteral("code"), QStringLiteral("4/a b")},
                                                    {QStringLiteral("client_id"), QStringLiteral("x~y")}}),
              QByteArray("client_id=x~y&code=4%2Fa%20b"));
    const QString token = jwtWith({{"nonce", "n-1"}, {"sub", 5}});
    EXPECT_EQ(GoogleOAuthIDTokenProvider::claim(QStringLiteral("nonce"), token), QStringLiteral("n-1"));
    EXPECT_FALSE(GoogleOAuthIDTokenProvider::claim(QStringLiteral("sub"), token));
    EXPECT_FALSE(GoogleOAuthIDTokenProvider::claim(QStringLiteral("nonce"), QStringLiteral("a.!!!.b")));
    EXPECT_FALSE(GoogleOAuthIDTokenProvider::claim(QStringLiteral("nonce"), QStringLiteral("only")));
}

class GoogleSignInFlow : public ::testing::Test {
protected:
    void SetUp() override {
        web->answer = [](const QUrlQuery& q) {
            return QUrl(QStringLiteral("com.googleusercontent.apps.111-abc:/oauth2redirect?code=4/xyz&state=") +
                        q.queryItemValue(QStringLiteral("state")));
        };
    }
    std::shared_ptr<ScriptedWebAuth> web = std::make_shared<ScriptedWebAuth>();
    std::shared_ptr<test::ScriptedHTTP> http = std::make_shared<test::ScriptedHTTP>();
    GoogleOAuthIDTokenProvider provider{NativeGoogleConfig{kClient, kServer}, web, http};
};

TEST_F(GoogleSignInFlow, SignsInWithPkceAndChecksTheNonce) {
    const QString token = jwtWith({{"nonce", "nonce-1"}});
    http->body = QByteArray::fromStdString(nlohmann::json{{"id_token", token.toStdString()}}.dump());
    EXPECT_EQ(test::runSync(provider.idToken(QStringLiteral("nonce-1"))), token);

    ASSERT_EQ(web->urls.size(), 1u);
    const QUrlQuery sent(web->urls.front());
    EXPECT_EQ(web->schemes.front(), "com.googleusercontent.apps.111-abc");
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("code_challenge_method")), "S256");
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("nonce")), "nonce-1");
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("audience")), kServer);
    EXPECT_TRUE(web->urls.front().toEncoded().contains("scope=openid%20email%20profile"));

    ASSERT_EQ(http->requests.size(), 1u);
    const QUrlQuery form(QString::fromUtf8(*http->requests.front().body));
    const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"));
    EXPECT_EQ(GoogleOAuthIDTokenProvider::codeChallenge(verifier), sent.queryItemValue(QStringLiteral("code_challenge")));
    EXPECT_TRUE(http->requests.front().body->startsWith("client_id="));
    EXPECT_TRUE(http->requests.front().body->contains("code=4%2Fxyz"));
    EXPECT_FALSE(http->requests.front().body->contains("secret"));
}

TEST_F(GoogleSignInFlow, RejectsBadExchangesAndForeignNonces) {
    const struct {
        int status;
        std::string body;
        NativeGoogleError expected;
    } cases[] = {
        {400, "", NativeGoogleError::tokenExchange(400)},
        {200, R"({"id_token":""})", NativeGoogleError::noIDToken()},
        {200, "[]", NativeGoogleError::noIDToken()},
        {200, nlohmann::json{{"id_token", jwtWith({{"nonce", "nonce-2"}}).toStdString()}}.dump(),
         NativeGoogleError::nonceMismatch()},
        {200, R"({"id_token":"a.%%%.b"})", NativeGoogleError::nonceMismatch()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http->status = c.status;
        http->body = QByteArray::fromStdString(c.body);
        try {
            test::runSync(provider.idToken(QStringLiteral("nonce-1")));
            ADD_FAILURE() << "signed in";
        } catch (const NativeGoogleError& e) {
            EXPECT_EQ(e, c.expected);
        }
    }
    provider.cancel();
    EXPECT_EQ(web->cancels, 1);
}

} // namespace
