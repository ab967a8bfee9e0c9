#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vesk;

TEST(LocalDevIdentityTest, NormalizesAndKeepsTenantOnlyWhole) {
    const auto identity = LocalDevIdentity::make("  6F1C2B8E-1D2A-4F7B-9A43-0E6A1C9D2B11 \n", std::nullopt, std::nullopt);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->userID, "6f1c2b8e-1d2a-4f7b-9a43-0e6a1c9d2b11");
    const QString org = "0b7d2c41-5e9f-4a36-8d21-7c3e5f1a9b02";
    EXPECT_FALSE(LocalDevIdentity::make(identity->userID, org, std::nullopt)->orgID);
    EXPECT_FALSE(LocalDevIdentity::make(identity->userID, org, QStringLiteral("nope"))->workspaceID);
    const auto whole = LocalDevIdentity::make(identity->userID, org.toUpper(), org);
    EXPECT_EQ(whole->orgID, org);
    EXPECT_EQ(whole->workspaceID, org);
    EXPECT_FALSE(LocalDevIdentity::make("not-a-uuid", std::nullopt, std::nullopt));
    EXPECT_FALSE(LocalDevIdentity::fromBundle(platform::BundleInfo()));
    EXPECT_EQ(LocalDevIdentity::fromBundle(platform::BundleInfo({{"VeskLocalUserID", identity->userID}})), identity);
}

TEST(LocalDevIdentityTest, MarkerBearerOnlyForLoopback) {
    EXPECT_FALSE(LocalDevIdentity::tokenProvider(VeskEndpoint::prod()));
    auto provider = LocalDevIdentity::tokenProvider(VeskEndpoint::local());
    ASSERT_TRUE(provider);
    const auto token = test::runSync((*provider)());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->jwt, "vesk-local-dev");
    EXPECT_GT(token->expiresAt.date().year(), 9000);
    EXPECT_NE(*token, (AuthToken{token->jwt, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)}));
}

TEST(OrgJWTClaimsTest, ReadsClaimsFromTheMiddleSegment) {
    const nlohmann::json claims = {{"sub_id", "6F1C2B8E-1D2A-4F7B-9A43-0E6A1C9D2B11"}, {"org_id", 5}, {"workspace_id", "x"}};
    // Padding-free base64url whose alphabet differs from plain base64.
    const QString bearer = "h." + QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(claims.dump() + "}}"))) + ".s";
    EXPECT_FALSE(OrgJWTClaims::extract(bearer).userID); // trailing junk makes the JSON invalid
    const QString good = "h." + QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(claims.dump()))) + ".s";
    const auto read = OrgJWTClaims::extract(good);
    EXPECT_EQ(read.userID, QUuid::fromString(QStringLiteral("6f1c2b8e-1d2a-4f7b-9a43-0e6a1c9d2b11")));
    EXPECT_FALSE(read.orgID);
    EXPECT_FALSE(read.workspaceID);
    EXPECT_FALSE(OrgJWTClaims::extract("no-dots").userID);
}

TEST(ClientCertificateTest, LoadsOnceAndOnlyForIdentityHosts) {
    int loads = 0;
    VeskClientIdentity identity({QStringLiteral("Login.Example.com")}, [&loads] {
        ++loads;
        return VeskClientIdentity::LoadResult{VeskClientIdentity::Status::failed("bad archive"), std::nullopt};
    });
    EXPECT_FALSE(identity.credential("other.example.com"));
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(identity.credential("LOGIN.example.COM"));
    EXPECT_FALSE(identity.credential("login.example.com"));
    EXPECT_EQ(identity.status(), VeskClientIdentity::Status::failed("bad archive"));
    EXPECT_EQ(loads, 1);

    EXPECT_EQ(VeskClientIdentity::none()->status(), VeskClientIdentity::Status::notEmbedded());
}
