#include "Platform/Linux/PortalAppearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vesk::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");

// Read answers a variant that may hold another variant (older portals).
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

PortalAppearance::PortalAppearance(QDBusConnection sessionBus, QObject* parent) : Appearance(parent) {
    if (!sessionBus.isConnected()) return;
    if (!sessionBus.connect(service, path, settingsInterface, QStringLiteral("SettingChanged"), this,
                            SLOT(settingChanged(QDBusMessage))))
        qWarning("Vesk: the desktop portal's appearance changes cannot be followed");
    auto call = QDBusMessage::createMethodCall(service, path, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(sessionBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        if (reply.isError()) return; // no portal: stay light
        apply(schemeFromPortalValue(unwrap(reply.argumentAt(0))));
    });
}

ColorScheme PortalAppearance::schemeFromPortalValue(const QVariant& value) {
    const QVariant plain = unwrap(value);
    if (plain.userType() != QMetaType::UInt && plain.userType() != QMetaType::Int) return ColorScheme::light;
    return plain.toLongLong() == 1 ? ColorScheme::dark : ColorScheme::light;
}

void PortalAppearance::settingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 3 || args[0].toString() != group || args[1].toString() != key) return;
    apply(schemeFromPortalValue(args[2]));
}

void PortalAppearance::apply(ColorScheme scheme) {
    if (m_scheme == scheme) return;
    m_scheme = scheme;
    emit changed();
}

} // namespace vesk::platform
