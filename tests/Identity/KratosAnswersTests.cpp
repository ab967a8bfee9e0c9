#include "VeskKit/Auth/KratosAuthError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vesk;
using nlohmann::json;

namespace {

HTTPResponse answer(int status, HTTPHeaders headers = {}) {
    HTTPResponse r;
    r.statusCode = status;
    r.headers = std::move(headers);
    return r;
}

QByteArray body(const json& j) { return QByteArray::fromStdString(j.dump()); }

} // namespace

TEST(KratosAnswers, EdgeBlocksByRule) {
    const QByteArray geo = body({{"error", {{"code", "GEO_BLOCKED"}}}});
    struct Case {
        int status;
        HTTPHeaders headers;
        QByteArray data;
        std::optional<EdgeBlock> expected;
    };
    const std::vector<Case> cases{
        {403, {{"cf-ray", "abc-FRA"}}, geo, EdgeBlock{EdgeBlock::Kind::regionUnavailable, 403, QStringLiteral("abc-FRA")}},
        {400, {}, geo, std::nullopt},
        {200, {{"cf-mitigated", "CHALLENGE"}}, {}, EdgeBlock{EdgeBlock::Kind::securityCheck, 200, std::nullopt}},
        {403, {{"Content-Type", "text/html; charset=UTF-8"}}, "<html>", EdgeBlock{EdgeBlock::Kind::securityCheck, 403, std::nullopt}},
        {401, {{"Content-Type", "text/html; charset=UTF-8"}}, "<html>", std::nullopt},
        {429, {}, {}, EdgeBlock{EdgeBlock::Kind::rateLimited, 429, std::nullopt}},
        {500, {}, {}, EdgeBlock{EdgeBlock::Kind::serviceUnavailable, 500, std::nullopt}},
        {599, {}, {}, EdgeBlock{EdgeBlock::Kind::serviceUnavailable, 599, std::nullopt}},
        {600, {}, {}, std::nullopt},
        {404, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KratosAnswers::edgeBlock(c.data, answer(c.status, c.headers)), c.expected) << c.status;
    }
}

TEST(KratosAnswers, ParsesIdentityServerRefusals) {
    using K = KratosAuthError;
    const QString fb = QStringLiteral("Sign-in failed");
    EXPECT_EQ(KratosAnswers::parseKratosError({}, 400, fb), K::loginFailed(QStringLiteral("Sign-in failed (HTTP 400)")));
    EXPECT_EQ(KratosAnswers::parseKratosError(body({{"error", json::object()}}), 400, fb),
              K::loginFailed(QStringLiteral("Unknown error")));
    EXPECT_EQ(KratosAnswers::parseKratosError(body({{"error", {{"reason", "Address is not verified"}}}}), 400, fb),
              K::emailVerificationRequired(QString(), std::nullopt));
    const json verify{{"error",
                       {{"id", "session_verified_address_required"},
                        {"reason", "not verified"},
                        {"details",
                         {{"continue_with",
                           json::array({{{"action", "show_verification_ui"},
                                         {"flow", {{"id", "f1"}, {"verifiable_address", "a@b.co"}}}}})}}}}}};
    EXPECT_EQ(KratosAnswers::parseKratosError(body(verify), 400, fb),
              K::emailVerificationRequired(QStringLiteral("a@b.co"), QStringLiteral("f1")));
    EXPECT_EQ(KratosAnswers::parseKratosError(body({{"error", {{"message", "Resource already exists"}}}}), 409, fb),
              K::settingsConflict(QStringLiteral("Resource already exists")));

    auto ui = [](json messages, json nodes = json::array()) {
        return body({{"ui", {{"messages", std::move(messages)}, {"nodes", std::move(nodes)}}}});
    };
    EXPECT_EQ(KratosAnswers::parseKratosError(ui(json::array({{{"id", 4000006}, {"type", "error"}, {"text", "x"}}})), 400, fb),
              K::invalidCredentials(KratosAnswers::credentialsMismatchSentence));
    EXPECT_EQ(KratosAnswers::parseKratosError(ui(json::array({{{"type", "info"}, {"text", "hello"}}})), 400, fb),
              K::invalidCredentials(KratosAnswers::credentialsMismatchSentence));
    const json nodes = json::array(
        {{{"messages", json::array({{{"type", "error"}, {"text", "found in a data breaches list"}}})}},
         {{"messages", json::array({{{"type", "error"}, {"text", "An account exists already"}}})}}});
    EXPECT_EQ(KratosAnswers::parseKratosError(ui(json::array(), nodes), 400, fb),
              K::settingsConflict(QStringLiteral("found in a data breaches list. An account exists already")));
    EXPECT_EQ(KratosAnswers::parseKratosError(
                  ui(json::array({{{"type", "error"}, {"text", "password is too similar to the identifier"}}})), 400, fb)
                  .kind(),
              K::Kind::passwordTooSimilarToEmail);
}

TEST(KratosAnswers, RetryAfterIsClamped) {
    struct Case {
        std::optional<QByteArray> header;
        double seconds;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 60}, {" 30\t", 30}, {"2.5", 2.5}, {"0", 60}, {"-5", 60},
                                           {"1200", 600}, {"Wed, 21 Oct 2026 07:28:00 GMT", 60}}) {
        HTTPHeaders headers;
        if (c.header) headers.append({"Retry-After", *c.header});
        EXPECT_DOUBLE_EQ(KratosAnswers::retryAfterSeconds(answer(429, headers)), c.seconds);
    }
}

TEST(KratosAnswers, UserSentencesAndSupportCodes) {
    EXPECT_EQ(KratosAuthError::mintRateLimited(2.9).supportDetail(), "mint_rate_limited: retry_after=2");
    EXPECT_EQ(KratosAuthError::accountLinkingRequired(QString()).errorDescription(),
              "An account with this email already exists. Enter your password to link Google.");
    EXPECT_EQ(KratosAuthError::mintCustomerError(QStringLiteral("ip_not_allowed"), QStringLiteral("d")).errorDescription(),
              KratosAuthError::mintFailed(QString()).errorDescription());
    EXPECT_EQ(KratosAuthError::edgeBlocked({EdgeBlock::Kind::rateLimited, 429, std::nullopt}).supportDetail(),
              "rate_limited (HTTP 429)");
    EXPECT_EQ(EdgeBlock::kindFromRawValue(QStringLiteral("security_check")), EdgeBlock::Kind::securityCheck);
    EXPECT_EQ(EdgeBlock::kindFromRawValue(QStringLiteral("nope")), std::nullopt);
}

TEST(KratosAnswers, EmailsAndCsrfTokens) {
    const json messages{{"messages",
                         json::array({{{"text", "no address here"}},
                                      {{"context", {{"identifier", "ctx@example.com"}}}, {"text", "text@example.com"}}})}};
    EXPECT_EQ(KratosAnswers::extractEmailFromMessages(messages), QStringLiteral("ctx@example.com"));
    // The text is searched only when a message has no context object.
    const json fromText{{"messages", json::array({{{"context", "not an object"}, {"text", "use first@a.io or b@c.io"}}})}};
    EXPECT_EQ(KratosAnswers::extractEmailFromMessages(fromText), QStringLiteral("first@a.io"));
    const json contextWithoutAddress{
        {"messages", json::array({{{"context", {{"value", "nope"}}}, {"text", "use first@a.io or b@c.io"}}})}};
    EXPECT_EQ(KratosAnswers::extractEmailFromMessages(contextWithoutAddress), std::nullopt);
    const json laterMessage{{"messages", json::array({{{"context", {{"value", "nope"}}}, {"text", "x@y.io"}},
                                                      {{"text", "then later@b.io"}}})}};
    EXPECT_EQ(KratosAnswers::extractEmailFromMessages(laterMessage), QStringLiteral("later@b.io"));
    const json ui{{"nodes", json::array({{{"type", "input"}},
                                         {{"attributes", {{"name", "csrf_token"}, {"value", 5}}}},
                                         {{"attributes", {{"name", "csrf_token"}, {"value", "tok1"}}}},
                                         {{"attributes", {{"name", "csrf_token"}, {"value", "tok2"}}}}})}};
    EXPECT_EQ(KratosAnswers::extractCSRFToken(ui), QStringLiteral("tok1"));
}

TEST(KratosAnswers, DeeplyNestedAnswersAreNotObjects) {
    const QByteArray deep = QByteArray(60000, '[') + QByteArray(60000, ']');
    const QByteArray login = R"({"session_token":"t","session":{"identity":{"id":"i","traits":)" + deep + "}}}";
    EXPECT_FALSE(KratosAnswers::jsonObject(login).has_value());
    EXPECT_TRUE(KratosAnswers::jsonObject(R"({"session_token":"t"})").has_value());
}
