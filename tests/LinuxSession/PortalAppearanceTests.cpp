#include "PrivateSessionBus.h"

#include "Platform/Linux/PortalAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace vesk::platform;
using vesk::test::PrivateSessionBus;

namespace {

// The desktop portal's settings, answering only the colour scheme.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant(QString()));
    }
};

bool spinUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(PortalAppearanceTest, ReadsAndFollowsThePortalsColourScheme) {
    VESK_REQUIRE_TOOL("dbus-daemon");
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    {
        QDBusConnection portal = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vesk-fake-portal"));
        FakePortalSettings settings;
        ASSERT_TRUE(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        QDBusConnection listener = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vesk-portal-listener"));
        PortalAppearance appearance(listener);
        EXPECT_EQ(appearance.colorScheme(), ColorScheme::light); // until the portal answers
        ASSERT_TRUE(spinUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));

        auto changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                  QStringLiteral("org.freedesktop.portal.Settings"),
                                                  QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(2u));
        portal.send(changed);
        ASSERT_TRUE(spinUntil([&] { return appearance.colorScheme() == ColorScheme::light; }));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("vesk-portal-listener"));
    QDBusConnection::disconnectFromBus(QStringLiteral("vesk-fake-portal"));
}

TEST(PortalAppearanceTest, NoPortalOnTheBusStaysLight) {
    VESK_REQUIRE_TOOL("dbus-daemon");
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    {
        QDBusConnection listener = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vesk-portal-alone"));
        PortalAppearance appearance(listener);
        const QDeadlineTimer deadline(300);
        while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("vesk-portal-alone"));
}

#include "PortalAppearanceTests.moc"
