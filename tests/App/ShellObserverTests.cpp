#include "App/Shell/ShellObservers.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/Sim/SimPower.h"
#include "Platform/Sim/SimURLSchemeEvents.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

class ShellObserverTest : public ::testing::Test {
protected:
    ShellObservers::Hooks hooks() {
        ShellObservers::Hooks h;
        h.applyOrbPage = [this](PageStyle page) { pages.push_back(page); };
        h.readinessRefresh = [this] { calls << "refresh"; };
        h.handleSignInChange = [this](bool in) { calls << (in ? "signedIn" : "signedOut"); };
        h.signedOutHideOrb = [this] { calls << "hideOrb"; };
        h.handleTenantChange = [this](const std::optional<CaptureTenantScope>&) { calls << "tenant"; };
        h.restoreConversation = [this] { calls << "restore"; };
        h.onActivation = [this] { calls << "activation"; };
        h.onWake = [this] { calls << "wake"; };
        return h;
    }

    platform::InMemoryUserDefaults defaults;
    platform::SimAppearance appearance;
    std::vector<PageStyle> pages;
    QStringList calls;
};

TEST_F(ShellObserverTest, AppearanceChangesReachTheOrb) {
    ShellObservers observers(defaults, appearance, nullptr, hooks());
    observers.observeAppearance();

    appearance.setColorScheme(platform::ColorScheme::dark); // following the system
    ASSERT_TRUE(test::pumpUntil([&] { return pages.size() == 1; }));
    EXPECT_EQ(pages.back(), PageStyle::dark);

    defaults.setString(appAppearance::defaultsKey, "light"); // the user's own choice wins
    ASSERT_TRUE(test::pumpUntil([&] { return pages.size() == 2; }));
    EXPECT_EQ(pages.back(), PageStyle::light);

    defaults.setString("someOtherKey", "dark");
    appearance.setColorScheme(platform::ColorScheme::light);
    ASSERT_TRUE(test::pumpUntil([&] { return pages.size() == 3; }));
    EXPECT_EQ(pages.back(), PageStyle::light);

    observers.stopObservingAppearance(); // at termination
    defaults.setString(appAppearance::defaultsKey, "dark");
    QCoreApplication::processEvents();
    EXPECT_EQ(pages.size(), 3u);
}

TEST_F(ShellObserverTest, WakeAndActivationRefreshWithoutASignIn) {
    platform::SimPower power;
    platform::SimURLSchemeEvents urls;
    ShellObservers observers(defaults, appearance, nullptr, hooks());
    observers.installAuthValidation(&power);
    observers.installURLHandler(urls);
    power.fireDidWake();
    observers.applicationBecameActive();
    EXPECT_EQ(calls, (QStringList{"wake", "refresh", "activation", "refresh"}));
    EXPECT_TRUE(urls.open(QUrl("vesk://auth/callback?code=1"))); // taken, and dropped without a controller
}
