#pragma once

#include "Platform/Cancellation.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/StreamTelemetry.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace vesk {

// One inbound event of a stream connection.
struct TransportEvent {
    enum class Kind { text, data, closed };
    Kind kind = Kind::closed;
    QString text{};
    QByteArray data{};
    // For `closed`: the close code of a received close frame (none when the
    // link dropped without one; 0 counts as none), the upgrade's HTTP
    // status, the network error code and a snake_case word for the ending.
    std::optional<std::int64_t> code{};
    std::optional<std::int64_t> httpStatus{};
    std::optional<std::int64_t> urlErrorCode{};
    std::optional<QString> errorKind{};

    bool operator==(const TransportEvent&) const = default;

    static TransportEvent ofText(QString text) { return {Kind::text, std::move(text)}; }
    static TransportEvent ofData(QByteArray data) { return {Kind::data, {}, std::move(data)}; }
    static TransportEvent closed(std::optional<std::int64_t> code, std::optional<std::int64_t> httpStatus,
                                 std::optional<std::int64_t> urlErrorCode, std::optional<QString> errorKind) {
        return {Kind::closed, {}, {}, code, httpStatus, urlErrorCode, std::move(errorKind)};
    }
};

class TransportError : public std::exception {
public:
    enum class Kind { notConnected, eventBufferOverflow };
    explicit TransportError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override {
        return m_kind == Kind::notConnected ? "not connected" : "event buffer overflow";
    }
    bool operator==(const TransportError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// The upgrade did not complete. errorKind: "url_error", "upgrade_error",
// "upgrade_closed" or "cancelled" (then urlErrorCode is -999).
struct TransportUpgradeFailure : std::exception {
    std::optional<std::int64_t> httpStatus{};
    std::optional<std::int64_t> urlErrorCode{};
    QString errorKind{};

    TransportUpgradeFailure(std::optional<std::int64_t> status, std::optional<std::int64_t> urlCode, QString kind)
        : httpStatus(status), urlErrorCode(urlCode), errorKind(std::move(kind)) {}
    const char* what() const noexcept override { return "websocket upgrade failed"; }
    bool operator==(const TransportUpgradeFailure& other) const {
        return httpStatus == other.httpStatus && urlErrorCode == other.urlErrorCode && errorKind == other.errorKind;
    }
};

// One WebSocket connection as the stream client sees it. Formats, time
// limits, pings' timing and reconnection are the client's business.
class WebSocketTransport {
public:
    virtual ~WebSocketTransport() = default;

    // Returns once the upgrade is accepted; inbound messages are queued from
    // the start. No time limit of its own: the caller cancels `token`.
    virtual QCoro::Task<void> connect(QNetworkRequest request, CancellationToken token) = 0;
    // Sends complete once the platform has written the message's bytes; they
    // throw notConnected without a socket, URLError when the network failed
    // beneath it, or another error of the socket.
    virtual QCoro::Task<void> sendText(QString text) = 0;
    virtual QCoro::Task<void> sendData(QByteArray data) = 0;
    // Returns when the pong arrived; throws CancellationError when cancelled
    // and the sends' errors when the ping cannot go out or its socket ends.
    virtual QCoro::Task<void> sendPing(CancellationToken token) {
        token.throwIfCancelled();
        co_return;
    }
    // The one event stream, in arrival order. Nothing once it ended normally;
    // throws TransportError::eventBufferOverflow when 512 events waited.
    virtual QCoro::Task<std::optional<TransportEvent>> nextEvent() = 0;
    // Any number of times; later sends throw notConnected.
    virtual void close() = 0;
    // The handshake record, a copy, from any thread. A transport that does
    // not measure reports the empty record and never calls an observer.
    virtual WebSocketHandshakeTelemetry handshakeTelemetry() const { return {}; }
    virtual void observeHandshakeTelemetry(HandshakeObserver observer) { (void)observer; }

    static constexpr std::size_t eventBufferLimit = 512;
};

} // namespace vesk
