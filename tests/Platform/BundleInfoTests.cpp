#include "Platform/BundleInfo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vesk::platform;

TEST(BundleInfo, LooksUpInfoKeysAndTheNamedFields) {
    const BundleInfo info({{"CFBundleIdentifier", "dev.tarnel.Vesk.Review"},
                           {"CFBundleShortVersionString", "2.4.1"},
                           {"CFBundleVersion", "2410"},
                           {"VeskGoogleClientID", "client.apps.example"},
                           {"VeskArtifactBuildID", ""}});
    EXPECT_EQ(info.identifier(), QStringLiteral("dev.tarnel.Vesk.Review"));
    EXPECT_EQ(info.shortVersion(), QStringLiteral("2.4.1"));
    EXPECT_EQ(info.buildVersion(), QStringLiteral("2410"));
    EXPECT_EQ(info.value(BundleInfo::googleClientIDKey), QStringLiteral("client.apps.example"));
    EXPECT_EQ(info.value(BundleInfo::artifactBuildIDKey), QString()) << "present but empty is not absent";
    EXPECT_EQ(info.value(BundleInfo::googleServerClientIDKey), std::nullopt);
    EXPECT_EQ(BundleInfo().identifier(), std::nullopt);
}

TEST(BundleInfo, TheProgramsInfoCarriesItsIdentifierAndApplicationVersion) {
    const auto previous = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    const auto info = BundleInfo::forProgram();
    QCoreApplication::setApplicationVersion(previous);

    EXPECT_EQ(info.identifier(), QStringLiteral("dev.tarnel.vesk"));
    EXPECT_EQ(info.shortVersion(), QStringLiteral("0.1.0"));
    EXPECT_EQ(info.buildVersion(), QStringLiteral("0.1.0"));
    EXPECT_EQ(info.value(BundleInfo::distributionProvenanceKey), std::nullopt) << "an unstamped build";
}
