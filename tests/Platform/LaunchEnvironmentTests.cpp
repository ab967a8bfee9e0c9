#include "Platform/LaunchEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vesk::platform;

TEST(LaunchEnvironment, ArgumentsMatchExactlyAndFlagsYieldTheirValue) {
    const LaunchEnvironment launch({"/usr/bin/vesk", "-VeskAXProbe=1", "-VeskResumeOnboardingScene", "permissions",
                                    "-VeskLegacyShell", "-VeskPermissionHandoff"},
                                   {{"VESK_TELEMETRY_STAGING", "1"}, {"VESK_LIVE", ""}});
    EXPECT_FALSE(launch.hasArgument("-VeskAXProbe"));
    EXPECT_FALSE(launch.hasArgument("-vesklegacyshell"));
    EXPECT_TRUE(launch.hasArgument("-VeskLegacyShell"));
    EXPECT_EQ(launch.argumentValue("-VeskResumeOnboardingScene"), QStringLiteral("permissions"));
    EXPECT_EQ(launch.argumentValue("-VeskPermissionHandoff"), std::nullopt) << "last element has no value";
    EXPECT_EQ(launch.argumentValue("-VeskHistoryLegacy"), std::nullopt);

    EXPECT_EQ(launch.environment("VESK_TELEMETRY_STAGING"), QStringLiteral("1"));
    EXPECT_EQ(launch.environment("VESK_LIVE"), QString());
    EXPECT_EQ(launch.environment("VESK_NATIVE_PROOF_AFTER_PASTE"), std::nullopt);
}

TEST(LaunchEnvironment, FromProcessSeesTheRealArgumentsAndEnvironment) {
    qputenv("VESK_LAUNCH_ENVIRONMENT_TEST", "yes");
    const auto launch = LaunchEnvironment::fromProcess();
    qunsetenv("VESK_LAUNCH_ENVIRONMENT_TEST");
    EXPECT_EQ(launch.arguments(), QCoreApplication::arguments());
    EXPECT_FALSE(launch.arguments().isEmpty());
    EXPECT_EQ(launch.environment("VESK_LAUNCH_ENVIRONMENT_TEST"), QStringLiteral("yes"));
}
