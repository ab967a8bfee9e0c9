#pragma once

#include "Platform/Clock.h"
#include "devservice/HttpMessage.h"
#include "devservice/WebSocketConnection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace vesk::devservice {

class HttpConnection;

// The loopback stand-in for the service: HTTP and WebSocket on one port of
// 127.0.0.1, answering what a test scripts and recording what it was sent.
//
// Paths are matched by pattern: a literal path matches itself, a "*"
// segment matches any one segment and a final "**" matches everything
// below (also nothing). Method "*" matches any method. An exact pattern
// wins over a wildcard one; among equals the latest registration wins.
// Delays are timers on the service's clock, so a test that hands in a
// ManualClock decides when a delayed answer goes out.
class DevService : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const RecordedRequest&)>;
    // Builds the behaviour of each accepted WebSocket connection.
    using WebSocketAcceptor = std::function<WebSocketHandlers(WebSocketConnection&)>;

    explicit DevService(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DevService() override;

    // Listens on 127.0.0.1; port 0 takes a free one.
    bool start(quint16 port = 0);
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const { return m_errorString; }
    QUrl httpBaseUrl() const;
    QUrl url(const QString& path) const;
    QUrl webSocketUrl(const QString& path) const;

    // MARK: Routes

    void route(QByteArray method, QString pattern, Handler handler);
    void respond(QByteArray method, QString pattern, Response response);
    // Successive calls get successive answers; the last one repeats.
    void respondSequence(QByteArray method, QString pattern, std::vector<Response> responses);
    void webSocketRoute(QString pattern, WebSocketAcceptor acceptor);
    void webSocketRoute(QString pattern, WebSocketHandlers handlers);

    static bool pathMatches(const QString& pattern, const QString& path);

    // MARK: Bearer tokens

    // Every request, WebSocket upgrades included, must carry one of these
    // tokens; an empty list turns the check off.
    void setAcceptedTokens(QList<QByteArray> tokens);
    // Overrides the global list for matching requests; an empty list leaves
    // them open.
    void setAcceptedTokens(QByteArray method, QString pattern, QList<QByteArray> tokens);

    // MARK: What was seen

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requests(QByteArrayView method, const QString& pattern) const;
    void clearRequests();
    const QList<WebSocketConnection*>& webSocketConnections() const { return m_webSockets; }

    // Waits, on the event loop and at most `timeout` of real time, until
    // `condition` holds; re-checked whenever the service sees something.
    QCoro::Task<bool> waitUntil(std::function<bool()> condition,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    QCoro::Task<bool> waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

signals:
    // A request, WebSocket connection, message or close was recorded.
    void changed();

private:
    struct Route {
        QByteArray method;
        QString pattern;
        Handler handler;
    };
    struct AuthRule {
        QByteArray method;
        QString pattern;
        QList<QByteArray> tokens;
    };
    struct WebSocketRoute {
        QString pattern;
        WebSocketAcceptor acceptor;
    };
    struct PendingUpgrade {
        QPointer<QTcpSocket> socket;
        quint16 peerPort = 0;
        RecordedRequest request;
        WebSocketAcceptor acceptor;
    };

    void acceptConnections();
    void acceptWebSockets();
    void handleRequest(HttpConnection& connection, const RecordedRequest& request);
    void handleUpgrade(HttpConnection& connection, const RecordedRequest& request);
    void record(const RecordedRequest& request);
    std::optional<Response> refusal(const RecordedRequest& request) const;
    void deliver(HttpConnection& connection, const Response& response);

    Clock& m_clock;
    QTcpServer* m_server = nullptr;
    QWebSocketServer* m_webSocketServer = nullptr;
    QString m_errorString;
    QList<QPointer<HttpConnection>> m_connections;
    QList<Route> m_routes;
    QList<AuthRule> m_authRules;
    QList<QByteArray> m_globalTokens;
    QList<WebSocketRoute> m_webSocketRoutes;
    QList<PendingUpgrade> m_pendingUpgrades;
    QList<RecordedRequest> m_requests;
    QList<WebSocketConnection*> m_webSockets;
};

} // namespace vesk::devservice
