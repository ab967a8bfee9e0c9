#include "App/Environment/AppEnvironment.h"
#include "App/Shell/LaunchAtLogin.h"
#include "App/Shell/VeskAppDelegate.h"
#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/Sim/SimStatusBar.h"
#include "Platform/Sim/SimURLSchemeEvents.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;

namespace {

class RegularActivation final : public ApplicationActivation {
public:
    ActivationPolicy policy() const override { return m_policy; }
    void setPolicy(ActivationPolicy policy) override { m_policy = policy; }
    bool isActive() const override { return false; }
    void activateIgnoringOtherApps() override {}

private:
    ActivationPolicy m_policy = ActivationPolicy::regular;
};

} // namespace

class ShellDelegate : public ::testing::Test {
protected:
    ShellDelegate() {
        AppEnvironment::Dependencies deps;
        deps.testHost = true;
        deps.clock = &clock;
        deps.bus = &bus;
        environment = std::make_unique<AppEnvironment>(settings, std::move(deps));
    }

    VeskAppDelegate::Platform platformFor(QStringList arguments) {
        return VeskAppDelegate::Platform{
            .clock = clock,
            .bus = bus,
            .notifications = notifications,
            .statusBar = statusBar,
            .appearance = appearance,
            .workspace = desktop.workspace(),
            .activation = activation,
            .urls = &urls,
            .power = nullptr,
            .launch = platform::LaunchEnvironment(arguments, {}),
            .resources = QDir(),
            .updateCenter = nullptr,
            .terminate = [this] { ++terminations; },
            .replyToTerminate = [this](bool ok) { replies.push_back(ok); },
            .autostartDirectory = {},
        };
    }

    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> busDefaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{busDefaults, clock};
    SettingsStore settings{std::make_shared<platform::InMemoryUserDefaults>(),
                           std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt};
    std::unique_ptr<AppEnvironment> environment;
    NotificationCenter notifications;
    platform::SimStatusBar statusBar;
    platform::SimAppearance appearance;
    platform::sim::SimDesktop desktop{clock};
    platform::SimURLSchemeEvents urls;
    RegularActivation activation;
    int terminations = 0;
    std::vector<bool> replies;
};

TEST_F(ShellDelegate, LaunchInstallsTheStatusItemAndFollowsTheAppearance) {
    VeskAppDelegate delegate(*environment, platformFor({"Vesk"}));
    delegate.didFinishLaunching();
    ASSERT_NE(statusBar.item(), nullptr);
    EXPECT_TRUE(delegate.menuBar().isInstalled());
    EXPECT_EQ(delegate.recordRuntime().engine().settings().page, PageStyle::light);

    appearance.setColorScheme(platform::ColorScheme::dark);
    ASSERT_TRUE(test::pumpUntil([&] { return delegate.recordRuntime().engine().settings().page == PageStyle::dark; }));
    EXPECT_TRUE(delegate.mainWindow().dark());

    // Onboarding takes the status item away and gives it back.
    environment->suppressVeskDuringOnboarding(true);
    EXPECT_EQ(statusBar.item(), nullptr);
    environment->suppressVeskDuringOnboarding(false);
    EXPECT_NE(statusBar.item(), nullptr);

    environment->setOrbVisibility(QStringLiteral("hide"));
    EXPECT_FALSE(environment->orbIsOnScreen());
    EXPECT_EQ(settings.orbDefaults().string(OrbDefaultsKeys::veskOrbVisibility), QStringLiteral("hide"));
}

TEST_F(ShellDelegate, QuitFromThePopoverDrainsAndRepliesOnce) {
    VeskAppDelegate delegate(*environment, platformFor({"Vesk"}));
    delegate.didFinishLaunching();
    delegate.menuBar().content()->quit();
    ASSERT_TRUE(test::pumpUntil([&] { return terminations == 1; }));
    EXPECT_EQ(delegate.shouldTerminate(), TerminateReply::later);
    EXPECT_EQ(delegate.shouldTerminate(), TerminateReply::later);
    clock.advance(200ms);
    ASSERT_TRUE(test::pumpUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(replies, std::vector<bool>{true});
    delegate.willTerminate();
    EXPECT_EQ(statusBar.item(), nullptr);
}

TEST_F(ShellDelegate, LoginItemIsOnByDefaultAfterTheFirstPaint) {
    QTemporaryDir config;
    auto platform = platformFor({"Vesk"});
    platform.autostartDirectory = config.filePath("autostart");
    VeskAppDelegate delegate(*environment, std::move(platform));
    delegate.didFinishLaunching();
    EXPECT_FALSE(settings.orbDefaults().contains(LaunchAtLogin::defaultsKey)); // not before the first paint
    ASSERT_TRUE(test::pumpUntil([&] { return settings.orbDefaults().contains(LaunchAtLogin::defaultsKey); }));
    EXPECT_TRUE(QFile::exists(config.filePath("autostart/dev.tarnel.vesk.desktop")));
}
