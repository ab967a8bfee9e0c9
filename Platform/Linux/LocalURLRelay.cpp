#include "Platform/Linux/LocalURLRelay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

Q_LOGGING_CATEGORY(lcRelay, "dev.tarnel.vesk.URLRelay")

const QString socketName = QStringLiteral("vesk-url-relay");

// Scheme and host only: the query and fragment of a callback carry codes
// and tokens.
QString describe(const QUrl& url) {
    return url.scheme() + QStringLiteral("://") + url.host();
}

bool isPrivateDirectoryOfOurs(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Creates `path` with mode 0700 or tightens our own existing folder; refuses
// anything that is not a real directory of ours.
bool ensurePrivateFolder(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(native.constData(), 0700) == 0;
}

std::optional<uid_t> peerUidOf(qintptr descriptor) {
    if (descriptor < 0) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

int remainingMs(Clock& clock, Duration deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.uptime()).count();
    return int(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// A local connect succeeds or fails at once; still connecting means a live
// listener with a full backlog.
bool hasLiveListener(const QString& path) {
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool live = probe.state() != QLocalSocket::UnconnectedState;
    probe.abort();
    return live;
}

} // namespace

LocalURLRelay::LocalURLRelay(QString socketPath) : m_socketPath(std::move(socketPath)) {}

LocalURLRelay::~LocalURLRelay() = default;

void LocalURLRelay::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

bool LocalURLRelay::listen() {
    if (isListening()) return true;
    if (m_socketPath.isEmpty()) {
        qCWarning(lcRelay) << "no private folder for the URL socket";
        return false;
    }
    // Listening replaces whatever file is at the path, so a live instance
    // must be found first or it would lose its socket.
    if (hasLiveListener(m_socketPath)) {
        qCInfo(lcRelay) << "another instance already receives URLs";
        return false;
    }
    QLocalServer::removeServer(m_socketPath);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        qCWarning(lcRelay) << "cannot listen for URLs:" << server->errorString();
        return false;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] { acceptPending(); });
    m_server = std::move(server);
    return true;
}

bool LocalURLRelay::isListening() const {
    return m_server && m_server->isListening();
}

void LocalURLRelay::acceptPending() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uid_t> peer = peerUidOf(socket->socketDescriptor());
        if (!acceptsPeer(peer, ::geteuid())) {
            qCWarning(lcRelay) << "refused a URL connection from uid" << (peer ? qint64(*peer) : qint64(-1));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] { readFrom(socket, buffer); });
        if (socket->bytesAvailable() > 0) readFrom(socket, buffer);
    }
}

void LocalURLRelay::readFrom(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer) {
    buffer->append(socket->read(maxLineLength + 1 - buffer->size()));
    const qsizetype end = buffer->indexOf('\n');
    if (end < 0) {
        if (buffer->size() <= maxLineLength) return;
        QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
        qCWarning(lcRelay) << "dropped a URL line longer than" << maxLineLength << "bytes";
        socket->abort();
        socket->deleteLater();
        return;
    }
    // One URL per connection: whatever follows the line is ignored.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    const std::optional<QUrl> url = parseLine(buffer->left(end));
    buffer->clear();
    if (!url) {
        qCWarning(lcRelay) << "dropped a line that is not an absolute URL";
        socket->disconnectFromServer();
        return;
    }
    if (!m_handler) {
        qCWarning(lcRelay) << "no handler for" << describe(*url);
        socket->disconnectFromServer();
        return;
    }
    qCInfo(lcRelay) << "opening" << describe(*url);
    QPointer<QLocalSocket> connection(socket);
    const Handler handler = m_handler;
    handler(*url);
    // The handler may have ended the relay, and its connections with it.
    if (!connection) return;
    connection->write(&ackByte, 1);
    connection->disconnectFromServer();
}

bool LocalURLRelay::forward(const QUrl& url, Duration timeout, const QString& socketPath, Clock& clock) {
    const Duration deadline = clock.uptime() + timeout;
    if (!url.isValid() || url.isRelative() || socketPath.isEmpty()) return false;
    const QByteArray line = url.toString(QUrl::FullyEncoded).toUtf8();
    if (line.size() > maxLineLength) return false;

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(remainingMs(clock, deadline))) return false;
    // The link may carry a sign-in code: hand it to no other user's listener.
    if (!acceptsPeer(peerUidOf(socket.socketDescriptor()), ::geteuid())) {
        qCWarning(lcRelay) << "the URL socket belongs to another user";
        return false;
    }
    socket.write(line + '\n');
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(remainingMs(clock, deadline))) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(remainingMs(clock, deadline))) break;
    char reply = 0;
    return socket.getChar(&reply) && reply == ackByte;
}

QString LocalURLRelay::defaultSocketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateDirectoryOfOurs(runtime))
        return QFile::decodeName(runtime) + QLatin1Char('/') + socketName;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return {};
    const QString folder = cache + QStringLiteral("/vesk-run");
    if (!ensurePrivateFolder(folder)) return {};
    return folder + QLatin1Char('/') + socketName;
}

bool LocalURLRelay::acceptsPeer(std::optional<uid_t> peerUid, uid_t ownUid) {
    return peerUid && *peerUid == ownUid;
}

std::optional<QUrl> LocalURLRelay::parseLine(const QByteArray& line) {
    if (line.isEmpty() || line.size() > maxLineLength) return std::nullopt;
    // A byte-order mark is kept so that it fails the URL parse.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(line);
    if (decoder.hasError()) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

} // namespace vesk::platform
