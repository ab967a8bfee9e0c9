#include "devservice/HttpConnection.h"

#include <QMetaObject>

#include <utility>

namespace vesk::devservice {

HttpConnection::HttpConnection(QTcpSocket* socket, Clock& clock,
                               std::function<void(HttpConnection&, const RecordedRequest&)> onRequest,
                               std::function<void(HttpConnection&, const RecordedRequest&)> onUpgrade, QObject* parent)
    : QObject(parent), m_socket(socket), m_clock(clock), m_onRequest(std::move(onRequest)), m_onUpgrade(std::move(onUpgrade)) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::processInput);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    // Bytes may have arrived before the connections above existed.
    QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::processInput() {
    while (m_socket && !m_awaitingAnswer && !m_finished) {
        if (!m_head) {
            // Blank lines between requests are allowed and skipped.
            char c = 0;
            while (m_socket->peek(&c, 1) == 1 && (c == '\r' || c == '\n')) m_socket->skip(1);
            const qint64 available = m_socket->bytesAvailable();
            if (available == 0) return;
            const QByteArray peeked = m_socket->peek(std::min<qint64>(available, maxHeadSize));
            const auto end = peeked.indexOf("\r\n\r\n");
            if (end < 0) {
                if (peeked.size() >= maxHeadSize) return fail(431, QStringLiteral("request head too large"));
                if (!m_headDeadline)
                    m_headDeadline = m_clock.schedule(headTimeout, [self = QPointer(this)] {
                        if (self) self->headTimedOut();
                    });
                return;
            }
            if (m_headDeadline) std::exchange(m_headDeadline, std::nullopt)->cancel();
            m_headSize = end + 4;
            m_head = parseRequestHead(QByteArrayView(peeked).first(m_headSize));
            if (!m_head) return fail(400, QStringLiteral("malformed request"));
            if (m_head->chunked) return fail(501, QStringLiteral("chunked request bodies are not supported"));
            // Checked before any arithmetic on the length or any buffering of the body.
            if (m_head->contentLength > maxBodySize) return fail(413, QStringLiteral("request body too large"));
        }
        m_headRequest = m_head->request.method == "HEAD";
        m_keepAlive = m_head->keepAlive;
        if (m_head->request.isWebSocketUpgrade()) {
            // A refused upgrade ends the connection; an accepted one leaves
            // the handshake in the socket for the WebSocket server to read.
            m_keepAlive = false;
            m_awaitingAnswer = true;
            RecordedRequest request = std::move(m_head->request);
            m_head.reset();
            request.receivedAt = m_clock.uptime();
            m_onUpgrade(*this, request);
            return;
        }
        if (m_socket->bytesAvailable() < m_headSize + m_head->contentLength) return;
        m_socket->skip(m_headSize);
        RecordedRequest request = std::move(m_head->request);
        request.body = m_socket->read(m_head->contentLength);
        m_head.reset();
        request.receivedAt = m_clock.uptime();
        m_awaitingAnswer = true;
        m_onRequest(*this, request);
    }
}

void HttpConnection::respond(const Response& response) {
    if (!m_awaitingAnswer || !m_socket || m_finished) return;
    m_awaitingAnswer = false;
    if (response.drop) return abort();
    m_socket->write(response.serialize(m_keepAlive, m_headRequest));
    if (!m_keepAlive) {
        m_finished = true;
        m_socket->disconnectFromHost(); // after the answer is written
        return;
    }
    // Queued, so a handler answering synchronously never recurses into parsing.
    QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
}

void HttpConnection::headTimedOut() {
    m_headDeadline.reset();
    if (m_socket && !m_head && !m_awaitingAnswer && !m_finished)
        fail(408, QStringLiteral("request head not received in time"));
}

void HttpConnection::fail(int status, const QString& message) {
    if (m_headDeadline) std::exchange(m_headDeadline, std::nullopt)->cancel();
    m_finished = true;
    m_socket->write(Response::error(status, QStringLiteral("bad_request"), message).serialize(false, false));
    m_socket->disconnectFromHost();
}

QTcpSocket* HttpConnection::takeSocket() {
    QTcpSocket* socket = m_socket.data();
    if (!socket) return nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    m_socket = nullptr;
    finish();
    return socket;
}

void HttpConnection::abort() {
    m_finished = true;
    if (m_socket) m_socket->abort();
    finish();
}

void HttpConnection::finish() {
    if (m_headDeadline) std::exchange(m_headDeadline, std::nullopt)->cancel();
    if (m_closed) return;
    m_closed = true;
    m_finished = true;
    emit closed();
    deleteLater();
}

} // namespace vesk::devservice
