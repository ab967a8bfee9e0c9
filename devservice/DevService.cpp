#include "devservice/DevService.h"

#include "devservice/HttpConnection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace vesk::devservice {

namespace {

bool isWildcard(const QString& pattern) {
    return pattern.split(u'/').contains(QStringLiteral("*")) || pattern.endsWith(QStringLiteral("/**"));
}

bool methodMatches(QByteArrayView pattern, QByteArrayView method) {
    return pattern == "*" || pattern == method;
}

// The last registered entry that matches, preferring exact patterns.
template <typename Entry, typename Matches>
const Entry* bestMatch(const QList<Entry>& entries, Matches matches) {
    const Entry* wildcard = nullptr;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (!matches(*it)) continue;
        if (!isWildcard(it->pattern)) return &*it;
        if (!wildcard) wildcard = &*it;
    }
    return wildcard;
}

template <typename Entry>
void replaceOrAppend(QList<Entry>& entries, Entry entry, auto sameKey) {
    entries.removeIf([&](const Entry& e) { return sameKey(e, entry); });
    entries.append(std::move(entry));
}

} // namespace

DevService::DevService(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

DevService::~DevService() {
    stop();
}

bool DevService::start(quint16 port) {
    stop();
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_errorString = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &DevService::acceptConnections);
    m_webSocketServer = new QWebSocketServer(QStringLiteral("vesk-devservice"), QWebSocketServer::NonSecureMode, this);
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &DevService::acceptWebSockets);
    m_errorString.clear();
    return true;
}

void DevService::stop() {
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    for (const auto& connection : std::exchange(m_connections, {})) {
        if (connection) connection->abort();
    }
    for (auto* webSocket : m_webSockets) webSocket->shutDown();
    for (const auto& pending : std::exchange(m_pendingUpgrades, {})) {
        if (pending.socket) pending.socket->abort();
    }
    delete m_webSocketServer;
    m_webSocketServer = nullptr;
}

bool DevService::isListening() const {
    return m_server && m_server->isListening();
}

quint16 DevService::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QUrl DevService::httpBaseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QUrl DevService::url(const QString& path) const {
    QUrl url = httpBaseUrl();
    const auto queryStart = path.indexOf(u'?');
    url.setPath(queryStart < 0 ? path : path.left(queryStart));
    if (queryStart >= 0) url.setQuery(path.mid(queryStart + 1));
    return url;
}

QUrl DevService::webSocketUrl(const QString& path) const {
    QUrl url = this->url(path);
    url.setScheme(QStringLiteral("ws"));
    return url;
}

// MARK: Routes

void DevService::route(QByteArray method, QString pattern, Handler handler) {
    replaceOrAppend(m_routes, Route{std::move(method), std::move(pattern), std::move(handler)},
                    [](const Route& a, const Route& b) { return a.method == b.method && a.pattern == b.pattern; });
}

void DevService::respond(QByteArray method, QString pattern, Response response) {
    route(std::move(method), std::move(pattern), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void DevService::respondSequence(QByteArray method, QString pattern, std::vector<Response> responses) {
    Q_ASSERT(!responses.empty());
    auto next = std::make_shared<std::size_t>(0);
    route(std::move(method), std::move(pattern), [responses = std::move(responses), next](const RecordedRequest&) {
        const auto index = std::min(*next, responses.size() - 1);
        ++*next;
        return responses[index];
    });
}

void DevService::webSocketRoute(QString pattern, WebSocketAcceptor acceptor) {
    replaceOrAppend(m_webSocketRoutes, WebSocketRoute{std::move(pattern), std::move(acceptor)},
                    [](const WebSocketRoute& a, const WebSocketRoute& b) { return a.pattern == b.pattern; });
}

void DevService::webSocketRoute(QString pattern, WebSocketHandlers handlers) {
    webSocketRoute(std::move(pattern), [handlers = std::move(handlers)](WebSocketConnection&) { return handlers; });
}

bool DevService::pathMatches(const QString& pattern, const QString& path) {
    const QStringList want = pattern.split(u'/');
    const QStringList have = path.split(u'/');
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i] == u"**" && i == want.size() - 1) return have.size() >= i;
        if (i >= have.size()) return false;
        if (want[i] == u"*" ? have[i].isEmpty() : want[i] != have[i]) return false;
    }
    return want.size() == have.size();
}

// MARK: Bearer tokens

void DevService::setAcceptedTokens(QList<QByteArray> tokens) {
    m_globalTokens = std::move(tokens);
}

void DevService::setAcceptedTokens(QByteArray method, QString pattern, QList<QByteArray> tokens) {
    replaceOrAppend(m_authRules, AuthRule{std::move(method), std::move(pattern), std::move(tokens)},
                    [](const AuthRule& a, const AuthRule& b) { return a.method == b.method && a.pattern == b.pattern; });
}

std::optional<Response> DevService::refusal(const RecordedRequest& request) const {
    const AuthRule* rule = bestMatch(m_authRules, [&](const AuthRule& r) {
        return methodMatches(r.method, request.method) && pathMatches(r.pattern, request.path);
    });
    const QList<QByteArray>& accepted = rule ? rule->tokens : m_globalTokens;
    if (accepted.isEmpty()) return std::nullopt;
    const auto token = request.bearerToken();
    if (token && accepted.contains(*token)) return std::nullopt;
    return std::move(Response::error(401, QStringLiteral("unauthorized"),
                                     token ? QStringLiteral("invalid bearer token") : QStringLiteral("missing bearer token")))
        .withHeader("WWW-Authenticate", token ? "Bearer error=\"invalid_token\"" : "Bearer");
}

// MARK: Connections

void DevService::acceptConnections() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        auto* connection = new HttpConnection(
            socket, m_clock,
            [this](HttpConnection& c, const RecordedRequest& r) { handleRequest(c, r); },
            [this](HttpConnection& c, const RecordedRequest& r) { handleUpgrade(c, r); }, this);
        m_connections.append(connection);
        connect(connection, &HttpConnection::closed, this,
                [this, connection] { m_connections.removeAll(QPointer<HttpConnection>(connection)); });
    }
}

void DevService::record(const RecordedRequest& request) {
    m_requests.append(request);
    emit changed();
}

void DevService::handleRequest(HttpConnection& connection, const RecordedRequest& request) {
    record(request);
    if (auto refused = refusal(request)) return deliver(connection, *refused);
    const Route* route = bestMatch(m_routes, [&](const Route& r) {
        return methodMatches(r.method, request.method) && pathMatches(r.pattern, request.path);
    });
    if (!route) {
        return deliver(connection, Response::error(404, QStringLiteral("not_found"),
                                                   QStringLiteral("no route for %1 %2")
                                                       .arg(QString::fromLatin1(request.method), request.path)));
    }
    // A copy: the handler may register routes while it runs.
    const Handler handler = route->handler;
    deliver(connection, handler(request));
}

void DevService::deliver(HttpConnection& connection, const Response& response) {
    if (response.delay <= Duration::zero()) return connection.respond(response);
    m_clock.schedule(response.delay, [connection = QPointer<HttpConnection>(&connection), response] {
        if (connection) connection->respond(response);
    });
}

void DevService::handleUpgrade(HttpConnection& connection, const RecordedRequest& request) {
    record(request);
    // Refused like the real service refuses: an HTTP status on the upgrade.
    if (auto refused = refusal(request)) return connection.respond(*refused);
    const WebSocketRoute* route = bestMatch(m_webSocketRoutes, [&](const WebSocketRoute& r) {
        return request.method == "GET" && pathMatches(r.pattern, request.path);
    });
    if (!route) {
        return connection.respond(Response::error(404, QStringLiteral("not_found"),
                                                  QStringLiteral("no WebSocket route for %1").arg(request.path)));
    }
    QTcpSocket* socket = connection.takeSocket();
    socket->setParent(this);
    m_pendingUpgrades.append(PendingUpgrade{socket, socket->peerPort(), request, route->acceptor});
    // A handshake the WebSocket server refuses ends with the socket.
    connect(socket, &QObject::destroyed, this, [this] {
        m_pendingUpgrades.removeIf([](const PendingUpgrade& p) { return p.socket.isNull(); });
    });
    m_webSocketServer->handleConnection(socket);
}

void DevService::acceptWebSockets() {
    while (m_webSocketServer && m_webSocketServer->hasPendingConnections()) {
        QWebSocket* socket = m_webSocketServer->nextPendingConnection();
        const auto it = std::find_if(m_pendingUpgrades.begin(), m_pendingUpgrades.end(),
                                     [&](const PendingUpgrade& p) { return p.peerPort == socket->peerPort(); });
        if (it == m_pendingUpgrades.end()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        PendingUpgrade pending = std::move(*it);
        m_pendingUpgrades.erase(it);
        auto* connection = new WebSocketConnection(socket, std::move(pending.request), m_clock, this);
        // Whoever the WebSocket leaves it to, the TCP socket now goes with the
        // connection, after the WebSocket that uses it.
        if (pending.socket) pending.socket->setParent(connection);
        m_webSockets.append(connection);
        connect(connection, &WebSocketConnection::changed, this, &DevService::changed);
        connection->start(pending.acceptor(*connection));
    }
}

// MARK: What was seen

QList<RecordedRequest> DevService::requests(QByteArrayView method, const QString& pattern) const {
    QList<RecordedRequest> found;
    for (const auto& request : m_requests) {
        if (methodMatches(method, request.method) && pathMatches(pattern, request.path)) found.append(request);
    }
    return found;
}

void DevService::clearRequests() {
    m_requests.clear();
}

QCoro::Task<bool> DevService::waitUntil(std::function<bool()> condition, std::chrono::milliseconds timeout) {
    // Real time on purpose: the bound must hold even when the service runs
    // on a manual clock that nobody advances.
    QPointer<DevService> self(this);
    const auto deadline = Clock::system().uptime() + timeout;
    for (;;) {
        if (!self) co_return false;
        if (condition()) co_return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::system().uptime());
        if (left <= std::chrono::milliseconds::zero()) co_return false;
        co_await qCoro(this, &DevService::changed, left);
    }
}

QCoro::Task<bool> DevService::waitForRequests(qsizetype count, std::chrono::milliseconds timeout) {
    return waitUntil([this, count] { return m_requests.size() >= count; }, timeout);
}

} // namespace vesk::devservice
