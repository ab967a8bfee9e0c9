#include "App/Environment/AppEnvironment.h"
#include "App/HeadlessTake.h"
#include "App/Shell/LaunchAtLogin.h"
#include "App/Shell/VeskAppDelegate.h"

#include "Platform/Linux/LocalURLRelay.h"
#include "Platform/Linux/PortalAppearance.h"
#include "Platform/Linux/QtWorkspace.h"
#include "Platform/Linux/SecretServiceKeychain.h"
#include "Platform/Linux/SessionSignals.h"
#include "Platform/Linux/TrayStatusBar.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Core/Async.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// Credentials outlive the process only in the desktop's Secret Service;
// without one they stay in memory, never in a file. Asked on a worker: the
// service may be started on demand and take a while to answer.
QCoro::Task<void> installSessionKeychain() {
    auto keychain = co_await vesk::runOnWorker(&vesk::platform::SecretServiceKeychain::connect);
    if (keychain) {
        vesk::KeychainStore::installSharedKeychain(std::move(keychain));
    } else {
        qWarning("No Secret Service answers on the session bus: sign-ins and keys are kept in memory only "
                 "and will not outlive this run.");
    }
}

// The windowed application: the status item, the main window and the orb's
// services, until the user quits through the drain.
int runApplication(QApplication& app) {
    using namespace vesk;
    // The status item keeps the application alive; closing the window never quits.
    QApplication::setQuitOnLastWindowClosed(false);
    auto relay = std::make_unique<platform::LocalURLRelay>();
    if (!relay->listen()) {
        qWarning("Vesk is already running; this copy leaves.");
        return 0;
    }
    vesk::workerPool().start([identity = VeskClientIdentity::shared()] { identity->warmUp(); });

    platform::QtWorkspace workspace;
    app::AppEnvironment::Dependencies dependencies;
    dependencies.workspace = &workspace;
    app::AppEnvironment environment(SettingsStore::shared(), std::move(dependencies));
    app::AppEnvironment::setPrimary(&environment);

    platform::TrayStatusBar statusBar;
    platform::PortalAppearance appearance;
    platform::LogindPowerEvents power;
    app::QtApplicationActivation activation;
    bool quitting = false;
    app::VeskAppDelegate* delegateRef = nullptr;
    auto terminate = [&] {
        if (quitting || !delegateRef) return;
        if (delegateRef->shouldTerminate() == app::TerminateReply::now) {
            quitting = true;
            QCoreApplication::quit();
        }
    };
    app::VeskAppDelegate delegate(
        environment,
        app::VeskAppDelegate::Platform{
            .clock = Clock::system(),
            .bus = AppEventBus::shared(),
            .notifications = NotificationCenter::default_(),
            .statusBar = statusBar,
            .appearance = appearance,
            .workspace = workspace,
            .activation = activation,
            .urls = relay.get(),
            .power = &power,
            .launch = platform::LaunchEnvironment::fromProcess(),
            .resources = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vesk")),
            .updateCenter = nullptr,
            .terminate = terminate,
            .replyToTerminate =
                [&](bool authorized) {
                    if (!authorized) return;
                    quitting = true;
                    QCoreApplication::quit();
                },
            .autostartDirectory = app::LaunchAtLogin::defaultAutostartDirectory(),
        });
    delegateRef = &delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { delegate.willTerminate(); });

    delegate.willFinishLaunching();
    environment.openMainWindow = [&] {
        delegate.mainWindow().open();
        delegate.quietLaunch().setMainWindowActive(true);
    };
    QMetaObject::invokeMethod(
        &app,
        [&] {
            spawn([](CancellationToken) -> QCoro::Task<void> { co_await installSessionKeychain(); });
            delegate.didFinishLaunching();
            delegate.mainWindow().open();
        },
        Qt::QueuedConnection);
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    const bool headless = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--headless") == 0; });
    // The headless run needs no display.
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    // The windowed application needs widgets for its tray icon.
    std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QGuiApplication>(argc, argv)
                                                     : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run the headless take against the loopback service and exit."));
    parser.addOption(headlessOption);
    const QCommandLineOption wavOption(QStringLiteral("wav"), QStringLiteral("The WAV file the headless take dictates."),
                                       QStringLiteral("path"));
    parser.addOption(wavOption);
    // The autostart entry starts the program with it (a quiet launch).
    const QCommandLineOption loginItemOption(QStringLiteral("login-item"),
                                             QStringLiteral("Started at login: stay in the status area."));
    parser.addOption(loginItemOption);
    parser.addPositionalArgument(QStringLiteral("url"),
                                 QStringLiteral("A link of the program's scheme, handed to the running instance."));
    parser.process(*app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // The desktop opens links of our scheme by starting us again with the
    // link: hand it to the running instance and leave.
    if (const QStringList positional = parser.positionalArguments(); !positional.isEmpty()) {
        const QUrl url(positional.first(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            if (vesk::platform::LocalURLRelay::forward(url, std::chrono::seconds(5))) return 0;
            // Scheme and host only: the rest may carry a sign-in code.
            err << "Vesk: no running instance of Vesk took the link " << url.scheme() << "://" << url.host() << "\n";
            return 1;
        }
    }
    if (!parser.isSet(headlessOption)) return runApplication(static_cast<QApplication&>(*app));

    // The client certificate's unsealing and import are paid off the main
    // thread before the first sign-in request needs them.
    vesk::workerPool().start([identity = vesk::VeskClientIdentity::shared()] { identity->warmUp(); });

    vesk::SystemClock clock;
    vesk::app::HeadlessTake take(clock, out, err, parser.value(wavOption));
    int exitCode = 1;
    // Started from the event loop so that its end can stop the loop.
    QMetaObject::invokeMethod(
        app.get(),
        [&] {
            vesk::spawn([&](vesk::CancellationToken) -> QCoro::Task<void> {
                co_await installSessionKeychain();
                exitCode = co_await take.run();
                QCoreApplication::exit(exitCode);
            });
        },
        Qt::QueuedConnection);
    app->exec();
    return exitCode;
}
