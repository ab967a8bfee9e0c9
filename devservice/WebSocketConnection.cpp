#include "devservice/WebSocketConnection.h"

namespace vesk::devservice {

WebSocketConnection::WebSocketConnection(QWebSocket* socket, RecordedRequest upgrade, Clock& clock, QObject* parent)
    : QObject(parent), m_socket(socket), m_upgrade(std::move(upgrade)), m_clock(clock) {
    socket->setParent(this);
}

void WebSocketConnection::start(WebSocketHandlers handlers) {
    m_handlers = std::move(handlers);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        record(false, text.toUtf8());
        if (m_handlers.onText) m_handlers.onText(*this, text);
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        record(true, data);
        if (m_handlers.onBinary) m_handlers.onBinary(*this, data);
    });
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketConnection::onDisconnected);
    if (m_handlers.onOpen) m_handlers.onOpen(*this);
    emit changed();
}

bool WebSocketConnection::isOpen() const {
    return !m_closed && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QStringList WebSocketConnection::receivedTexts() const {
    QStringList texts;
    for (const auto& message : m_received) {
        if (!message.binary) texts.append(message.text());
    }
    return texts;
}

void WebSocketConnection::sendText(const QString& text) {
    if (isOpen()) m_socket->sendTextMessage(text);
}

void WebSocketConnection::sendBinary(const QByteArray& data) {
    if (isOpen()) m_socket->sendBinaryMessage(data);
}

void WebSocketConnection::close(int code, const QString& reason) {
    if (isOpen()) m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void WebSocketConnection::drop() {
    if (!m_socket || m_closed) return;
    m_dropped = true;
    m_socket->abort();
    onDisconnected(); // abort() does not always report a socket that never closed cleanly
}

void WebSocketConnection::shutDown() {
    m_handlers = {};
    drop();
}

void WebSocketConnection::record(bool binary, QByteArray data) {
    m_received.append(WebSocketMessage{binary, std::move(data), m_clock.uptime()});
    emit changed();
}

void WebSocketConnection::onDisconnected() {
    if (m_closed) return;
    m_closed = true;
    // Read as int at once: application codes (4000-4999) lie outside Qt's enumeration.
    const int code = m_socket ? static_cast<int>(m_socket->closeCode()) : 0;
    if (!m_dropped && m_socket && code != QWebSocketProtocol::CloseCodeAbnormalDisconnection) m_closeCode = code;
    if (m_handlers.onClosed) m_handlers.onClosed(*this);
    emit changed();
}

} // namespace vesk::devservice
