#include "PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace vesk::test {

namespace {

const char* busConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

bool requireTool(const QString& name, QString& message) {
    if (!QStandardPaths::findExecutable(name).isEmpty()) return true;
    message = QStringLiteral("%1 is not installed; scripts/bootstrap installs it").arg(name);
    return false;
}

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus() {
    stop(m_keyring);
    stop(m_daemon);
}

bool PrivateSessionBus::start() {
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(busConfig).arg(m_dir.path()).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=") + configPath});
    const QDeadlineTimer deadline(10000);
    while (!m_daemon.canReadLine() && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(100);
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) m_error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_daemon.readAllStandardError());
    return !m_address.isEmpty();
}

QProcessEnvironment PrivateSessionBus::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

bool PrivateSessionBus::waitForName(const QString& name) {
    const QString connectionName = QStringLiteral("vesk-probe-") + m_address;
    bool owned = false;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, connectionName);
        const QDeadlineTimer deadline(10000);
        while (connection.isConnected() && !deadline.hasExpired()) {
            if ((owned = connection.interface()->isServiceRegistered(name))) break;
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

bool PrivateSessionBus::startKeyring() {
    m_keyring.setProcessEnvironment(environment());
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (m_keyring.waitForStarted(5000)) {
        // The password is read up to the end of input; the line break ends an empty one.
        m_keyring.write("\n");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();
    }
    if (m_keyring.state() != QProcess::Running || !waitForName(QStringLiteral("org.freedesktop.secrets"))) {
        m_error = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ") +
                  QString::fromUtf8(m_keyring.readAll());
        return false;
    }
    return true;
}

int PrivateSessionBus::runChild(const QString& testName, const QProcessEnvironment& extra) {
    QProcessEnvironment env = environment();
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace vesk::test
