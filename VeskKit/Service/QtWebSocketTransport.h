#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Service/StreamWaiter.h"
#include "VeskKit/Service/WebSocketTransport.h"

#include <QPointer>
#include <QWebSocket>

#include <deque>
#include <memory>

namespace vesk {

// The stream transport over QtWebSockets. Lives on the thread that creates
// it; every member must be called there.
class QtWebSocketTransport final : public WebSocketTransport {
public:
    // `clock` stamps the handshake record: the client's clock, so both share one time base.
    explicit QtWebSocketTransport(Clock& clock = Clock::system());
    ~QtWebSocketTransport() override;

    QCoro::Task<void> connect(QNetworkRequest request, CancellationToken token) override;
    QCoro::Task<void> sendText(QString text) override;
    QCoro::Task<void> sendData(QByteArray data) override;
    QCoro::Task<void> sendPing(CancellationToken token) override;
    QCoro::Task<std::optional<TransportEvent>> nextEvent() override;
    void close() override;
    WebSocketHandshakeTelemetry handshakeTelemetry() const override { return m_handshake.telemetry(); }
    void observeHandshakeTelemetry(HandshakeObserver observer) override { m_handshake.setObserver(std::move(observer)); }

private:
    void yield(TransportEvent event);
    void finishStream(bool overflow);
    void onReceiveEnded();
    void wakeReader();
    // A send completes once the socket has written the message's bytes, so
    // a slow link holds the sender back; none when nothing is left to write.
    std::optional<StreamWaiter<bool>> awaitWritten();
    void onBytesWritten(qint64 bytes);
    void failWrites(const std::exception_ptr& error);

    double nowMs() const;

    Clock& m_clock;
    // QtWebSockets reports no task metrics: only the two stamps are taken.
    HandshakeTelemetryRecorder m_handshake;
    // The socket is deleted later, never inside one of its own signals.
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_socket{nullptr, [](QWebSocket* s) { s->deleteLater(); }};
    bool m_closed = false;   // close() ran
    bool m_finished = false; // the stream has ended
    bool m_overflowed = false;
    bool m_upgraded = false;
    // Only a close frame from the peer carries a close code; a dropped link has none.
    bool m_closeFrameReceived = false;
    std::optional<StreamWaiter<bool>> m_upgrade;
    std::deque<TransportEvent> m_events;
    std::optional<StreamWaiter<bool>> m_reader;
    std::deque<StreamWaiter<bool>> m_pings;
    // Bytes the socket has written so far, and the sends waiting for theirs:
    // each waits until the count reaches its last byte.
    qint64 m_bytesWritten = 0;
    std::deque<std::pair<qint64, StreamWaiter<bool>>> m_writes;
};

} // namespace vesk
