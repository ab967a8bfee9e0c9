#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"

#include "VeskKit/Core/Text.h"

#include <gtest/gtest.h>

using namespace vesk;
using platform::BundleInfo;

TEST(ClientTelemetryIdentity, LaunchIdentifierIsOneUpperCaseUuidPerProcess) {
    const QString id = ClientTelemetryIdentity::launchID();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_TRUE(parseUuid(id).has_value());
    EXPECT_EQ(ClientTelemetryIdentity::launchID(), id);
    EXPECT_EQ(ClientTelemetryIdentity::cachedStringMetadata().at("launch_id"), id);
    EXPECT_EQ(ClientTelemetryIdentity::cachedStringMetadata().size(), 7u);
}

TEST(ClientTelemetryIdentity, ReleaseChannelComesFromTheVersionThenTheFeedAddress) {
    struct Case {
        QString version;
        std::optional<QString> feed;
        QString channel;
    };
    const std::vector<Case> cases{
        {"2.1.0-ALPHA.3", QString("https://updates.example.com/stable/feed.xml"), "alpha"},
        {"2.1.0-alpha", std::nullopt, "alpha"},
        {"2.1.0", std::nullopt, "release"},
        {"2.1.0", QString("https://updates.example.com/Alpha/feed.xml"), "alpha"},
        {"2.1.0", QString("https://updates.example.com/mac/Beta/feed.xml"), "Beta"},
        {"2.1.0", QString("https://updates.example.com/staging/qa/feed.xml"), "staging"},
        {"2.1.0", QString("https://qa/feed.xml"), "qa"}, // the host is a piece too
        {"2.1.0", QString("https://updates.example.com/betas/feed.xml"), "release"},
        {"0.0.0-dev", QString("https://updates.example.com/feed.xml"), "release"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientTelemetryIdentity::releaseChannel(c.version, c.feed), c.channel)
            << c.version.toStdString() << " " << c.feed.value_or("-").toStdString();
    }
}

TEST(ClientTelemetryIdentity, BoundedIdentifiersAreShortAndAlphanumeric) {
    struct Case {
        QString value;
        bool passes;
    };
    const std::vector<Case> cases{
        {"build-2026.01_17", true},
        {QString(96, 'a'), true},
        {QString(97, 'a'), false},
        {"", false},
        {"build 17", false},
        {"ci/17", false},
        {"ビルド٣", true},                       // other scripts and digits
        {QString::fromUtf8("e\u0301te"), true}, // a combining mark; four characters
        {"build+17", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientTelemetryIdentity::isBoundedIdentifier(c.value), c.passes) << c.value.toStdString();
}

TEST(ClientTelemetryIdentity, StringMetadataFallsBackForMissingOrRefusedEntries) {
    const auto empty = ClientTelemetryIdentity::stringMetadata(BundleInfo(), "L1");
    EXPECT_EQ(empty, (StringMetadata{{"launch_id", "L1"},
                                     {"app_build", "unknown"},
                                     {"app_version", "0.0.0-dev"},
                                     {"artifact_build_id", "unstamped"},
                                     {"distribution_provenance", "development_unstamped"},
                                     {"release_channel", "release"},
                                     {"bundle_id", "unknown"}}));

    const BundleInfo stamped({{"CFBundleIdentifier", "dev.tarnel.vesk"},
                              {"CFBundleVersion", "412"},
                              {"CFBundleShortVersionString", "2.4.1"},
                              {"VeskArtifactBuildID", "ci-8812.arm64"},
                              {"VeskDistributionProvenance", "ci/signed"},
                              {ClientTelemetryIdentity::updateFeedURLKey, "https://u.example.com/qa/appcast.xml"}});
    const auto metadata = ClientTelemetryIdentity::stringMetadata(stamped, "L2");
    EXPECT_EQ(metadata.at("app_build"), "412");
    EXPECT_EQ(metadata.at("app_version"), "2.4.1");
    EXPECT_EQ(metadata.at("artifact_build_id"), "ci-8812.arm64");
    EXPECT_EQ(metadata.at("distribution_provenance"), "development_unstamped"); // "/" is refused
    EXPECT_EQ(metadata.at("release_channel"), "qa");
    EXPECT_EQ(metadata.at("bundle_id"), "dev.tarnel.vesk");
}

TEST(ClientTelemetryIdentity, SigningFactsReportEachFailingStep) {
    using Probe = ClientTelemetryIdentity::SigningProbe;
    struct Case {
        Probe probe;
        StringMetadata facts;
    };
    const std::vector<Case> cases{
        {Probe{.staticCodeFailure = -4},
         {{"signing_team_id", "unknown"},
          {"signing_status", "static_code_identity_unavailable"},
          {"signing_info_os_status", "-4"}}},
        {Probe{.signingInfoFailure = -67050},
         {{"signing_team_id", "unknown"},
          {"signing_status", "signing_info_unavailable"},
          {"signing_info_os_status", "-67050"}}},
        {Probe{.validityStatus = -67061, .teamID = QString("TEAM1")},
         {{"signing_team_id", "TEAM1"}, {"signing_status", "invalid"}}},
        {Probe{.validityStatus = -67061}, {{"signing_team_id", "unknown"}, {"signing_status", "invalid"}}},
        {Probe{.teamID = QString("TEAM1")}, {{"signing_team_id", "TEAM1"}, {"signing_status", "team_signed"}}},
        {Probe{}, {{"signing_team_id", "none"}, {"signing_status", "signed_without_team"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientTelemetryIdentity::signingMetadata(c.probe), c.facts);
    EXPECT_EQ(ClientTelemetryIdentity::terminalSigningMetadata().at("signing_status"),
              "static_code_identity_unavailable");
}
