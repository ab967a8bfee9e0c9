#pragma once

// Sleep, wake and screen lock as the desktop session announces them on
// D-Bus: logind's PrepareForSleep on the system bus, the screen saver's
// ActiveChanged on the session bus.

#include "Platform/PowerEvents.h"

#include <QDBusConnection>
#include <QObject>

namespace vesk::platform {

// PowerEvents from logind. Without logind (no system bus, a container) it
// simply never fires.
class LogindPowerEvents final : public PowerEvents {
    Q_OBJECT
public:
    explicit LogindPowerEvents(QDBusConnection systemBus = QDBusConnection::systemBus(), QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool start);
};

// The screen saver's lock state. Both the freedesktop name (KDE, XFCE,
// most others) and GNOME's own are watched; whichever the session runs answers.
class ScreenLockEvents final : public QObject {
    Q_OBJECT
public:
    explicit ScreenLockEvents(QDBusConnection sessionBus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

signals:
    void screenLocked();
    void screenUnlocked();

private slots:
    void activeChanged(bool active);
};

} // namespace vesk::platform
