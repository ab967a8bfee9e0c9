#pragma once

#include "Platform/UserDefaults.h"

#include <QString>

namespace vesk::app {

// Starting the program when the user logs in, through an XDG autostart entry
// that starts it with the login-item argument.
class LaunchAtLogin {
public:
    static constexpr QLatin1String defaultsKey{"vesk.launchAtLogin"};

    // `autostartDirectory` is usually ~/.config/autostart.
    LaunchAtLogin(QString autostartDirectory, QString programPath);

    static QString defaultAutostartDirectory();

    bool isEnabled() const;
    // Writes or removes the entry; false when the file could not be changed.
    bool setEnabled(bool enabled);
    // At launch: turns it on only when the user never chose (no stored value).
    void applyDefaultIfUnset(platform::UserDefaults& defaults);

    QString entryPath() const;
    // The entry's text; the program path is quoted for the Exec key.
    QByteArray entry() const;

private:
    QString m_directory;
    QString m_programPath;
};

} // namespace vesk::app
