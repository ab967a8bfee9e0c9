#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Auth/SupabaseConfig.h"

#include <QHash>

#include <gtest/gtest.h>

namespace vesk {
namespace {

InfoLookup lookupOf(QHash<QString, QVariant> values) {
    return [values](const QString& key) -> std::optional<QVariant> {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return *it;
    };
}

struct ConfigCase {
    const char* name;
    QHash<QString, QVariant> first; // KratosURL / SupabaseURL
    QVariant second;                // OrgServiceURL / SupabaseAnonKey
    bool present;
};

std::vector<ConfigCase> configCases() {
    const QVariant good = QStringLiteral("https://b.example");
    return {
        {"trimmed",
         {{"x", QStringLiteral("  https://a.example/base \n")}},
         QStringLiteral("\thttps://b.example\n"),
         true},
        {"missing first", {}, good, false},
        {"whitespace only", {{"x", QStringLiteral(" \n\t ")}}, good, false},
        {"number instead of text", {{"x", 42}}, good, false},
        {"bytes instead of text", {{"x", QByteArray("https://a.example")}}, good, false},
        {"not a URL", {{"x", QStringLiteral("https://exa mple.com/")}}, good, false},
        {"second missing", {{"x", QStringLiteral("https://a.example/base")}}, QVariant(), false},
    };
}

QHash<QString, QVariant> withKeys(const ConfigCase& c, const QString& firstKey, const QString& secondKey) {
    QHash<QString, QVariant> values;
    if (c.first.contains(QStringLiteral("x"))) values.insert(firstKey, c.first.value(QStringLiteral("x")));
    if (c.second.isValid()) values.insert(secondKey, c.second);
    return values;
}

TEST(OrgServiceConfig, ReadsTrimmedTextOnlyAndRefusesAnythingElse) {
    for (const auto& c : configCases()) {
        SCOPED_TRACE(c.name);
        auto config = OrgServiceConfig::fromInfoLookup(
            lookupOf(withKeys(c, OrgServiceConfig::kratosURLKey, OrgServiceConfig::orgServiceURLKey)));
        ASSERT_EQ(config.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(config->kratosURL, QUrl(QStringLiteral("https://a.example/base")));
            EXPECT_EQ(config->orgServiceURL, QUrl(QStringLiteral("https://b.example")));
        }
    }
}

TEST(SupabaseConfig, ReadsTrimmedTextOnlyAndRefusesAnythingElse) {
    for (const auto& c : configCases()) {
        SCOPED_TRACE(c.name);
        auto config =
            SupabaseConfig::fromInfoLookup(lookupOf(withKeys(c, SupabaseConfig::urlKey, SupabaseConfig::anonKeyKey)));
        ASSERT_EQ(config.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(config->url, QUrl(QStringLiteral("https://a.example/base")));
            EXPECT_EQ(config->anonKey, QStringLiteral("https://b.example"));
        }
    }
}

TEST(OrgServiceConfig, FromBundleUsesTheInformationDictionary) {
    platform::BundleInfo bundle(
        QHash<QString, QString>{{QStringLiteral("KratosURL"), QStringLiteral("https://id.example")},
                                {QStringLiteral("OrgServiceURL"), QStringLiteral("https://org.example/")},
                                {QStringLiteral("SupabaseURL"), QStringLiteral("https://legacy.example")},
                                {QStringLiteral("SupabaseAnonKey"), QStringLiteral(" anon \n")}});
    EXPECT_EQ(OrgServiceConfig::fromBundle(bundle), (OrgServiceConfig{QUrl(QStringLiteral("https://id.example")),
                                                                      QUrl(QStringLiteral("https://org.example/"))}));
    EXPECT_EQ(SupabaseConfig::fromBundle(bundle),
              (SupabaseConfig{QUrl(QStringLiteral("https://legacy.example")), QStringLiteral("anon")}));
    EXPECT_FALSE(OrgServiceConfig::fromBundle(platform::BundleInfo()));
    EXPECT_FALSE(SupabaseConfig::fromBundle(platform::BundleInfo()));
}

TEST(OrgServiceConfig, DerivedAddressesJoinWithExactlyOneSlash) {
    struct Case {
        const char* base;
        const char* flow;
        const char* mint;
        const char* sessions;
    };
    const Case cases[] = {
        {"https://id.example", "https://id.example/self-service/login/api", "https://id.example/api/v2/auth/jwt",
         "https://id.example/sessions"},
        {"https://id.example/kratos", "https://id.example/kratos/self-service/login/api",
         "https://id.example/kratos/api/v2/auth/jwt", "https://id.example/kratos/sessions"},
        {"https://id.example/kratos/", "https://id.example/kratos/self-service/login/api",
         "https://id.example/kratos/api/v2/auth/jwt", "https://id.example/kratos/sessions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        OrgServiceConfig config{QUrl(QString::fromLatin1(c.base)), QUrl(QString::fromLatin1(c.base))};
        EXPECT_EQ(config.kratosFlowURL(QStringLiteral("login")).toString(), QString::fromLatin1(c.flow));
        EXPECT_EQ(config.jwtMintURL().toString(), QString::fromLatin1(c.mint));
        EXPECT_EQ(config.kratosSessionsURL().toString(), QString::fromLatin1(c.sessions));
    }
    SupabaseConfig legacy{QUrl(QStringLiteral("https://legacy.example/base?x=1")), QStringLiteral("k")};
    EXPECT_EQ(legacy.authURL(QStringLiteral("token")).toString(),
              QStringLiteral("https://legacy.example/base/auth/v1/token?x=1"));
}

} // namespace
} // namespace vesk
