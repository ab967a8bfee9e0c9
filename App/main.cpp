#include "App/HeadlessTake.h"

#include "Platform/Linux/LocalURLRelay.h"
#include "Platform/Linux/SecretServiceKeychain.h"
#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Core/Async.h"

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

} // namespace

int main(int argc, char** argv) {
    const bool headless = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--headless") == 0; });
    // The headless run needs no display.
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    // Until the windowed application exists, only the headless run needs Qt GUI.
    std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QGuiApplication>(argc, argv)
                                                     : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run the headless take against the loopback service and exit."));
    parser.addOption(headlessOption);
    const QCommandLineOption wavOption(QStringLiteral("wav"), QStringLiteral("The WAV file the headless take dictates."),
                                       QStringLiteral("path"));
    parser.addOption(wavOption);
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
    if (!parser.isSet(headlessOption)) {
        out << "usage: Vesk --headless (the windowed application is not available yet)\n";
        return 0;
    }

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
