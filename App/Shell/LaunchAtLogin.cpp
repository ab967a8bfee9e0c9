#include "App/Shell/LaunchAtLogin.h"

#include "App/Shell/MainWindowLaunchPolicy.h"
#include "VeskKit/Core/Files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vesk::app {

LaunchAtLogin::LaunchAtLogin(QString autostartDirectory, QString programPath)
    : m_directory(std::move(autostartDirectory)), m_programPath(std::move(programPath)) {}

QString LaunchAtLogin::defaultAutostartDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LaunchAtLogin::entryPath() const { return QDir(m_directory).filePath(QStringLiteral("dev.tarnel.vesk.desktop")); }

QByteArray LaunchAtLogin::entry() const {
    // The Exec key's quoting: the path in double quotes, with ", `, $ and \ escaped.
    QString quoted;
    for (QChar c : m_programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    // A literal % is written twice in the Exec key.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Vesk\nExec=\"%1\" %2\nX-GNOME-Autostart-enabled=true\n"
                          "NoDisplay=true\n")
        .arg(quoted, MainWindowLaunchPolicy::loginItemArgument)
        .toUtf8();
}

bool LaunchAtLogin::isEnabled() const { return QFile::exists(entryPath()); }

bool LaunchAtLogin::setEnabled(bool enabled) {
    if (!enabled) return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    if (!QDir().mkpath(m_directory)) return false;
    try {
        atomicWrite(entryPath(), entry());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void LaunchAtLogin::applyDefaultIfUnset(platform::UserDefaults& defaults) {
    if (defaults.contains(defaultsKey)) return; // the user's choice stands
    if (setEnabled(true)) defaults.setBool(defaultsKey, true);
}

} // namespace vesk::app
