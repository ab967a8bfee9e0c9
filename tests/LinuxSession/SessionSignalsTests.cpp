#include "PrivateSessionBus.h"

#include "Platform/Linux/QtWorkspace.h"
#include "Platform/Linux/SessionSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

using namespace vesk::platform;
using vesk::test::PrivateSessionBus;

namespace {

int counter = 0;

// A stand-in for logind and the screen saver: owns their names on the
// private bus and emits their signals.
class FakeSessionService {
public:
    explicit FakeSessionService(const QString& address) : m_name(QStringLiteral("vesk-fake-%1").arg(++counter)) {
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name));
    }
    ~FakeSessionService() {
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool own(const QString& service) { return m_connection->registerService(service); }
    void emitSignal(const QString& path, const QString& interface, const QString& name, bool value) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message << value;
        m_connection->send(message);
    }

private:
    QString m_name;
    std::unique_ptr<QDBusConnection> m_connection;
};

// The connection our code listens on, closed at the end of the test.
class Listener {
public:
    explicit Listener(const QString& address) : m_name(QStringLiteral("vesk-listener-%1").arg(++counter)) {
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name));
    }
    ~Listener() {
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    QDBusConnection& connection() { return *m_connection; }

private:
    QString m_name;
    std::unique_ptr<QDBusConnection> m_connection;
};

template <typename Done>
bool spinUntil(Done done) {
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets a signal that should be ignored arrive, if it were going to.
void settle() {
    const QDeadlineTimer deadline(300);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class SessionSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VESK_REQUIRE_TOOL("dbus-daemon");
        ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    }
    PrivateSessionBus bus;
};

} // namespace

TEST_F(SessionSignalsTest, PrepareForSleepFromLogindBecomesSleepAndWake) {
    Listener listener(bus.address());
    LogindPowerEvents power(listener.connection());
    std::vector<QString> seen;
    QObject::connect(&power, &PowerEvents::willSleep, [&] { seen.push_back(QStringLiteral("willSleep")); });
    QObject::connect(&power, &PowerEvents::didWake, [&] { seen.push_back(QStringLiteral("didWake")); });

    // Someone else on the bus sending the same signal is not logind.
    FakeSessionService impostor(bus.address());
    impostor.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                        QStringLiteral("PrepareForSleep"), true);
    settle();
    EXPECT_TRUE(seen.empty());

    FakeSessionService logind(bus.address());
    ASSERT_TRUE(logind.own(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(spinUntil([&] { return listener.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value(); }));
    settle();
    logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), true);
    logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), false);
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("willSleep"), QStringLiteral("didWake")}));
}

TEST_F(SessionSignalsTest, TheScreenSaverLocksAndUnlocksThroughTheWorkspace) {
    struct Case {
        const char* service;
        const char* path;
    };
    for (const Case c : {Case{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                         Case{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
        SCOPED_TRACE(c.service);
        Listener listener(bus.address());
        LogindPowerEvents power(listener.connection());
        ScreenLockEvents lock(listener.connection());
        QtWorkspace workspace;
        workspace.followSession(power, lock);
        std::vector<QString> seen;
        for (const char* name : {distributedNotification::screenIsLocked, distributedNotification::screenIsUnlocked}) {
            workspace.addDistributedObserver(QString::fromLatin1(name),
                                             [&](const QString& posted, const QVariantMap&) { seen.push_back(posted); });
        }

        FakeSessionService saver(bus.address());
        const QString service = QString::fromLatin1(c.service);
        ASSERT_TRUE(saver.own(service));
        ASSERT_TRUE(spinUntil([&] { return listener.connection().interface()->isServiceRegistered(service).value(); }));
        settle();
        saver.emitSignal(QString::fromLatin1(c.path), service, QStringLiteral("ActiveChanged"), true);
        saver.emitSignal(QString::fromLatin1(c.path), service, QStringLiteral("ActiveChanged"), false);
        ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
        EXPECT_EQ(seen, (std::vector<QString>{QString::fromLatin1(distributedNotification::screenIsLocked),
                                              QString::fromLatin1(distributedNotification::screenIsUnlocked)}));
    }
}

TEST_F(SessionSignalsTest, SleepAndWakeReachWorkspaceObserversWithoutAnApplication) {
    Listener listener(bus.address());
    LogindPowerEvents power(listener.connection());
    ScreenLockEvents lock(listener.connection());
    QtWorkspace workspace;
    workspace.followSession(power, lock);
    std::vector<std::pair<WorkspaceNotification, bool>> seen;
    for (auto notification : {WorkspaceNotification::willSleep, WorkspaceNotification::didWake}) {
        workspace.addObserver(notification, [&](WorkspaceNotification n, const std::optional<RunningApplication>& app) {
            seen.emplace_back(n, app.has_value());
        });
    }
    FakeSessionService logind(bus.address());
    ASSERT_TRUE(logind.own(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(spinUntil([&] { return listener.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value(); }));
    settle();
    logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), true);
    logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), false);
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::pair<WorkspaceNotification, bool>>{{WorkspaceNotification::willSleep, false},
                                                                         {WorkspaceNotification::didWake, false}}));
}
