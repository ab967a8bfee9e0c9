#pragma once

#include "VeskKit/Service/VeskServiceClient.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

// Helpers shared by the stream client's tests: driving coroutines from a
// test, a take's context and audio, and a transport a test can script.
namespace vesk::streamtest {

inline const QString kTakeID = QStringLiteral("00112233-4455-6677-8899-aabbccddeeff");
inline const QString kTraceID = QStringLiteral("11111111-2222-3333-4444-555555555555");
inline const QString kToken = QStringLiteral("tok-secret-123");

using vesk::test::pumpUntil;

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

inline QCoro::Task<bool> collectVoid(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    [[maybe_unused]] auto driver = collect(std::move(task), out);
    return out;
}

template <typename T>
T finish(const std::shared_ptr<Outcome<T>>& out) {
    EXPECT_TRUE(pumpUntil([&] { return out->done; }));
    if (out->error) std::rethrow_exception(out->error);
    return *out->value;
}

inline QCoro::Task<std::optional<AuthToken>> provideToken() { co_return AuthToken{kToken, QDateTime()}; }

inline ContextMessage takeContext(std::optional<std::uint32_t> generation = std::nullopt) {
    ContextMessage context;
    context.transcriptionMode = "codemix";
    context.sessionID = "CLIENT-SESSION";
    context.clientTakeID = kTakeID;
    context.traceID = kTraceID;
    context.clientCapabilities = {true, false, true};
    context.socketGeneration = generation;
    return context;
}

inline QByteArray pcmFrame(int index) {
    QByteArray frame(640, Qt::Uninitialized);
    for (int i = 0; i < frame.size(); ++i) frame[i] = char((index * 7 + i) & 0xff);
    return frame;
}

inline ClientError clientError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        return e;
    } catch (...) {
    }
    ADD_FAILURE() << "not a ClientError";
    return ClientError(ClientError::Kind::notOpen);
}

inline QCoro::Task<QList<ServerMessage>> readUntilFinal(std::shared_ptr<VeskServiceClient> client) {
    QList<ServerMessage> seen;
    while (auto message = co_await client->events().next()) {
        seen.push_back(*message);
        if (std::holds_alternative<server::Final>(*message)) break;
    }
    co_return seen;
}

inline QCoro::Task<std::optional<ServerMessage>> nextEvent(std::shared_ptr<VeskServiceClient> client) {
    co_return co_await client->events().next();
}

inline QCoro::Task<std::optional<DictationLinkStatus>> nextStatus(std::shared_ptr<VeskServiceClient> client) {
    co_return co_await client->linkStatuses().next();
}

// Stands in for the socket where a test must hold sends back or make them
// fail. It acknowledges the upgrade and confirms addressed audio at once.
class ScriptedTransport final : public WebSocketTransport {
public:
    std::deque<TransportEvent> inbound;
    std::optional<StreamWaiter<bool>> reader;
    std::optional<StreamWaiter<bool>> gate; // while set, binary sends wait on it
    // While set, text sends wait on it (a link that takes nothing more); close() releases them.
    std::optional<StreamWaiter<bool>> textGate;
    int connects = 0;
    QList<QByteArray> sentData;
    QStringList sentText;
    bool closed = false;
    QNetworkRequest request;
    HandshakeTelemetryRecorder handshake;
    int pings = 0;
    // When set: what the event stream throws once its events are read, what
    // binary sends throw, what the send of "end_of_speech" throws and what
    // pings throw. Pings without a failure never get their pong.
    std::exception_ptr streamFailure;
    std::exception_ptr dataFailure;
    std::exception_ptr endOfSpeechFailure;
    std::exception_ptr cancelFailure;
    std::exception_ptr pingFailure;

    WebSocketHandshakeTelemetry handshakeTelemetry() const override { return handshake.telemetry(); }
    void observeHandshakeTelemetry(HandshakeObserver observer) override { handshake.setObserver(std::move(observer)); }
    void deliver(TransportEvent event) {
        inbound.push_back(std::move(event));
        wake();
    }
    void push(const QString& text) { deliver(TransportEvent::ofText(text)); }
    void failStream(std::exception_ptr error) {
        streamFailure = std::move(error);
        wake();
    }
    QCoro::Task<void> connect(QNetworkRequest upgrade, CancellationToken) override {
        request = upgrade;
        ++connects;
        handshake.stampTaskResumed(1.0);
        handshake.stampUpgradeCompleted(2.0);
        push(R"({"type":"ack","session_id":"s","audio_protocols":["addressed_pcm_v1"]})");
        co_return;
    }
    QCoro::Task<void> sendText(QString text) override {
        if (endOfSpeechFailure && text.contains("\"end_of_speech\"")) std::rethrow_exception(endOfSpeechFailure);
        if (cancelFailure && text.contains("\"cancel\"")) std::rethrow_exception(cancelFailure);
        if (textGate) {
            auto held = *textGate;
            co_await held;
        }
        sentText.push_back(text);
        if (text.contains("\"context\""))
            push(R"({"type":"ready","session_id":"s","audio_protocol":"addressed_pcm_v1","socket_generation":1,"replay_from_sequence":0})");
        co_return;
    }
    QCoro::Task<void> sendData(QByteArray data) override {
        if (gate) co_await *gate;
        if (dataFailure) std::rethrow_exception(dataFailure);
        sentData.push_back(data);
    }
    QCoro::Task<std::optional<TransportEvent>> nextEvent() override {
        while (inbound.empty()) {
            if (streamFailure) std::rethrow_exception(streamFailure);
            if (closed) co_return std::nullopt;
            StreamWaiter<bool> wait;
            reader = wait;
            co_await wait;
        }
        auto event = inbound.front();
        inbound.pop_front();
        co_return event;
    }
    QCoro::Task<void> sendPing(CancellationToken token) override {
        ++pings;
        if (pingFailure) std::rethrow_exception(pingFailure);
        StreamWaiter<bool> pong;
        auto registration = token.onCancel([pong] { pong.fail(std::make_exception_ptr(CancellationError())); });
        co_await pong;
    }
    void close() override {
        closed = true;
        if (textGate) std::exchange(textGate, std::nullopt)->resolve(true);
        wake();
    }

private:
    void wake() {
        if (reader) std::exchange(reader, std::nullopt)->resolve(true);
    }
};

} // namespace vesk::streamtest
