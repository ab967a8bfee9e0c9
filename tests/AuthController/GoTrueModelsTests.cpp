#include "VeskKit/Auth/GoTrueModels.h"

#include <gtest/gtest.h>

using namespace vesk;
using json = nlohmann::json;

namespace {

json parsed(const QByteArray& body) { return json::parse(body.toStdString()); }

TEST(GoTrueModels, RequestBodies) {
    EXPECT_EQ(parsed(goTrueSignUpBody("a@b.c", "pw", std::nullopt)), (json{{"email", "a@b.c"}, {"password", "pw"}}));
    EXPECT_EQ(parsed(goTrueSignUpBody("a@b.c", "pw", QStringLiteral("Ann"))),
              (json{{"email", "a@b.c"}, {"password", "pw"}, {"data", {{"full_name", "Ann"}}}}));
    EXPECT_EQ(parsed(goTrueCodeExchangeBody("code", QStringLiteral("verifier"))),
              (json{{"auth_code", "code"}, {"code_verifier", "verifier"}}));
    EXPECT_EQ(parsed(goTrueRefreshBody("r")), (json{{"refresh_token", "r"}}));
}

TEST(GoTrueModels, SessionDecoding) {
    auto minimal = GoTrueSession::decode(R"({"access_token":"a","refresh_token":"r","extra":1})");
    EXPECT_EQ(minimal.accessToken, "a");
    EXPECT_FALSE(minimal.expiresIn);
    EXPECT_FALSE(minimal.user);

    auto full = GoTrueSession::decode(
        R"({"access_token":"a","refresh_token":"r","expires_in":3600,
            "user":{"id":"u-1","email":null,"user_metadata":{"full_name":"Ann","tags":[1]}}})");
    EXPECT_EQ(full.expiresIn, 3600);
    ASSERT_TRUE(full.user);
    EXPECT_FALSE(full.user->email);
    EXPECT_EQ(full.user->fullName(), QStringLiteral("Ann"));
    EXPECT_EQ(full.user->userMetadata->at(QStringLiteral("tags")).kind, AnyJSON::Kind::other);

    for (const char* bad : {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
                            R"({"access_token":"a","refresh_token":"r","user":{"email":"x"}})", "[]", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GoTrueSession::decode(bad), GoTrueDecodeError);
    }
}

TEST(GoTrueModels, FullNameOnlyFromAStringEntry) {
    const struct {
        const char* metadata;
        std::optional<QString> expected;
    } cases[] = {
        {R"({"full_name":"Ann"})", QStringLiteral("Ann")},
        {R"({"full_name":5})", std::nullopt},
        {R"({"full_name":null})", std::nullopt},
        {R"({"name":"Ann"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        auto user = GoTrueUser::fromJson(json{{"id", "u"}, {"user_metadata", json::parse(c.metadata)}});
        EXPECT_EQ(user.fullName(), c.expected);
    }
}

TEST(GoTrueModels, ErrorMessages) {
    EXPECT_EQ(GoTrueError::decode(R"({"error":"e","error_description":"d"})").message(), QStringLiteral("d"));
    EXPECT_EQ(GoTrueError::decode(R"({"msg":"m","code":"c"})").message(), QStringLiteral("m"));
    EXPECT_FALSE(GoTrueError::decode("{}").message());
    EXPECT_THROW(GoTrueError::decode(R"({"msg":"m","code":400})"), GoTrueDecodeError);
    EXPECT_EQ(GoTrueConfirmEnvelope::decode(R"({"msg":"check mail"})").msg, QStringLiteral("check mail"));
    EXPECT_THROW(GoTrueConfirmEnvelope::decode("\"text\""), GoTrueDecodeError);
}

} // namespace
