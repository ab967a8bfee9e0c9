#pragma once

#include "App/Shell/ApplicationQuit.h"
#include "App/Shell/EarconPlayers.h"
#include "App/Shell/MainWindowHost.h"
#include "App/Shell/MainWindowLaunchPolicy.h"
#include "App/Shell/MenuBarController.h"
#include "App/Shell/OrbVisibilityWiring.h"
#include "App/Shell/ShellObservers.h"
#include "App/Shell/VoiceSessionTracking.h"
#include "Orb/Core/FlowStore.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Platform/PowerEvents.h"
#include "Platform/URLSchemeEvents.h"

#include <QDir>
#include <QObject>

#include <memory>

namespace vesk::app {

class AppEnvironment;

// The owner of everything that outlives a window: the environment's hooks,
// the status item and its popover, the main window and its launch policy,
// the record page's runtime with its cues, the observers and the quit path.
// Main thread only.
class VeskAppDelegate : public QObject {
    Q_OBJECT
public:
    struct Platform {
        Clock& clock;
        AppEventBus& bus;
        NotificationCenter& notifications;
        platform::StatusBar& statusBar;
        platform::Appearance& appearance;
        platform::Workspace& workspace;
        ApplicationActivation& activation;
        platform::URLSchemeEvents* urls = nullptr;
        platform::PowerEvents* power = nullptr;
        platform::LaunchEnvironment launch;
        // Where the earcons are ("Earcons/<name>.wav").
        QDir resources;
        // The software-update controller's side of a quit; none: every quit
        // is an ordinary one.
        UpdateQuitCenter* updateCenter = nullptr;
        // Asks the application to terminate (the route back into shouldTerminate).
        std::function<void()> terminate;
        // Completes a "later" answer to a request to terminate.
        std::function<void(bool)> replyToTerminate;
        // Where the login item's autostart entry goes; empty: not managed.
        QString autostartDirectory;
    };

    VeskAppDelegate(AppEnvironment& environment, Platform platform, QObject* parent = nullptr);
    ~VeskAppDelegate() override;

    void willFinishLaunching();
    void didFinishLaunching();
    TerminateReply shouldTerminate() { return m_quit->shouldTerminate(); }
    void willTerminate();

    AppEnvironment& environment() { return m_environment; }
    FlowRuntime& recordRuntime();
    MenuBarController& menuBar() { return *m_menuBar; }
    MainWindowHost& mainWindow() { return *m_mainWindow; }
    QuietLaunch& quietLaunch() { return *m_quietLaunch; }
    ApplicationQuit& quit() { return *m_quit; }
    OrbVisibilityWiring& orbVisibility() { return *m_orbVisibility; }
    ShellObservers& observers() { return *m_observers; }
    const std::shared_ptr<BundledEarconPlayer>& earcons() const { return m_earcons; }

private:
    platform::UserDefaults& standardDefaults() const;
    void readinessRefresh();
    void schedulePostPaintServices();
    void applyOrbPage(PageStyle page);
    bool probePendingWork();
    QCoro::Task<void> drain(bool pending, bool updateQuit, CancellationToken token);

    AppEnvironment& m_environment;
    Platform m_platform;
    std::unique_ptr<UserDefaultsFlowStore> m_recordStore;
    std::unique_ptr<FlowRuntime> m_recordRuntime;
    std::unique_ptr<MenuBarController> m_menuBar;
    std::unique_ptr<MainWindowHost> m_mainWindow;
    std::unique_ptr<QuietLaunch> m_quietLaunch;
    std::unique_ptr<ApplicationQuit> m_quit;
    std::unique_ptr<UpdateQuitCenter> m_ordinaryQuitsOnly;
    std::unique_ptr<OrbVisibilityWiring> m_orbVisibility;
    std::unique_ptr<ShellObservers> m_observers;
    std::unique_ptr<VoiceSessionTracking> m_voiceSessions;
    std::unique_ptr<PopoverTakes> m_popoverTakes;
    std::shared_ptr<BundledEarconPlayer> m_earcons;
    bool m_launched = false;
    bool m_orbShown = true;
};

} // namespace vesk::app
