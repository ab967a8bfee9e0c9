#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;
using namespace vesk::platform;

namespace {

class PolicySwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        PastePolicy::resetForTesting();
        SlackAccessibilityPolicy::resetForTesting();
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(PolicySwitchTest, SwitchesStartOffAndHoldTheLastApplication) {
    EXPECT_FALSE(PastePolicy::v2Enabled());
    EXPECT_FALSE(SlackAccessibilityPolicy::noWritesEnabled());
    EXPECT_EQ(QString(PastePolicy::flagName), "macos_paste_v2");
    EXPECT_EQ(QString(SlackAccessibilityPolicy::flagName), "macos_slack_no_ax_writes");

    // Readers on other threads see each application whole.
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) (void)PastePolicy::v2Enabled();
    });
    for (int i = 0; i < 1000; ++i) PastePolicy::apply(i % 2 == 0);
    stop = true;
    reader.join();
    EXPECT_FALSE(PastePolicy::v2Enabled());
    PastePolicy::apply(true);
    EXPECT_TRUE(PastePolicy::v2Enabled());
    PastePolicy::resetForTesting();
    EXPECT_FALSE(PastePolicy::v2Enabled());
}

TEST_F(PolicySwitchTest, SlackIsMatchedByItsExactBundleIdentifier) {
    const std::vector<std::tuple<std::optional<QString>, bool, bool>> cases = {
        {QStringLiteral("com.tinyspeck.slackmacgap"), true, true},
        {QStringLiteral("  com.tinyspeck.slackmacgap\n"), true, true},
        {QStringLiteral("com.tinyspeck.slackmacgap"), false, false},
        {QStringLiteral("com.tinyspeck.SlackMacGap"), true, false},
        {QStringLiteral("com.apple.TextEdit"), true, false},
        {std::nullopt, true, false},
    };
    for (const auto& [bundleID, switchOn, blocked] : cases) {
        EXPECT_EQ(SlackAccessibilityPolicy::blocksWrites(bundleID, switchOn), blocked)
            << bundleID.value_or("<none>").toStdString() << " " << switchOn;
    }
}

TEST_F(PolicySwitchTest, ElementsAreBlockedByTheApplicationThatOwnsThem) {
    ManualClock clock;
    sim::SimDesktop desktop(clock);
    auto& ax = desktop.accessibility();
    auto& workspace = desktop.workspace();
    auto& slack = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.tinyspeck.slackmacgap"), "Slack"));
    auto& slackNewline = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.tinyspeck.slackmacgap\n")));
    auto& otherCase = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.tinyspeck.SLACKMACGAP")));
    auto& notes = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.apple.Notes")));
    const auto slackElement = ax.applicationElement(slack.pid());

    EXPECT_FALSE(SlackAccessibilityPolicy::blocksWrites(slackElement, ax, workspace)) << "switch off";

    SlackAccessibilityPolicy::apply(true);
    EXPECT_TRUE(SlackAccessibilityPolicy::blocksWrites(slackElement, ax, workspace));
    EXPECT_TRUE(SlackAccessibilityPolicy::blocksWrites(ax.applicationElement(slackNewline.pid()), ax, workspace));
    EXPECT_FALSE(SlackAccessibilityPolicy::blocksWrites(ax.applicationElement(otherCase.pid()), ax, workspace));
    EXPECT_FALSE(SlackAccessibilityPolicy::blocksWrites(ax.applicationElement(notes.pid()), ax, workspace));
    EXPECT_FALSE(SlackAccessibilityPolicy::blocksWrites(AXElement(), ax, workspace));

    desktop.quit(slack);
    EXPECT_FALSE(SlackAccessibilityPolicy::blocksWrites(slackElement, ax, workspace)) << "process exited";
}
