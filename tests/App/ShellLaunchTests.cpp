#include "App/Shell/LaunchAtLogin.h"
#include "App/Shell/MainWindowHost.h"
#include "App/Shell/MainWindowLaunchPolicy.h"
#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/HostApp.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Core/Time.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;
using platform::sim::SimDesktop;
using Route = AuthController::Route;
using MainWindowLaunchPolicy::Decision;

namespace {

// Activation on the simulated desktop: this process is active while frontmost.
class DesktopActivation final : public ApplicationActivation {
public:
    explicit DesktopActivation(SimDesktop& desktop) : m_desktop(desktop) {}
    ActivationPolicy policy() const override { return m_policy; }
    void setPolicy(ActivationPolicy policy) override { m_policy = policy; }
    bool isActive() const override { return m_desktop.frontmost() == &m_desktop.self(); }
    void activateIgnoringOtherApps() override { m_desktop.activate(m_desktop.self()); }

private:
    SimDesktop& m_desktop;
    ActivationPolicy m_policy = ActivationPolicy::regular;
};

} // namespace

class ShellLaunch : public ::testing::Test {
protected:
    ShellLaunch() {
        notes = &desktop.launch(platform::sim::HostSpec::nativeApp("com.example.notes", "Notes"));
        desktop.activate(*notes);
        desktop.activate(desktop.self()); // the program came up in front of Notes
        clock.advance(0ms);
        window.resize(1180, 760);
        window.show();
    }

    QuietLaunch::Dependencies dependencies() {
        return {
            .clock = clock,
            .bus = bus,
            .workspace = desktop.workspace(),
            .activation = activation,
            .route = [this]() -> std::optional<Route> { return route; },
            .onboarded = [this] { return onboarded; },
            .permissionsGranted = [this] { return granted; },
            .recoveryRelaunch = [] { return false; },
            .lastExternalApp = [this]() -> std::optional<platform::RunningApplication> { return notes->info(); },
            .openMainWindow = [this] { return openHook; },
            .installOpenMainWindow = [this](std::function<void()> open) { openHook = std::move(open); },
            .mainWindowOpenActionCaptured = [] { return true; },
            .windowChanged = [this](bool open) { windowEvents.push_back(open); },
            .pendingWindowSource = [this](QString source) { sources << source; },
        };
    }

    QString lastDecision() const {
        for (const auto& e : bus.recent(20))
            if (e.label == "app.launchWindow") return e.detail.value_or(QString());
        return {};
    }

    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    SimDesktop desktop{clock};
    platform::sim::HostApp* notes = nullptr;
    DesktopActivation activation{desktop};
    std::optional<Route> route = Route::signedIn;
    bool onboarded = true;
    bool granted = true;
    std::function<void()> openHook;
    std::vector<bool> windowEvents;
    QStringList sources;
    QWindow window;
};

TEST_F(ShellLaunch, LoginItemLaunchOfAReadyUserStaysQuiet) {
    QuietLaunch launch(dependencies());
    // The window's own opener, as the root view installs it.
    openHook = [&] {
        window.show();
        launch.setMainWindowActive(true);
    };
    launch.arm(true, false, false);
    EXPECT_TRUE(launch.hideMainWindowForQuietLaunch(&window));
    clock.advance(0ms);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(activation.policy(), ActivationPolicy::accessory);
    EXPECT_EQ(desktop.frontmost(), notes); // focus went back to where the user was
    EXPECT_EQ(lastDecision(), QStringLiteral("decision=suppress login_item=true update_relaunch=false"));
    EXPECT_EQ(launch.state(), QuietLaunch::State::settled);
    EXPECT_EQ(windowEvents, std::vector<bool>{false});

    clock.advance(40s);
    EXPECT_FALSE(window.isVisible());
    route = Route::signedOut; // signed out within 45 s: the window comes back for sign-in
    launch.routeChanged();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(sources, QStringList{"signIn"});
    EXPECT_EQ(activation.policy(), ActivationPolicy::regular);
}

TEST_F(ShellLaunch, LaunchesThatShowTheWindow) {
    struct Case {
        const char* name;
        bool loginItem;
        bool updateRelaunch;
        bool permissionRelaunch;
        bool onboarded;
        bool granted;
        std::optional<Route> route;
    };
    const Case cases[]{
        {"manual launch", false, false, false, true, true, Route::signedIn},
        {"not onboarded", true, false, false, false, true, Route::signedIn},
        {"permissions missing", true, false, false, true, false, Route::signedIn},
        {"recovery relaunch", true, false, true, true, true, Route::signedIn},
        {"signed out", true, false, false, true, true, Route::signedOut},
        {"update relaunch signed out", false, true, false, true, true, Route::signedOut},
    };
    for (const auto& c : cases) {
        onboarded = c.onboarded;
        granted = c.granted;
        route = c.route;
        QuietLaunch launch(dependencies());
        launch.arm(c.loginItem, c.updateRelaunch, c.permissionRelaunch);
        EXPECT_FALSE(launch.hideMainWindowForQuietLaunch(&window)) << c.name;
        EXPECT_TRUE(window.isVisible()) << c.name;
        EXPECT_EQ(activation.policy(), ActivationPolicy::regular) << c.name;
        EXPECT_EQ(launch.state(), QuietLaunch::State::idle) << c.name;
    }
}

TEST_F(ShellLaunch, RestoringSessionWaitsUpToTenSeconds) {
    struct Case {
        std::optional<Route> settlesOn;
        bool windowShown;
    };
    for (const Case c : {Case{Route::signedOut, true}, Case{Route::signedIn, false}, Case{std::nullopt, true}}) {
        window.show();
        route = Route::restoring;
        QuietLaunch launch(dependencies());
        launch.arm(true, false, false);
        EXPECT_TRUE(launch.hideMainWindowForQuietLaunch(&window));
        EXPECT_EQ(lastDecision(), QStringLiteral("decision=awaitSignIn login_item=true update_relaunch=false"));
        clock.advance(3s);
        if (c.settlesOn) {
            route = *c.settlesOn;
            launch.routeChanged();
        }
        clock.advance(8s);
        EXPECT_EQ(window.isVisible(), c.windowShown);
    }
}

TEST_F(ShellLaunch, QuietLaunchHidesOnlyTheFirstAppearanceWithinFifteenSeconds) {
    QuietLaunch launch(dependencies());
    launch.arm(true, false, false);
    clock.advance(15s);
    EXPECT_EQ(launch.state(), QuietLaunch::State::idle);
    EXPECT_FALSE(launch.hideMainWindowForQuietLaunch(&window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(launch.handleReopen()); // the launcher again opens the window through the hook
    EXPECT_EQ(sources, QStringList{"dock"});
}

TEST_F(ShellLaunch, UpdateRelaunchMarkerIsConsumedOnce) {
    platform::InMemoryUserDefaults store;
    const QDateTime now = clock.now();
    struct Case {
        std::optional<platform::DefaultsValue> marker;
        bool relaunch;
        bool keptAfter;
    };
    const Case cases[]{
        {toReferenceSeconds(now.addSecs(-120)), true, false},
        {toReferenceSeconds(now.addSecs(-121)), false, false},
        {toReferenceSeconds(now.addSecs(5)), false, false}, // a future marker is stale as well
        {toReferenceSeconds(now), true, false},
        {QString("yesterday"), false, true},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        store.remove(MainWindowLaunchPolicy::updateRelaunchKey);
        if (c.marker) store.setValue(MainWindowLaunchPolicy::updateRelaunchKey, *c.marker);
        EXPECT_EQ(MainWindowLaunchPolicy::consumeUpdateRelaunch(store, now), c.relaunch);
        EXPECT_EQ(store.contains(MainWindowLaunchPolicy::updateRelaunchKey), c.keptAfter);
    }
    EXPECT_TRUE(MainWindowLaunchPolicy::launchedAsLoginItem(platform::LaunchEnvironment({"Vesk", "--login-item"}, {})));
    EXPECT_FALSE(MainWindowLaunchPolicy::launchedAsLoginItem(platform::LaunchEnvironment({"Vesk"}, {})));
}

TEST(ShellMainWindow, KeptOnScreenByRecentringOnlyWhenOutside) {
    const QRect visible(0, 0, 1280, 800);
    struct Case {
        QRect window;
        std::optional<QRect> moved;
    };
    const Case cases[]{
        {QRect(10, 10, 1400, 900), QRect(0, 0, 1280, 800)},   // shrunk to the visible area
        {QRect(100, 50, 1000, 700), std::nullopt},            // inside: never moved
        {QRect(290, 50, 1000, 700), QRect(140, 50, 1000, 700)}, // sticks out: re-centred, same size
    };
    for (const auto& c : cases) EXPECT_EQ(mainWindow::keepOnScreen(c.window, visible), c.moved);
}

TEST_F(ShellLaunch, MainWindowHiddenByTheQuietLaunchIsNotReportedOpen) {
    window.hide();
    QuietLaunch launch(dependencies());
    launch.arm(true, false, false);
    MainWindowHost host({[&launch](QWindow* w) { return launch.hideMainWindowForQuietLaunch(w); },
                         [&launch](bool open) { launch.setMainWindowActive(open); }});
    host.open();
    ASSERT_NE(host.window(), nullptr);
    EXPECT_EQ(host.window()->width(), 1180);
    EXPECT_EQ(host.window()->title(), QStringLiteral("vesk"));
    clock.advance(0ms);
    EXPECT_FALSE(host.window()->isVisible());
    EXPECT_EQ(windowEvents, std::vector<bool>{false});

    openHook(); // the popover or the launcher opens it later
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(windowEvents, (std::vector<bool>{false, true}));
    EXPECT_EQ(activation.policy(), ActivationPolicy::regular);
}

TEST(ShellLaunchAtLogin, DefaultTurnsOnOnceAndNeverOverridesTheUser) {
    QTemporaryDir config;
    LaunchAtLogin login(config.filePath("autostart"), QStringLiteral("/opt/my $apps/Vesk"));
    platform::InMemoryUserDefaults defaults;
    login.applyDefaultIfUnset(defaults);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(defaults.boolValue(LaunchAtLogin::defaultsKey), true);
    QFile entry(login.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/my \\$apps/Vesk\" --login-item\n"));

    ASSERT_TRUE(login.setEnabled(false));
    defaults.setBool(LaunchAtLogin::defaultsKey, false); // the user turned it off
    login.applyDefaultIfUnset(defaults);
    EXPECT_FALSE(login.isEnabled());
}
