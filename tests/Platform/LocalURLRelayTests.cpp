#include "Platform/Linux/LocalURLRelay.h"
#include "VeskKit/Core/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace vesk;
using namespace vesk::platform;
using namespace std::chrono_literals;

namespace {

// Only bounds a hang; nothing here waits for it in a passing run.
constexpr int hangBoundMs = 30'000;

// Runs `work` on its own thread while the main thread's event loop serves
// the relay, and returns its result.
template <typename Work>
auto whileServing(Work work) {
    QEventLoop loop;
    std::optional<decltype(work())> result;
    std::thread worker([&] {
        result.emplace(work());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return *result;
}

// A client that speaks raw bytes, for lines the program never sends. Yields
// what the relay answered before closing.
QByteArray sendRaw(const QString& path, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(hangBoundMs)) return QByteArrayLiteral("<not connected>");
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(hangBoundMs)) {}
    QByteArray reply;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(hangBoundMs))
        reply += socket.readAll();
    // The relay must end every connection itself, with or without an answer.
    if (socket.state() == QLocalSocket::ConnectedState) return QByteArrayLiteral("<left open>");
    return reply + socket.readAll();
}

struct Received {
    QList<QUrl> urls;
    bool allOnMainThread = true;
};

void record(LocalURLRelay& relay, Received& received) {
    relay.setHandler([&received](const QUrl& url) {
        received.urls.append(url);
        received.allOnMainThread = received.allOnMainThread && QThread::currentThread() == qApp->thread();
    });
}

// What a crashed instance leaves behind: a socket file nobody listens on.
void makeStaleSocketFile(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(std::size_t(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name)) m_saved = qgetenv(name);
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~ScopedEnv() {
        if (m_saved) qputenv(m_name, *m_saved);
        else qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

const char* childSocketVariable = "VESK_URL_RELAY_CHILD_SOCKET";
const char* childURLVariable = "VESK_URL_RELAY_CHILD_URL";

// A callback as the browser hands it over: the code and state must survive.
const QUrl callback(QStringLiteral("vesk://auth/callback?code=4%2F0Ab-x_y%3D&state=s%20t%C3%A9#frag"),
                    QUrl::StrictMode);

} // namespace

// Runs only as the second process of the test below: the program started
// again by the desktop with a link.
TEST(LocalURLRelayForwardChild, ForwardsItsURL) {
    const QString path = qEnvironmentVariable(childSocketVariable);
    if (path.isEmpty()) GTEST_SKIP() << "only runs as a child process";
    EXPECT_TRUE(LocalURLRelay::forward(QUrl(qEnvironmentVariable(childURLVariable), QUrl::StrictMode), 30s, path));
}

TEST(LocalURLRelay, ASecondProcessHandsItsURLToTheRunningInstanceIntact) {
    PrivateTemporaryDirectory dir;
    LocalURLRelay relay(dir.filePath(QStringLiteral("relay")));
    Received received;
    record(relay, received);
    ASSERT_TRUE(relay.listen());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childSocketVariable), relay.socketPath());
    env.insert(QString::fromLatin1(childURLVariable), callback.toString(QUrl::FullyEncoded));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LocalURLRelayForwardChild.ForwardsItsURL")});
    loop.exec();

    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the second process was not told the URL was taken";
    ASSERT_EQ(received.urls.size(), 1);
    EXPECT_EQ(received.urls.first(), callback);
    EXPECT_EQ(received.urls.first().query(QUrl::FullyEncoded), QStringLiteral("code=4%2F0Ab-x_y%3D&state=s%20t%C3%A9"));
    EXPECT_EQ(received.urls.first().fragment(), QStringLiteral("frag"));
    EXPECT_TRUE(received.allOnMainThread);
}

TEST(LocalURLRelay, OnlyOneValidAbsoluteURLLineOfBoundedLengthIsDelivered) {
    const QByteArray prefix = "vesk://auth/";
    const QByteArray atLimit = prefix + QByteArray(LocalURLRelay::maxLineLength - prefix.size(), 'a');
    const QByteArray ack(1, LocalURLRelay::ackByte);
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QByteArray> delivered;
    };
    const Case cases[] = {
        {"a line of exactly the limit", atLimit + '\n', atLimit},
        {"text after the line is ignored", "vesk://auth/one\nvesk://auth/two\n", "vesk://auth/one"},
        {"raw UTF-8 in the path", "vesk://auth/caf\xC3\xA9\n", "vesk://auth/caf%C3%A9"},
        {"one byte over the limit", atLimit + "a\n", std::nullopt},
        {"endless bytes without a newline", QByteArray(3 * LocalURLRelay::maxLineLength, 'a'), std::nullopt},
        {"an empty line", "\n", std::nullopt},
        {"a relative reference", "callback?code=1\n", std::nullopt},
        {"a space", "vesk://auth/call back?code=1\n", std::nullopt},
        {"a carriage return", "vesk://auth/callback\r\n", std::nullopt},
        {"a control character", "vesk://auth/\x01\n", std::nullopt},
        {"a broken percent escape", "vesk://auth/%zz\n", std::nullopt},
        {"invalid UTF-8", "vesk://auth/\xFF\xFE\n", std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBFvesk://auth/callback\n", std::nullopt},
    };
    PrivateTemporaryDirectory dir;
    LocalURLRelay relay(dir.filePath(QStringLiteral("relay")));
    Received received;
    record(relay, received);
    ASSERT_TRUE(relay.listen());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.urls.clear();
        const QByteArray reply = whileServing([&] { return sendRaw(relay.socketPath(), c.bytes); });
        if (c.delivered) {
            EXPECT_EQ(reply, ack);
            ASSERT_EQ(received.urls.size(), 1);
            EXPECT_EQ(received.urls.first().toEncoded(), *c.delivered);
        } else {
            EXPECT_EQ(reply, QByteArray());
            EXPECT_TRUE(received.urls.isEmpty());
        }
    }
    EXPECT_TRUE(received.allOnMainThread);
}

TEST(LocalURLRelay, ForwardFailsAtOnceWithoutARunningInstance) {
    PrivateTemporaryDirectory dir;
    const QString stale = dir.filePath(QStringLiteral("stale"));
    makeStaleSocketFile(stale);
    // Time stands still: a wait for the time-out would never end.
    ManualClock clock;
    EXPECT_FALSE(LocalURLRelay::forward(callback, 24h, dir.filePath(QStringLiteral("missing")), clock));
    EXPECT_FALSE(LocalURLRelay::forward(callback, 24h, stale, clock));
    EXPECT_FALSE(LocalURLRelay::forward(callback, 24h, QString(), clock));
}

TEST(LocalURLRelay, ForwardReportsAURLNobodyTookAsNotDelivered) {
    PrivateTemporaryDirectory dir;
    LocalURLRelay relay(dir.filePath(QStringLiteral("relay")));
    ASSERT_TRUE(relay.listen());
    EXPECT_FALSE(whileServing([&] { return LocalURLRelay::forward(callback, 30s, relay.socketPath()); }))
        << "no handler is installed";

    Received received;
    record(relay, received);
    const QString tooLong = QStringLiteral("vesk://auth/") + QString(LocalURLRelay::maxLineLength, QLatin1Char('a'));
    EXPECT_FALSE(LocalURLRelay::forward(QUrl(tooLong), 30s, relay.socketPath()));
    EXPECT_FALSE(LocalURLRelay::forward(QUrl(QStringLiteral("auth/callback")), 30s, relay.socketPath()));
    EXPECT_TRUE(received.urls.isEmpty());
}

TEST(LocalURLRelay, AStaleSocketIsReplacedButALiveInstanceKeepsItsOwn) {
    PrivateTemporaryDirectory dir;
    const QString path = dir.filePath(QStringLiteral("relay"));
    makeStaleSocketFile(path);

    LocalURLRelay first(path);
    Received received;
    record(first, received);
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(modeOf(path) & 077, 0u) << "the socket is for our own user only";

    LocalURLRelay second(path);
    Received stolen;
    record(second, stolen);
    EXPECT_FALSE(second.listen());

    EXPECT_TRUE(whileServing([&] { return LocalURLRelay::forward(callback, 30s, path); }));
    ASSERT_EQ(received.urls.size(), 1);
    EXPECT_EQ(received.urls.first(), callback);
    EXPECT_TRUE(stolen.urls.isEmpty());
}

TEST(LocalURLRelay, AcceptsOnlyPeersOfItsOwnUser) {
    struct Case {
        std::optional<uid_t> peer;
        uid_t own;
        bool accepted;
    };
    const Case cases[] = {
        {1000, 1000, true}, {0, 0, true}, {1001, 1000, false}, {0, 1000, false}, {std::nullopt, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer ? int(*c.peer) : -1);
        EXPECT_EQ(LocalURLRelay::acceptsPeer(c.peer, c.own), c.accepted);
    }
}

TEST(LocalURLRelay, TheSocketLivesInAPrivateFolderOfTheUser) {
    PrivateTemporaryDirectory home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    const QString shared = home.filePath(QStringLiteral("shared"));
    QDir().mkpath(runtime);
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    const QString cache = home.filePath(QStringLiteral("cache"));
    const QString fallback = cache + QStringLiteral("/vesk-run");
    ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));

    struct Case {
        const char* name;
        std::optional<QByteArray> runtimeDir;
        QString folder;
    };
    const Case cases[] = {
        {"a private runtime folder", QFile::encodeName(runtime), runtime},
        {"a runtime folder others can enter", QFile::encodeName(shared), fallback},
        {"a relative runtime folder", QByteArray("runtime"), fallback},
        {"no runtime folder", std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        const QString path = LocalURLRelay::defaultSocketPath();
        EXPECT_EQ(QFileInfo(path).path(), c.folder);
        EXPECT_EQ(modeOf(QFileInfo(path).path()), mode_t(0700));
    }

    // Our own folder left open by something else is closed again.
    ::chmod(QFile::encodeName(fallback).constData(), 0755);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(QFileInfo(LocalURLRelay::defaultSocketPath()).path(), fallback);
    EXPECT_EQ(modeOf(fallback), mode_t(0700));
}
