#pragma once

#include "devservice/HttpMessage.h"

#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <functional>
#include <optional>

namespace vesk::devservice {

struct WebSocketMessage {
    bool binary = false;
    QByteArray data;  // UTF-8 for a text message
    Duration receivedAt{0};

    QString text() const { return QString::fromUtf8(data); }
};

class WebSocketConnection;

// How a WebSocket route behaves on one connection; every callback is optional.
struct WebSocketHandlers {
    std::function<void(WebSocketConnection&)> onOpen;
    std::function<void(WebSocketConnection&, const QString&)> onText;
    std::function<void(WebSocketConnection&, const QByteArray&)> onBinary;
    std::function<void(WebSocketConnection&)> onClosed;
};

// The service's end of one accepted WebSocket: what the client sent, in
// order, and the means to answer, close or drop it.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    WebSocketConnection(QWebSocket* socket, RecordedRequest upgrade, Clock& clock, QObject* parent = nullptr);

    // Installs the route's behaviour and reports the open; called once by the service.
    void start(WebSocketHandlers handlers);

    const RecordedRequest& upgradeRequest() const { return m_upgrade; }
    QString path() const { return m_upgrade.path; }
    bool isOpen() const;
    const QList<WebSocketMessage>& received() const { return m_received; }
    QStringList receivedTexts() const;
    // Once closed: the close code the connection ended with (the client's
    // or ours); none when the TCP link went down without a close frame.
    std::optional<int> closeCode() const { return m_closeCode; }

    void sendText(const QString& text);
    void sendBinary(const QByteArray& data);
    void close(int code, const QString& reason = {});
    // Ends the TCP link without a close frame.
    void drop();
    // Drops the link without running the route's callbacks, which may
    // outlive what they captured; for the service's own stop.
    void shutDown();

signals:
    void changed();

private:
    void record(bool binary, QByteArray data);
    void onDisconnected();

    QPointer<QWebSocket> m_socket;
    RecordedRequest m_upgrade;
    Clock& m_clock;
    WebSocketHandlers m_handlers;
    QList<WebSocketMessage> m_received;
    std::optional<int> m_closeCode;
    bool m_dropped = false;
    bool m_closed = false;
};

} // namespace vesk::devservice
