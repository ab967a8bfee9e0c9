#pragma once

#include "devservice/HttpMessage.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace vesk::devservice {

// One accepted TCP connection speaking HTTP/1.1 with Content-Length bodies
// and keep-alive. A body over maxBodySize is refused (413) before it is
// read, and a request head not complete within headTimeout of its first
// byte ends the connection (408). It reads one request at a time and waits for its answer
// before reading the next, so answers always go out in request order.
// Nothing is consumed from the socket until a whole request has arrived, so
// a WebSocket upgrade can be handed on with its handshake still unread.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    // `onRequest` gets every complete request; `onUpgrade` a WebSocket
    // upgrade request, which is answered with respond() or taken with
    // takeSocket().
    HttpConnection(QTcpSocket* socket, Clock& clock, std::function<void(HttpConnection&, const RecordedRequest&)> onRequest,
                   std::function<void(HttpConnection&, const RecordedRequest&)> onUpgrade, QObject* parent = nullptr);
    ~HttpConnection() override;

    // Answers the request being served (a dropping response aborts the
    // connection); ignored when no request waits for an answer.
    void respond(const Response& response);

    static constexpr qsizetype maxHeadSize = 64 * 1024;
    static constexpr qint64 maxBodySize = 64 * 1024 * 1024;
    static constexpr Duration headTimeout = std::chrono::seconds(10);
    // Detaches the socket, its pending upgrade handshake unread, and ends
    // this connection.
    QTcpSocket* takeSocket();
    void abort();

signals:
    void closed();

private:
    void processInput();
    void finish();
    void fail(int status, const QString& message);
    void headTimedOut();

    QPointer<QTcpSocket> m_socket;
    Clock& m_clock;
    std::function<void(HttpConnection&, const RecordedRequest&)> m_onRequest;
    std::function<void(HttpConnection&, const RecordedRequest&)> m_onUpgrade;
    std::optional<RequestHead> m_head;  // parsed, its bytes not yet consumed
    qsizetype m_headSize = 0;
    std::optional<TimerHandle> m_headDeadline;  // armed while a head is partly in
    bool m_awaitingAnswer = false;
    bool m_headRequest = false;
    bool m_keepAlive = true;
    bool m_finished = false;  // no further request is read
    bool m_closed = false;    // closed() was emitted
};

} // namespace vesk::devservice
