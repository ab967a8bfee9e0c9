#pragma once

#include "Platform/Clock.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

namespace vesk::app {

namespace MainWindowLaunchPolicy {

enum class Decision { present, suppress, awaitSignIn };
QString name(Decision decision);

// The argument the autostart entry starts the program with.
inline constexpr QLatin1String loginItemArgument{"--login-item"};
// Written (reference-date seconds) just before an update relaunches the program.
inline constexpr QLatin1String updateRelaunchKey{"vesk.launch.updateRelaunchAt"};

bool launchedAsLoginItem(const platform::LaunchEnvironment& launch);

// True when the marker holds a date from 0 to 120 seconds before `now`.
// A date marker is removed whatever its age; a marker of another kind is
// ignored and kept.
bool consumeUpdateRelaunch(platform::UserDefaults& defaults, const QDateTime& now);

} // namespace MainWindowLaunchPolicy

using platform::ActivationPolicy;

// Whether this application is a regular one (main window, taskbar) or an
// accessory that lives in the status area only.
class ApplicationActivation {
public:
    virtual ~ApplicationActivation() = default;
    virtual ActivationPolicy policy() const = 0;
    virtual void setPolicy(ActivationPolicy policy) = 0;
    virtual bool isActive() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
};

// The desktop has no activation policy of its own: the policy is kept here
// and activation raises the application's own windows.
class QtApplicationActivation final : public ApplicationActivation {
public:
    ActivationPolicy policy() const override { return m_policy; }
    void setPolicy(ActivationPolicy policy) override { m_policy = policy; }
    bool isActive() const override;
    void activateIgnoringOtherApps() override;

private:
    ActivationPolicy m_policy = ActivationPolicy::regular;
};

// The quiet launch: a login-item launch or an update relaunch of an onboarded
// user with the permissions granted hides the main window as it first comes
// on screen, drops to an accessory and hands focus back. Every later opening
// and closing of the main window goes through setMainWindowActive.
class QuietLaunch {
public:
    static constexpr Duration pendingLimit = std::chrono::seconds(15);
    static constexpr Duration signInWait = std::chrono::seconds(10);
    static constexpr Duration sessionWatch = std::chrono::seconds(45);
    static constexpr Duration closeDelay = std::chrono::milliseconds(500);

    enum class State { idle, pending, awaitingSignIn, settled };

    struct Dependencies {
        Clock& clock;
        AppEventBus& bus;
        platform::Workspace& workspace;
        ApplicationActivation& activation;
        // Absent without an auth controller.
        std::function<std::optional<AuthController::Route>()> route;
        std::function<bool()> onboarded;
        // Refreshes the required permissions and answers whether all are granted.
        std::function<bool()> permissionsGranted;
        std::function<bool()> recoveryRelaunch;
        std::function<std::optional<platform::RunningApplication>()> lastExternalApp;
        // The environment's window hooks (may be empty).
        std::function<std::function<void()>()> openMainWindow;
        std::function<void(std::function<void()>)> installOpenMainWindow;
        std::function<bool()> mainWindowOpenActionCaptured;
        // The shell session tracker: the window opened or closed, and where the
        // next opening comes from ("signIn", "dock", "menuBar").
        std::function<void(bool open)> windowChanged;
        std::function<void(QString source)> pendingWindowSource;
    };

    explicit QuietLaunch(Dependencies dependencies);
    ~QuietLaunch();

    void arm(bool launchedAsLoginItem, bool updateRelaunch, bool permissionRelaunch);
    // The body of the environment's `hideMainWindowAtLaunch` hook.
    bool hideMainWindowForQuietLaunch(QWindow* window);
    void setMainWindowActive(bool open);
    // The desktop asked to reopen the application (its launcher entry again).
    bool handleReopen();
    // The auth controller's route changed.
    void routeChanged();

    MainWindowLaunchPolicy::Decision decision() const;
    State state() const { return m_state; }
    bool launchedAsLoginItem() const { return m_launchedAsLoginItem; }

private:
    void settle();
    void awaitSignIn();
    void observeSession();
    void after(Duration delay, std::function<void()> fn);

    Dependencies m_deps;
    State m_state = State::idle;
    bool m_launchedAsLoginItem = false;
    bool m_updateRelaunch = false;
    bool m_permissionRelaunch = false;
    QPointer<QWindow> m_window;
    std::optional<Duration> m_sessionWatchDeadline;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vesk::app
