#include "VeskKit/Service/QtWebSocketTransport.h"

#include "VeskKit/Core/Log.h"

#include <QRegularExpression>

namespace vesk {

namespace {

VESK_LOGGING_CATEGORY(lcTransport, "WebSocketTransport")

// QtWebSockets reports a refused upgrade only in its error text.
std::optional<std::int64_t> refusedStatus(const QString& errorString) {
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d{3})"));
    auto match = pattern.match(errorString);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLongLong();
}

// A failure of the network beneath the socket, as opposed to the peer
// simply ending the connection.
bool networkFailed(QAbstractSocket::SocketError error) {
    return error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::RemoteHostClosedError;
}

// The URL error a socket failure stands for; its platform number is what a
// `closed` event carries as urlErrorCode.
URLError::Code urlErrorCode(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return URLError::Code::cannotConnectToHost;
    case QAbstractSocket::HostNotFoundError: return URLError::Code::cannotFindHost;
    case QAbstractSocket::SocketTimeoutError: return URLError::Code::timedOut;
    case QAbstractSocket::NetworkError: return URLError::Code::networkConnectionLost;
    case QAbstractSocket::RemoteHostClosedError: return URLError::Code::networkConnectionLost;
    case QAbstractSocket::SslHandshakeFailedError: return URLError::Code::secureConnectionFailed;
    case QAbstractSocket::SslInvalidUserDataError: return URLError::Code::secureConnectionFailed;
    default: return URLError::Code::unknown;
    }
}

// Why a send or ping cannot go out on a socket that is no longer connected:
// a URL error with the code its `closed` event carries, when the network
// failed; otherwise a plain socket error.
std::exception_ptr notSendable(const QWebSocket& socket) {
    if (networkFailed(socket.error()))
        return std::make_exception_ptr(URLError(urlErrorCode(socket.error()), socket.errorString()));
    return std::make_exception_ptr(std::runtime_error("websocket send failed: socket not open"));
}

} // namespace

QtWebSocketTransport::QtWebSocketTransport(Clock& clock) : m_clock(clock) {}

QtWebSocketTransport::~QtWebSocketTransport() {
    m_handshake.dropObserver();
    close();
}

double QtWebSocketTransport::nowMs() const {
    return std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
}

QCoro::Task<void> QtWebSocketTransport::connect(QNetworkRequest request, CancellationToken token) {
    if (m_closed || m_socket) throw TransportError(TransportError::Kind::notConnected);
    m_socket.reset(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest));
    QWebSocket* socket = m_socket.get();
    StreamWaiter<bool> upgrade;
    m_upgrade = upgrade;

    QObject::connect(socket, &QWebSocket::connected, socket, [this] {
        m_upgraded = true;
        m_handshake.stampUpgradeCompleted(nowMs());
        if (m_upgrade) m_upgrade->resolve(true);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& text) { yield(TransportEvent::ofText(text)); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                     [this](const QByteArray& data) { yield(TransportEvent::ofData(data)); });
    QObject::connect(socket, &QWebSocket::pong, socket, [this](quint64, const QByteArray&) {
        if (!m_pings.empty()) {
            m_pings.front().resolve(true);
            m_pings.pop_front();
        }
    });
    // Emitted when a close frame arrived (our own closes disconnect first).
    QObject::connect(socket, &QWebSocket::aboutToClose, socket, [this] { m_closeFrameReceived = true; });
    QObject::connect(socket, &QWebSocket::bytesWritten, socket, [this](qint64 bytes) { onBytesWritten(bytes); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { onReceiveEnded(); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket, [this](QAbstractSocket::SocketError) {
        if (!m_upgraded) onReceiveEnded();
    });

    auto registration = token.onCancel([upgrade] {
        upgrade.fail(std::make_exception_ptr(TransportUpgradeFailure(std::nullopt, -999, QStringLiteral("cancelled"))));
    });
    m_handshake.stampTaskResumed(nowMs());
    socket->open(request);
    try {
        co_await upgrade;
    } catch (const TransportUpgradeFailure& failure) {
        if (failure.errorKind == QLatin1String("cancelled") && m_socket)
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        throw;
    }
}

void QtWebSocketTransport::onReceiveEnded() {
    if (!m_socket) return;
    QWebSocket* socket = m_socket.get();
    const auto error = socket->error();
    const bool hadError = networkFailed(error);
    const auto status = refusedStatus(socket->errorString());
    std::optional<std::int64_t> code;
    if (m_upgraded && m_closeFrameReceived && socket->closeCode() != 0)
        code = static_cast<std::int64_t>(socket->closeCode());
    std::optional<std::int64_t> urlCode;
    QString kind = QStringLiteral("transport_receive_error");
    if (hadError) {
        urlCode = URLError::platformCode(urlErrorCode(error));
        kind = QStringLiteral("url_error");
    }
    if (status && (*status == 401 || *status == 403))
        qCWarning(lcTransport) << "WS upgrade REJECTED http" << *status << "- bearer refused";
    else
        qCInfo(lcTransport)
            << "WS receive ended (close code" << (code ? QString::number(*code) : QStringLiteral("none")) << ", http"
            << (status ? QString::number(*status) : QStringLiteral("none")) << ")";
    if (!m_upgraded && m_upgrade) {
        m_upgrade->fail(std::make_exception_ptr(TransportUpgradeFailure(
            status, urlCode, status ? QStringLiteral("upgrade_error") : (hadError ? kind : QStringLiteral("upgrade_closed")))));
    }
    m_upgraded = false; // an ended socket reports once
    yield(TransportEvent::closed(code, status ? status : (code ? std::optional<std::int64_t>(101) : std::nullopt),
                                 urlCode, kind));
    finishStream(false);
    const auto pingError = hadError ? notSendable(*socket)
                                    : std::make_exception_ptr(TransportError(TransportError::Kind::notConnected));
    for (auto& ping : m_pings) ping.fail(pingError);
    m_pings.clear();
    failWrites(pingError);
}

void QtWebSocketTransport::onBytesWritten(qint64 bytes) {
    m_bytesWritten += bytes;
    // Nothing left in the buffer: every waiting message is out.
    const bool drained = m_socket && m_socket->bytesToWrite() == 0;
    while (!m_writes.empty() && (drained || m_writes.front().first <= m_bytesWritten)) {
        m_writes.front().second.resolve(true);
        m_writes.pop_front();
    }
}

void QtWebSocketTransport::failWrites(const std::exception_ptr& error) {
    auto writes = std::move(m_writes);
    m_writes.clear();
    for (auto& write : writes) write.second.fail(error);
}

void QtWebSocketTransport::yield(TransportEvent event) {
    if (m_finished) return;
    if (m_events.size() >= eventBufferLimit) {
        m_events.pop_front();
        m_events.push_back(std::move(event));
        qCCritical(lcTransport) << "inbound WebSocket event buffer overflow";
        // Ended first: closing the socket reports its end synchronously.
        finishStream(true);
        if (m_socket) {
            QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
            m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            m_socket.reset();
        }
        failWrites(std::make_exception_ptr(TransportError(TransportError::Kind::notConnected)));
        return;
    }
    m_events.push_back(std::move(event));
    wakeReader();
}

void QtWebSocketTransport::finishStream(bool overflow) {
    if (m_finished) return;
    m_finished = true;
    m_overflowed = overflow;
    wakeReader();
}

void QtWebSocketTransport::wakeReader() {
    if (m_reader) {
        m_reader->resolve(true);
        m_reader.reset();
    }
}

QCoro::Task<std::optional<TransportEvent>> QtWebSocketTransport::nextEvent() {
    while (true) {
        if (m_overflowed && m_finished) {
            // What overflowed is lost with the stream; the rest is still read.
            if (m_events.empty()) throw TransportError(TransportError::Kind::eventBufferOverflow);
        }
        if (!m_events.empty()) {
            auto event = std::move(m_events.front());
            m_events.pop_front();
            co_return event;
        }
        if (m_finished) co_return std::nullopt;
        StreamWaiter<bool> reader;
        m_reader = reader;
        co_await reader;
    }
}

QCoro::Task<void> QtWebSocketTransport::sendText(QString text) {
    if (!m_socket) throw TransportError(TransportError::Kind::notConnected);
    if (m_socket->state() != QAbstractSocket::ConnectedState) std::rethrow_exception(notSendable(*m_socket));
    if (m_socket->sendTextMessage(text) < 0) throw std::runtime_error("websocket send failed");
    if (auto written = awaitWritten()) co_await *written;
}

QCoro::Task<void> QtWebSocketTransport::sendData(QByteArray data) {
    if (!m_socket) throw TransportError(TransportError::Kind::notConnected);
    if (m_socket->state() != QAbstractSocket::ConnectedState) std::rethrow_exception(notSendable(*m_socket));
    if (m_socket->sendBinaryMessage(data) < 0) throw std::runtime_error("websocket send failed");
    if (auto written = awaitWritten()) co_await *written;
}

std::optional<StreamWaiter<bool>> QtWebSocketTransport::awaitWritten() {
    // Written plus still buffered is every byte handed over so far, the
    // last message's last byte included, also when a flush ran inside the send.
    const qint64 last = m_bytesWritten + m_socket->bytesToWrite();
    if (last <= m_bytesWritten) return std::nullopt;
    StreamWaiter<bool> written;
    m_writes.emplace_back(last, written);
    return written;
}

QCoro::Task<void> QtWebSocketTransport::sendPing(CancellationToken token) {
    if (!m_socket) throw TransportError(TransportError::Kind::notConnected);
    if (m_socket->state() != QAbstractSocket::ConnectedState) std::rethrow_exception(notSendable(*m_socket));
    token.throwIfCancelled();
    StreamWaiter<bool> pong;
    m_pings.push_back(pong);
    auto registration = token.onCancel([pong] { pong.fail(std::make_exception_ptr(CancellationError())); });
    m_socket->ping();
    co_await pong;
}

void QtWebSocketTransport::close() {
    if (m_closed) return;
    m_closed = true;
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        m_socket.reset();
    }
    if (m_upgrade) m_upgrade->fail(std::make_exception_ptr(TransportError(TransportError::Kind::notConnected)));
    for (auto& ping : m_pings) ping.fail(std::make_exception_ptr(CancellationError()));
    m_pings.clear();
    failWrites(std::make_exception_ptr(TransportError(TransportError::Kind::notConnected)));
    finishStream(false);
}

} // namespace vesk
