#include "App/Shell/VeskAppDelegate.h"

#include "App/Environment/AppEnvironment.h"
#include "Orb/Core/OrbBoxV3.h"
#include "VeskKit/Diagnostics/MainThreadWatchdog.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Dictation/FrontmostAppResolver.h"
#include "VeskKit/Network/ConnectivityMonitor.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Service/ContextMessage.h"
#include "VeskKit/Settings/SettingsStore.h"

#include "App/Shell/LaunchAtLogin.h"

#include <QSysInfo>
#include <QTimer>

namespace vesk::app {

namespace {

// Without a software-update controller every quit is an ordinary one.
class NoUpdateCenter final : public UpdateQuitCenter {
public:
    void noteQuitArrived() override {}
    bool handlerInvoked() const override { return false; }
    bool earlierQuitsMayArrive() const override { return false; }
    bool quitCameFromAnotherApp() const override { return false; }
    bool restartIsAutomatic() const override { return false; }
    bool automaticQuitStillFits() const override { return true; }
    bool quitArrivedDuringTake() override { return false; }
};

// The popover's list until the takes ledger comes: no store, nothing listed.
class NoPopoverTakes final : public PopoverTakes {
public:
    bool attach() override { return false; }
    bool isAttached() const override { return false; }
    void setRecentLimit(int) override {}
    QCoro::Task<void> reload(QString, int) override { co_return; }
    void refreshRecentTakes() override {}
    void refreshFailedTakes() override {}
    void pauseSaveObservation() override {}
    void resumeSaveObservation() override {}
    QStringList recentTakes() const override { return {}; }
    int failedCount() const override { return 0; }
};

bool atRest(FlowPhase phase) { return phase == FlowPhase::rest || phase == FlowPhase::idle; }

} // namespace

VeskAppDelegate::VeskAppDelegate(AppEnvironment& environment, Platform platform, QObject* parent)
    : QObject(parent), m_environment(environment), m_platform(std::move(platform)),
      m_popoverTakes(std::make_unique<NoPopoverTakes>()) {
    auto& env = m_environment;
    m_menuBar = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
        m_platform.statusBar, m_platform.appearance, standardDefaults(), m_platform.clock, m_platform.notifications,
        [this] {
            auto content = std::make_unique<MenuBarPopoverModel>(
                *m_popoverTakes, m_platform.clock,
                MenuBarPopoverModel::Actions{
                    [this] {
                        m_platform.activation.activateIgnoringOtherApps();
                        if (m_environment.openMainWindow) m_environment.openMainWindow();
                    },
                    [this](QString search) {
                        m_environment.navigation().setPendingHistorySearch(search);
                        m_environment.navigation().show(AppSection::history, ShellTelemetry::Via::link);
                    },
                    [this] { m_environment.navigation().show(AppSection::settings, ShellTelemetry::Via::link); },
                    [this] { TerminationDrain::scheduleQuit(m_platform.terminate); },
                    [this](bool on) {
                        m_environment.settings().setClipboardHistoryEnabled(on);
                        m_environment.clipboardStore().setEnabled(on);
                    },
                });
            content->setSignedOut(m_environment.authController() && !m_environment.authController()->isSignedIn());
            content->setClipboardState(m_environment.clipboardStore().isEnabled());
            return content;
        },
        QImage()});

    m_quietLaunch = std::make_unique<QuietLaunch>(QuietLaunch::Dependencies{
        .clock = m_platform.clock,
        .bus = m_platform.bus,
        .workspace = m_platform.workspace,
        .activation = m_platform.activation,
        .route = [&env]() -> std::optional<AuthController::Route> {
            if (auto* auth = env.authController()) return auth->route();
            return std::nullopt;
        },
        .onboarded = [&env] { return env.isOnboarded ? env.isOnboarded() : true; },
        .permissionsGranted = [] { return true; },
        .recoveryRelaunch = [] { return false; },
        .lastExternalApp = [&env]() -> std::optional<platform::RunningApplication> {
            if (auto* resolver = env.frontmostResolver()) return resolver->lastExternalApp();
            return std::nullopt;
        },
        .openMainWindow = [&env] { return env.openMainWindow; },
        .installOpenMainWindow = [&env](std::function<void()> open) { env.openMainWindow = std::move(open); },
        .mainWindowOpenActionCaptured = [this] { return m_mainWindow && m_mainWindow->window(); },
        .windowChanged = [](bool) {},
        .pendingWindowSource = [](QString) {},
    });

    m_mainWindow = std::make_unique<MainWindowHost>(MainWindowHost::Hooks{
        [&env](QWindow* window) { return env.hideMainWindowAtLaunch && env.hideMainWindowAtLaunch(window); },
        [&env](bool open) {
            if (env.onMainWindowChange) env.onMainWindowChange(open);
        }});
    connect(m_mainWindow.get(), &MainWindowHost::quitRequested, this,
            [this] { TerminationDrain::scheduleQuit(m_platform.terminate); });

    if (!m_platform.updateCenter) {
        m_ordinaryQuitsOnly = std::make_unique<NoUpdateCenter>();
        m_platform.updateCenter = m_ordinaryQuitsOnly.get();
    }
    ApplicationQuit::Hooks quitHooks;
    quitHooks.runningTests = [] { return AppEnvironment::isRunningTests(); };
    quitHooks.diskImageInstallInProgress = [] { return false; }; // this program is never run from a disk image
    quitHooks.takeIsRunning = [this] {
        return m_environment.voiceSessions().active().has_value() ||
               (m_recordRuntime && !atRest(m_recordRuntime->engine().phase()));
    };
    quitHooks.pendingHistoryDeletes = [] { return false; };
    quitHooks.hotkeyInFlight = [] { return 0; };
    quitHooks.closeHotkeyIfIdle = [] { return true; };
    quitHooks.probePendingWork = [this] { return probePendingWork(); };
    quitHooks.cancelTakeForQuit = [this] {
        if (const auto& coordinator = m_environment.sharedCoordinator()) coordinator->cancel(TakeCancelReason::appQuit);
    };
    quitHooks.drain = [this](bool pending, bool update, CancellationToken token) {
        return drain(pending, update, std::move(token));
    };
    quitHooks.replyToTerminate = [this](bool ok) {
        if (m_platform.replyToTerminate) m_platform.replyToTerminate(ok);
    };
    quitHooks.terminate = [this] {
        if (m_platform.terminate) m_platform.terminate();
    };
    quitHooks.recordEvidence = [](QString, QVariantMap) {};
    m_quit = std::make_unique<ApplicationQuit>(std::move(quitHooks), *m_platform.updateCenter, m_platform.bus,
                                               m_platform.clock);

    m_orbVisibility = std::make_unique<OrbVisibilityWiring>(
        standardDefaults(), m_platform.clock,
        OrbVisibilityWiring::Orb{
            [this] { return m_recordRuntime ? m_recordRuntime->engine().phase() : FlowPhase::rest; },
            [this] { return m_orbShown; }, [] { return true; }, [] { return false; }, [](bool, int) {},
            [this](OrbVisibility visibility) { m_orbShown = visibility == OrbVisibility::show; }},
        [] { return true; }, [] { return OrbBoxV3::isOn(); });

    m_observers = std::make_unique<ShellObservers>(
        standardDefaults(), m_platform.appearance, m_environment.authController(),
        ShellObservers::Hooks{
            [this](PageStyle page) { applyOrbPage(page); },
            [this] { readinessRefresh(); },
            [this](bool signedIn) {
                m_environment.handleSignInChange(signedIn);
                if (auto* content = m_menuBar->content()) content->setSignedOut(!signedIn);
            },
            [this] { m_orbVisibility->gate().applyNow(); },
            [this](const std::optional<CaptureTenantScope>& scope) {
                m_environment.handleAuthenticatedTenantScopeChange(scope);
            },
            [] {},
            [] {},
            [this] { m_environment.connectivity().recordSystemWake(); },
        });
}

VeskAppDelegate::~VeskAppDelegate() = default;

platform::UserDefaults& VeskAppDelegate::standardDefaults() const { return m_environment.settings().orbDefaults(); }

FlowRuntime& VeskAppDelegate::recordRuntime() {
    if (!m_recordRuntime) {
        m_recordStore = std::make_unique<UserDefaultsFlowStore>(standardDefaults());
        m_recordRuntime = std::make_unique<FlowRuntime>(*m_recordStore, false, &m_platform.clock, &m_platform.bus);
        m_environment.installOrbServices(
            *m_recordRuntime, [] { return std::optional<AppContextWire>(AppContextWire::veskInternal()); }, false);
    }
    return *m_recordRuntime;
}

void VeskAppDelegate::willFinishLaunching() {
    if (AppEnvironment::isRunningTests()) return;
    const bool updateRelaunch = MainWindowLaunchPolicy::consumeUpdateRelaunch(standardDefaults(), m_platform.clock.now());
    m_quietLaunch->arm(MainWindowLaunchPolicy::launchedAsLoginItem(m_platform.launch), updateRelaunch, false);
    m_environment.hideMainWindowAtLaunch = [this](QObject* window) {
        return m_quietLaunch->hideMainWindowForQuietLaunch(qobject_cast<QWindow*>(window));
    };
}

void VeskAppDelegate::didFinishLaunching() {
    if (m_launched) return;
    m_launched = true;
    m_environment.onMainWindowChange = [this](bool open) { m_quietLaunch->setMainWindowActive(open); };
    m_platform.bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("app.launched"),
                           QStringLiteral("v") + QCoreApplication::applicationVersion() + QStringLiteral(" Linux ") +
                               QSysInfo::prettyProductName());
    m_menuBar->install();
    m_earcons = std::make_shared<BundledEarconPlayer>(m_platform.resources);
    m_voiceSessions = std::make_unique<VoiceSessionTracking>(
        m_environment.voiceSessions(),
        VoiceSessionTracking::Hooks{{},
                                    [this] { m_quit->finishUpdateQuitIfTakeEnded(); },
                                    [this] { readinessRefresh(); },
                                    [](bool busy) { MainThreadWatchdog::shared().setBusy(busy); }});
    m_voiceSessions->track(VoiceSurface::record, recordRuntime());

    m_environment.reapplyOrbVisibility = [this] { readinessRefresh(); };
    m_environment.revealOrbForTake = [this] { m_orbVisibility->revealOrbForTake(); };
    m_environment.orbIsOnScreen = [this] { return m_orbShown; };
    readinessRefresh();

    m_observers->observeAuth();
    m_environment.setOrbVisibility = [this](const QString& raw) {
        if (const auto visibility = fromRaw<OrbVisibility>(raw)) m_orbVisibility->setOrbVisibility(*visibility);
    };
    m_environment.suppressVeskDuringOnboarding = [this](bool active) {
        m_orbVisibility->setOnboardingSuppression(active);
        if (active) {
            if (m_menuBar->isInstalled()) m_menuBar->teardown();
            return;
        }
        if (!m_menuBar->isInstalled()) m_menuBar->install();
        readinessRefresh();
    };
    applyOrbPage(m_observers->currentOrbPage());
    m_observers->observeAppearance();
    m_observers->installAuthValidation(m_platform.power);
    if (m_platform.urls) m_observers->installURLHandler(*m_platform.urls);
    m_mainWindow->setScheme(
        appAppearance::currentOverride(standardDefaults()).value_or(m_platform.appearance.colorScheme()));
    schedulePostPaintServices();
    if (auto* auth = m_environment.authController()) {
        spawn([auth = QPointer<AuthController>(auth)](CancellationToken) -> QCoro::Task<void> {
            if (auth) co_await auth->restoreSession();
        });
    }
}

void VeskAppDelegate::schedulePostPaintServices() {
    if (m_platform.autostartDirectory.isEmpty()) return;
    // After the first paint, and off the main thread: the entry is written and flushed.
    QTimer::singleShot(0, this, [this] {
        auto* defaults = &standardDefaults();
        workerPool().start([login = LaunchAtLogin(m_platform.autostartDirectory,
                                                  QCoreApplication::applicationFilePath()),
                            defaults]() mutable { login.applyDefaultIfUnset(*defaults); });
    });
}

void VeskAppDelegate::readinessRefresh() { m_orbVisibility->reevaluate(); }

void VeskAppDelegate::applyOrbPage(PageStyle page) {
    FlowRuntime& runtime = recordRuntime();
    FlowSettings settings = runtime.engine().settings();
    settings.page = page;
    runtime.engine().apply(settings);
    m_mainWindow->setScheme(page == PageStyle::dark ? platform::ColorScheme::dark : platform::ColorScheme::light);
}

bool VeskAppDelegate::probePendingWork() {
    if (m_environment.voiceSessions().active()) return true;
    if (m_environment.captureWrites().pendingWriteCount() > 0) return true;
    if (m_environment.atRestBoundariesPending() > 0) return true;
    return !QuitPendingWork::shared().isEmpty();
}

QCoro::Task<void> VeskAppDelegate::drain(bool pending, bool updateQuit, CancellationToken token) {
    if (!pending || token.isCancelled()) co_return;
    if (!updateQuit) {
        for (const auto& flush : QuitPendingWork::shared().flushes()) {
            co_await flush();
            if (token.isCancelled()) co_return;
        }
    }
    co_await m_environment.awaitAtRestBoundaries();
    if (token.isCancelled()) co_return;
    co_await m_environment.captureWrites().drain(token);
}

void VeskAppDelegate::willTerminate() {
    m_observers->stopObservingAppearance();
    if (m_recordRuntime && !atRest(m_recordRuntime->engine().phase()))
        m_environment.voiceSessions().update(VoiceSurface::record, FlowPhase::idle);
    if (m_menuBar->isInstalled()) m_menuBar->teardown();
    m_environment.clipboardStore().stop();
}

} // namespace vesk::app
