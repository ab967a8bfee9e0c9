#include "devservice/DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Runs the loopback service on its own until killed, for manual runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the Vesk service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream err(stderr);
    if (!ok || port > 65535) {
        err << "vesk-devservice: --port needs a number from 0 to 65535\n";
        return 2;
    }

    vesk::devservice::DevService service;
    if (!service.start(static_cast<quint16>(port))) {
        err << "vesk-devservice: cannot listen on 127.0.0.1:" << port << ": " << service.errorString() << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "vesk-devservice listening\n"
        << "  http:      " << service.httpBaseUrl().toString() << "\n"
        << "  websocket: " << service.webSocketUrl(QStringLiteral("/")).toString() << "\n";
    out.flush();
    return app.exec();
}
