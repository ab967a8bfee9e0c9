#pragma once

#include <QTemporaryDir>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vesk::test {

// A D-Bus session bus of the test's own, without service activation, so
// nothing of the machine's session answers on it. Children started through
// `environment()` talk to it; the test process itself only opens named
// connections, which it can close again.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    // False (with `error()`) when dbus-daemon is missing or did not start.
    bool start();
    const QString& address() const { return m_address; }
    const QString& error() const { return m_error; }

    // GNOME Keyring's secrets component over a fresh login keyring, unlocked
    // with an empty password; false when it did not take the bus name.
    bool startKeyring();

    // The environment for a child: this bus, and the keyring's files here.
    QProcessEnvironment environment() const;
    // True when `name` is owned on the bus within a few seconds.
    bool waitForName(const QString& name);

    // Runs this test executable again with one test selected; its exit code.
    int runChild(const QString& testName, const QProcessEnvironment& extra = {});

private:
    QTemporaryDir m_dir; // created 0700
    QProcess m_daemon;
    QProcess m_keyring;
    QString m_address;
    QString m_error;
};

// A tool a test needs: present, or the test skips (fails under CI=true).
bool requireTool(const QString& name, QString& message);

} // namespace vesk::test

// Skips the test with a clear message when a tool is missing; under CI the
// test fails instead, since the machine is meant to have it.
#define VESK_REQUIRE_TOOL(name)                                                 \
    do {                                                                        \
        QString vesk_tool_message;                                              \
        if (!::vesk::test::requireTool(QStringLiteral(name), vesk_tool_message)) { \
            if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << vesk_tool_message.toStdString(); \
            GTEST_SKIP() << vesk_tool_message.toStdString();                    \
        }                                                                       \
    } while (false)
