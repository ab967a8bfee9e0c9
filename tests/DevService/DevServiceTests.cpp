#include "devservice/DevService.h"
#include "devservice/DictationStreamService.h"
#include "devservice/HttpConnection.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::devservice;

namespace {

// Spins the event loop until `condition` holds or `timeout` of real time passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    nlohmann::json json() const { return nlohmann::json::parse(body.toStdString()); }
    QByteArray header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
};

QCoro::Task<Reply> fetch(QNetworkAccessManager& nam, QByteArray method, QUrl url, QByteArray body = {},
                         HeaderList headers = {}) {
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, body));
    co_await reply.get();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

QByteArray bearer(QByteArrayView token) {
    return "Bearer " + token.toByteArray();
}

class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()) << service.errorString().toStdString(); }

    Reply call(QByteArray method, const QString& path, QByteArray body = {}, HeaderList headers = {}) {
        return test::runSync(fetch(nam, std::move(method), service.url(path), std::move(body), std::move(headers)));
    }

    DevService service;
    QNetworkAccessManager nam;
};

} // namespace

TEST_F(DevServiceTest, ListensOnLoopbackWithOnePortForHttpAndWebSocket) {
    EXPECT_NE(service.port(), 0);
    EXPECT_EQ(service.httpBaseUrl().toString(), QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
    EXPECT_EQ(service.webSocketUrl("/v1/dictate/stream").toString(),
              QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(service.port()));

    DevService second;
    EXPECT_FALSE(second.start(service.port())); // the port is taken
    EXPECT_FALSE(second.errorString().isEmpty());
}

TEST_F(DevServiceTest, UnscriptedRouteAnswers404WithJsonError) {
    service.respond("GET", "/v1/flags", Response::json(200, {{"flags", nlohmann::json::array()}}));
    for (const auto& [method, path] : {std::pair{"GET", "/v1/nothing"}, {"POST", "/v1/flags"}, {"GET", "/v1/flags/x"}}) {
        const Reply reply = call(method, path);
        EXPECT_EQ(reply.status, 404) << method << ' ' << path;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.json()["error"], "not_found");
    }
    EXPECT_EQ(service.requests().size(), 3);
}

TEST_F(DevServiceTest, ScriptedSequenceAnswersInTurnAndRepeatsTheLast) {
    service.respondSequence("POST", "/v1/captures/*",
                            {Response::error(503, "unavailable", "try later").withHeader("Retry-After", "2"),
                             Response::json(200, {{"ok", true}})});
    const Reply first = call("POST", "/v1/captures/a", "{}", {{"Content-Type", "application/json"}});
    const Reply second = call("POST", "/v1/captures/b", "{}", {{"Content-Type", "application/json"}});
    const Reply third = call("POST", "/v1/captures/c", "{}", {{"Content-Type", "application/json"}});

    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.header("Retry-After"), "2");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.json(), nlohmann::json({{"ok", true}}));
    EXPECT_EQ(third.status, 200);
    ASSERT_EQ(service.requests("POST", "/v1/captures/*").size(), 3);
    EXPECT_EQ(service.requests()[2].path, "/v1/captures/c");
}

TEST_F(DevServiceTest, HandlerSeesTheRecordedRequestAndRecordingKeepsEverything) {
    service.route("PUT", "/v1/styles/**", [](const RecordedRequest& request) {
        return Response::text(201, request.body.toUpper() + ' ' + request.query.queryItemValue("mode").toUtf8());
    });
    const Reply reply = call("PUT", "/v1/styles/persona/7?mode=fast&tag=a%20b", "hello",
                             {{"Content-Type", "text/plain"}, {"X-Trace-Id", "t-1"}, {"X-Client", "vesk"}});
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "HELLO fast");

    ASSERT_TRUE(test::runSync(service.waitForRequests(1)));
    const RecordedRequest& seen = service.requests().first();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.path, "/v1/styles/persona/7");
    EXPECT_EQ(seen.target, "/v1/styles/persona/7?mode=fast&tag=a%20b");
    EXPECT_EQ(seen.query.queryItemValue("tag", QUrl::FullyDecoded), "a b");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.header("x-trace-id"), "t-1");
    EXPECT_FALSE(seen.header("X-Missing").has_value());
    // Our two headers keep the order the client sent them in.
    QList<QByteArray> ours;
    for (const auto& [name, value] : seen.headers) {
        if (name.startsWith("X-")) ours.append(name);
    }
    EXPECT_EQ(ours, QList<QByteArray>({"X-Trace-Id", "X-Client"}));
}

TEST_F(DevServiceTest, ExactRouteWinsOverWildcardAndLaterRegistrationWins) {
    service.respond("GET", "/v1/items/*", Response::text(200, "any"));
    service.respond("GET", "/v1/items/special", Response::text(200, "exact"));
    service.respond("*", "/v1/items/*", Response::text(200, "any method, later"));
    EXPECT_EQ(call("GET", "/v1/items/special").body, "exact");
    EXPECT_EQ(call("GET", "/v1/items/other").body, "any method, later");
    EXPECT_EQ(call("DELETE", "/v1/items/other").body, "any method, later");
    service.respond("GET", "/v1/items/special", Response::text(200, "replaced"));
    EXPECT_EQ(call("GET", "/v1/items/special").body, "replaced");
}

TEST(DevServicePatterns, SegmentWildcardsAndTrailingDoubleStar) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"/ready", "/ready", true},
        {"/ready", "/ready/", false},
        {"/ready", "/readyz", false},
        {"/v1/captures/*", "/v1/captures/abc", true},
        {"/v1/captures/*", "/v1/captures/", false},
        {"/v1/captures/*", "/v1/captures/abc/revisions", false},
        {"/v1/captures/*/revisions", "/v1/captures/abc/revisions", true},
        {"/v1/captures/*/revisions", "/v1/captures/abc/other", false},
        {"/v1/**", "/v1", true},
        {"/v1/**", "/v1/a/b/c", true},
        {"/v1/**", "/v2/a", false},
        {"/**", "/anything/at/all", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DevService::pathMatches(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST_F(DevServiceTest, BearerTokensAreCheckedGloballyAndPerRoute) {
    service.respond("*", "/**", Response::json(200, {{"ok", true}}));
    service.setAcceptedTokens({"good", "also-good"});
    service.setAcceptedTokens("GET", "/ready", {});             // open
    service.setAcceptedTokens("*", "/v1/admin/**", {"admin"});  // its own token only

    struct Case {
        const char* method;
        const char* path;
        std::optional<QByteArray> authorization;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"GET", "/v1/flags", std::nullopt, 401, "missing bearer token"},
        {"GET", "/v1/flags", bearer("wrong"), 401, "invalid bearer token"},
        {"GET", "/v1/flags", QByteArray("Basic Z29vZA=="), 401, "missing bearer token"},
        {"GET", "/v1/flags", QByteArray("Bearer "), 401, "missing bearer token"},
        {"GET", "/v1/flags", bearer("good"), 200, nullptr},
        {"POST", "/v1/flags", QByteArray("bearer also-good"), 200, nullptr},
        {"GET", "/ready", std::nullopt, 200, nullptr},
        {"POST", "/ready", std::nullopt, 401, "missing bearer token"},
        {"GET", "/v1/admin/users", bearer("good"), 401, "invalid bearer token"},
        {"GET", "/v1/admin/users", bearer("admin"), 200, nullptr},
        {"GET", "/v1/unscripted-but-guarded", std::nullopt, 401, "missing bearer token"},
    };
    for (const auto& c : cases) {
        HeaderList headers{{"Content-Type", "application/json"}};
        if (c.authorization) headers.append({"Authorization", *c.authorization});
        const Reply reply = call(c.method, c.path, "{}", headers);
        EXPECT_EQ(reply.status, c.status) << c.method << ' ' << c.path;
        if (c.message) {
            EXPECT_EQ(reply.json()["error"], "unauthorized");
            EXPECT_EQ(reply.json()["message"], c.message);
            EXPECT_TRUE(reply.header("WWW-Authenticate").startsWith("Bearer"));
        }
    }
    // Refused requests are recorded too: a test can see what was sent.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

TEST_F(DevServiceTest, DroppedConnectionGivesTheClientANetworkError) {
    service.respond("POST", "/v1/edit", Response::dropConnection());
    const Reply dropped = call("POST", "/v1/edit", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_FALSE(service.requests().isEmpty());
}

// Qt's network access manager sends a request again, once or twice, when the
// connection closes before any answer: a drop followed by a success looks
// like a plain success to its caller, even for a POST.
TEST_F(DevServiceTest, ClientResendsAfterASingleDrop) {
    service.respondSequence("POST", "/v1/edit", {Response::dropConnection(), Response::json(200, {{"text", "ok"}})});
    const Reply reply = call("POST", "/v1/edit", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(service.requests().size(), 2);
}

TEST(DevServiceClock, DelayedAnswerWaitsForTheServiceClock) {
    ManualClock clock;
    DevService service(clock);
    ASSERT_TRUE(service.start());
    service.respond("GET", "/slow", Response::text(200, "late").withDelay(30s));
    service.respond("GET", "/dropped-later", Response::dropConnection().withDelay(5s));
    QNetworkAccessManager nam;

    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(service.url("/slow"))));
    ASSERT_TRUE(test::runSync(service.waitForRequests(1)));
    EXPECT_EQ(service.requests().first().receivedAt, clock.uptime());
    clock.advance(29s);
    waitFor([] { return false; }, 50ms); // let a wrongly early answer arrive
    EXPECT_FALSE(reply->isFinished());
    clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), "late");

    std::unique_ptr<QNetworkReply> dropped(nam.post(QNetworkRequest(service.url("/dropped-later")), QByteArray()));
    ASSERT_TRUE(test::runSync(service.waitForRequests(2)));
    clock.advance(5s);
    ASSERT_TRUE(waitFor([&] { return dropped->isFinished(); }));
    EXPECT_NE(dropped->error(), QNetworkReply::NoError);
}

TEST(DevServiceWire, KeepAliveAnswersInOrderAndRefusesMalformedRequests) {
    ManualClock clock;
    DevService service(clock);
    ASSERT_TRUE(service.start());
    service.respond("GET", "/first", Response::text(200, "one").withDelay(1s));
    service.respond("HEAD", "/second", Response::text(200, "two"));

    // Two pipelined requests on one connection; duplicate headers stay as sent.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /first HTTP/1.1\r\nHost: x\r\nX-Dup: a\r\nx-dup: b\r\n\r\n"
                 "HEAD /second HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test::runSync(service.waitForRequests(1)));
    EXPECT_EQ(service.requests().first().headerValues("X-DUP"), QList<QByteArray>({"a", "b"}));
    EXPECT_EQ(service.requests().first().headers[2].first, "x-dup");
    clock.advance(1s);
    QByteArray received;
    ASSERT_TRUE(waitFor([&] {
        received += socket.readAll();
        return received.count("HTTP/1.1 200 OK") == 2;
    }));
    EXPECT_LT(received.indexOf("one"), received.indexOf("HTTP/1.1 200 OK", 1));
    EXPECT_TRUE(received.endsWith("Content-Length: 3\r\nConnection: keep-alive\r\n\r\n")) << received.toStdString();
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    struct Case {
        QByteArray request;
        const char* statusLine;
    };
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /x HTTP/2.0\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /x HTTP/1.1\r\nContent-Length: nine\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 "},
        // Lengths are refused before any arithmetic on them or any buffering.
        {"POST /x HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /x HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\nsome", "HTTP/1.1 413 "},
        {"POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(HttpConnection::maxBodySize + 1) + "\r\n\r\n",
         "HTTP/1.1 413 "},
    };
    for (const auto& c : cases) {
        QTcpSocket bad;
        bad.connectToHost(QHostAddress::LocalHost, service.port());
        ASSERT_TRUE(waitFor([&] { return bad.state() == QAbstractSocket::ConnectedState; }));
        bad.write(c.request);
        QByteArray answer;
        ASSERT_TRUE(waitFor([&] {
            answer += bad.readAll();
            return bad.state() == QAbstractSocket::UnconnectedState;
        })) << c.request.toStdString();
        answer += bad.readAll();
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << answer.toStdString();
    }
}

TEST(DevServiceWire, AHeadNotCompleteInTimeEndsTheConnection) {
    ManualClock clock;
    DevService service(clock);
    ASSERT_TRUE(service.start());
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(waitFor([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    slow.write("GET /x HTTP/1.1\r\nHost: x\r\n");
    // The partial head reaches the service, which then waits for the rest.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(waitFor([&] { return probe.state() == QAbstractSocket::ConnectedState; }));
    waitFor([] { return false; }, std::chrono::milliseconds(100));

    clock.advance(HttpConnection::headTimeout - 1ms);
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);
    clock.advance(1ms);
    QByteArray answer;
    ASSERT_TRUE(waitFor([&] {
        answer += slow.readAll();
        return slow.state() == QAbstractSocket::UnconnectedState;
    }));
    answer += slow.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.toStdString();
    // A connection that sent nothing is not a half-open request.
    EXPECT_EQ(probe.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(service.requests().isEmpty());
}

// MARK: WebSocket

namespace {

struct Client {
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    bool connected = false;
    bool disconnected = false;
    bool errored = false;

    Client() {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [this](QAbstractSocket::SocketError) { errored = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { texts.append(t); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries.append(b); });
    }
    bool open(const QUrl& url, std::optional<QByteArray> token) {
        QNetworkRequest request(url);
        if (token) request.setRawHeader("Authorization", bearer(*token));
        socket.open(request);
        return waitFor([this] { return connected || disconnected || errored; }) && connected;
    }
};

} // namespace

TEST_F(DevServiceTest, WebSocketUpgradeNeedsAValidBearerToken) {
    service.webSocketRoute("/v1/dictate/stream", WebSocketHandlers{});
    service.setAcceptedTokens("GET", "/v1/dictate/stream", {"stream-token"});

    for (const auto& token : {std::optional<QByteArray>(), std::optional<QByteArray>("wrong")}) {
        Client refused;
        EXPECT_FALSE(refused.open(service.webSocketUrl("/v1/dictate/stream"), token));
    }
    Client unknownPath;
    EXPECT_FALSE(unknownPath.open(service.webSocketUrl("/v1/elsewhere"), QByteArray("stream-token")));
    EXPECT_TRUE(service.webSocketConnections().isEmpty());
    ASSERT_EQ(service.requests().size(), 3);
    EXPECT_TRUE(service.requests()[0].isWebSocketUpgrade());

    Client accepted;
    ASSERT_TRUE(accepted.open(service.webSocketUrl("/v1/dictate/stream?take=7"), QByteArray("stream-token")));
    ASSERT_TRUE(test::runSync(service.waitUntil([&] { return service.webSocketConnections().size() == 1; })));
    const WebSocketConnection& connection = *service.webSocketConnections().first();
    EXPECT_EQ(connection.path(), "/v1/dictate/stream");
    EXPECT_EQ(connection.upgradeRequest().bearerToken(), "stream-token");
    EXPECT_EQ(connection.upgradeRequest().query.queryItemValue("take"), "7");
}

TEST_F(DevServiceTest, ScriptedWebSocketEchoesTextAndBinaryAndRecordsThem) {
    int opened = 0;
    service.webSocketRoute("/echo", [&](WebSocketConnection&) {
        ++opened;
        WebSocketHandlers handlers;
        handlers.onOpen = [](WebSocketConnection& c) { c.sendText(QStringLiteral("{\"type\":\"ack\"}")); };
        handlers.onText = [](WebSocketConnection& c, const QString& text) { c.sendText(QStringLiteral("echo:") + text); };
        handlers.onBinary = [](WebSocketConnection& c, const QByteArray& data) { c.sendBinary(data + data); };
        return handlers;
    });

    Client client;
    ASSERT_TRUE(client.open(service.webSocketUrl("/echo"), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return client.texts.size() == 1; }));
    EXPECT_EQ(client.texts.first(), "{\"type\":\"ack\"}");

    client.socket.sendTextMessage(QStringLiteral("hello ünïcode"));
    client.socket.sendBinaryMessage(QByteArray("\x00\x01\xff", 3));
    client.socket.sendTextMessage(QStringLiteral("bye"));
    ASSERT_TRUE(waitFor([&] { return client.texts.size() == 3 && client.binaries.size() == 1; }));
    EXPECT_EQ(client.texts, QStringList({"{\"type\":\"ack\"}", "echo:hello ünïcode", "echo:bye"}));
    EXPECT_EQ(client.binaries.first(), QByteArray("\x00\x01\xff\x00\x01\xff", 6));

    const WebSocketConnection& server = *service.webSocketConnections().first();
    ASSERT_EQ(server.received().size(), 3);
    EXPECT_EQ(server.receivedTexts(), QStringList({"hello ünïcode", "bye"}));
    EXPECT_TRUE(server.received()[1].binary);
    EXPECT_EQ(opened, 1);
}

TEST_F(DevServiceTest, WebSocketClosesWithCodesAndDrops) {
    WebSocketHandlers handlers;
    handlers.onText = [](WebSocketConnection& c, const QString& text) {
        if (text == "close") c.close(4001, QStringLiteral("token expired"));
        if (text == "drop") c.drop();
    };
    service.webSocketRoute("/stream", handlers);

    Client closedByServer;
    ASSERT_TRUE(closedByServer.open(service.webSocketUrl("/stream"), std::nullopt));
    closedByServer.socket.sendTextMessage(QStringLiteral("close"));
    ASSERT_TRUE(waitFor([&] { return closedByServer.disconnected; }));
    // Application codes lie outside Qt's CloseCode enumeration: read as int.
    EXPECT_EQ(static_cast<int>(closedByServer.socket.closeCode()), 4001);
    EXPECT_EQ(closedByServer.socket.closeReason(), "token expired");

    Client closedByClient;
    ASSERT_TRUE(closedByClient.open(service.webSocketUrl("/stream"), std::nullopt));
    closedByClient.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(test::runSync(service.waitUntil([&] {
        return service.webSocketConnections().size() == 2 && !service.webSocketConnections()[1]->isOpen();
    })));
    EXPECT_EQ(service.webSocketConnections()[1]->closeCode(), 1001);

    Client dropped;
    ASSERT_TRUE(dropped.open(service.webSocketUrl("/stream"), std::nullopt));
    dropped.socket.sendTextMessage(QStringLiteral("drop"));
    ASSERT_TRUE(waitFor([&] { return dropped.disconnected; }));
    EXPECT_TRUE(dropped.socket.closeReason().isEmpty());
    EXPECT_EQ(service.webSocketConnections()[2]->closeCode(), std::nullopt);
}

TEST_F(DevServiceTest, StreamMessagesOfTheWrongShapeAreIgnoredOrClosed) {
    DictationStreamService stream(service);
    Client client;
    ASSERT_TRUE(client.open(service.webSocketUrl("/v1/dictate/stream"), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return client.texts.size() == 1; })); // the ack
    for (const char* text : {"[1,2,3]", "42", "\"context\"", "null", R"({"type":7})", R"({"type":["context"]})"})
        client.socket.sendTextMessage(QString::fromLatin1(text));
    client.socket.sendTextMessage(QStringLiteral(R"({"type":"context","audio_protocol":"vaf1"})"));
    ASSERT_TRUE(waitFor([&] { return client.texts.size() == 2; }));
    EXPECT_TRUE(client.texts[1].contains(QLatin1String("\"ready\""))) << client.texts[1].toStdString();

    for (const char* generation : {R"("7")", "-1", "4294967296", "1.5", "true"}) {
        Client bad;
        ASSERT_TRUE(bad.open(service.webSocketUrl("/v1/dictate/stream"), std::nullopt));
        bad.socket.sendTextMessage(QStringLiteral(R"({"type":"context","audio_protocol":"vaf1","socket_generation":%1})")
                                       .arg(QLatin1String(generation)));
        ASSERT_TRUE(waitFor([&] { return bad.disconnected; })) << generation;
        EXPECT_EQ(static_cast<int>(bad.socket.closeCode()), 1008) << generation;
    }
}
