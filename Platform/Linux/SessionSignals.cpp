#include "Platform/Linux/SessionSignals.h"

#include <QLoggingCategory>

namespace vesk::platform {
namespace {

Q_LOGGING_CATEGORY(lcSession, "dev.tarnel.vesk.SessionSignals")

} // namespace

LogindPowerEvents::LogindPowerEvents(QDBusConnection systemBus, QObject* parent) : PowerEvents(parent) {
    // Naming the service makes the bus deliver only what logind itself sends.
    const bool connected = systemBus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
    if (!connected) qCInfo(lcSession) << "no system bus: sleep and wake will not be reported";
}

void LogindPowerEvents::prepareForSleep(bool start) {
    if (start) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

ScreenLockEvents::ScreenLockEvents(QDBusConnection sessionBus, QObject* parent) : QObject(parent) {
    bool connected = false;
    for (const QString& name : {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")}) {
        const QString path = QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
        connected |= sessionBus.connect(name, path, name, QStringLiteral("ActiveChanged"), this,
                                        SLOT(activeChanged(bool)));
    }
    if (!connected) qCInfo(lcSession) << "no session bus: screen lock will not be reported";
}

void ScreenLockEvents::activeChanged(bool active) {
    if (active) {
        emit screenLocked();
    } else {
        emit screenUnlocked();
    }
}

} // namespace vesk::platform
