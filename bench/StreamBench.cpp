// Frames per second the stream client can number, digest, address and send
// to a loopback WebSocket peer on one core, and the added latency per frame
// from sendAudio() to the socket. Real time is 50 frames a second.

#include "Platform/Clock.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Service/VeskServiceClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

namespace {

using namespace vesk;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The service's side of a take, reduced to what the client waits for.
struct StreamPeer {
    QWebSocketServer server{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
    std::int64_t framesReceived = 0;

    StreamPeer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            QWebSocket* socket = server.nextPendingConnection();
            socket->sendTextMessage(R"({"type":"ack","session_id":"b","audio_protocols":["addressed_pcm_v1"]})");
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
                if (text.contains("\"context\""))
                    socket->sendTextMessage(
                        R"({"type":"ready","session_id":"b","audio_protocol":"addressed_pcm_v1","socket_generation":1,"replay_from_sequence":0})");
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [this](const QByteArray&) { ++framesReceived; });
        });
    }
};

// Notes when each frame reached the socket.
class TimedTransport final : public WebSocketTransport {
public:
    QtWebSocketTransport inner;
    std::vector<std::int64_t> sentAtNs;
    QElapsedTimer clock;

    TimedTransport() { clock.start(); }
    QCoro::Task<void> connect(QNetworkRequest request, CancellationToken token) override {
        co_await inner.connect(std::move(request), std::move(token));
    }
    QCoro::Task<void> sendText(QString text) override { co_await inner.sendText(std::move(text)); }
    QCoro::Task<void> sendData(QByteArray data) override {
        co_await inner.sendData(std::move(data));
        sentAtNs.push_back(clock.nsecsElapsed());
    }
    QCoro::Task<std::optional<TransportEvent>> nextEvent() override { co_return co_await inner.nextEvent(); }
    void close() override { inner.close(); }
};

QCoro::Task<void> openClient(std::shared_ptr<VeskServiceClient> client, QUrl url, bool* done) {
    ContextMessage context;
    context.transcriptionMode = "codemix";
    context.sessionID = "BENCH";
    context.clientTakeID = "00112233-4455-6677-8899-aabbccddeeff";
    context.clientCapabilities.addressedPCMV1 = true;
    co_await client->open(VeskEndpoint::custom(url), std::nullopt, context);
    *done = true;
}

void pumpUntil(const std::function<bool()>& condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct OpenStream {
    StreamPeer peer;
    std::shared_ptr<TimedTransport> transport = std::make_shared<TimedTransport>();
    std::shared_ptr<VeskServiceClient> client;

    OpenStream() {
        client = VeskServiceClient::create(transport, Clock::system());
        bool done = false;
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(peer.server.serverPort()));
        [[maybe_unused]] auto opening = openClient(client, url, &done);
        pumpUntil([&] { return done; });
    }
};

void BM_StreamAddressedFrames(benchmark::State& state) {
    ensureApplication();
    OpenStream stream;
    const QByteArray frame(640, '\x11');
    const auto batch = state.range(0);
    for (auto _ : state) {
        const auto target = stream.peer.framesReceived + batch;
        for (std::int64_t i = 0; i < batch; ++i) stream.client->sendAudio(frame);
        pumpUntil([&] { return stream.peer.framesReceived >= target; });
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["realtime_ratio"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch) / 50.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamAddressedFrames)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamFrameLatencyToSocket(benchmark::State& state) {
    ensureApplication();
    OpenStream stream;
    const QByteArray frame(640, '\x22');
    double totalUs = 0;
    for (auto _ : state) {
        const auto before = stream.transport->sentAtNs.size();
        const auto givenAt = stream.transport->clock.nsecsElapsed();
        stream.client->sendAudio(frame);
        pumpUntil([&] { return stream.transport->sentAtNs.size() > before; });
        totalUs += static_cast<double>(stream.transport->sentAtNs.back() - givenAt) / 1000.0;
    }
    state.counters["added_latency_us"] = totalUs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StreamFrameLatencyToSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
