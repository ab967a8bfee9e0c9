#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

// A value that synchronous readers on other threads copy out under its own lock.
template <class T>
class LockedBox {
public:
    LockedBox() = default;
    explicit LockedBox(T value) : m_value(std::move(value)) {}
    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(m_mutex);
        change(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

// Rounds to whole milliseconds with halves away from zero.
std::int64_t roundMs(double value);

// How the handshake of one stream connection went; times are uptime ms.
struct WebSocketHandshakeTelemetry {
    std::optional<double> taskResumedMs;
    std::optional<double> httpUpgradeCompletedMs;
    bool metricsCollected = false;
    std::optional<double> metricsCollectedMs;
    std::optional<std::int64_t> taskDurationMs;
    std::optional<std::int64_t> dnsDurationMs;
    std::optional<std::int64_t> tcpDurationMs;
    std::optional<std::int64_t> tlsDurationMs;
    std::optional<std::int64_t> requestDurationMs;
    std::optional<std::int64_t> responseDurationMs;
    std::optional<std::int64_t> redirectCount;
    std::optional<QString> resourceFetchType;
    std::optional<QString> networkProtocol;
    std::optional<bool> connectionReused;
    std::optional<bool> proxyConnection;
    std::optional<std::int64_t> transactionCount;
    std::optional<std::int64_t> fetchToDNSMs;
    std::optional<std::int64_t> fetchToConnectMs;
    std::optional<std::int64_t> requestToResponseMs;
    std::optional<QString> dnsState;
    std::optional<QString> tcpState;
    std::optional<QString> tlsState;
    std::optional<QString> dnsProtocol;
    std::optional<QString> tlsProtocol;
    std::optional<QString> addressFamily;
    std::optional<bool> cellular;
    std::optional<bool> expensive;
    std::optional<bool> constrained;
    std::optional<bool> multipath;
    std::optional<bool> waitedForConnectivity;

    bool operator==(const WebSocketHandshakeTelemetry&) const = default;

    // Phase timestamps in seconds of any one time base; absent when not observed.
    using Stamp = std::optional<double>;
    void recordPhases(Stamp fetch, Stamp dnsStart, Stamp dnsEnd, Stamp connectStart, Stamp connectEnd, Stamp tlsStart,
                      Stamp tlsEnd, Stamp requestStart, Stamp requestEnd, Stamp responseStart, Stamp responseEnd);

    static QString fetchTypeWord(std::int64_t fetchType);
    static QString networkProtocolWord(const std::optional<QString>& name);
    static QString dnsProtocolWord(std::int64_t protocol);
    static QString tlsProtocolWord(std::int64_t version);
    static QString addressFamilyWord(const QString& remoteAddress);
};

using HandshakeObserver = std::function<void(const WebSocketHandshakeTelemetry&)>;

// What a platform reports about the HTTP task of one upgrade. Stamps are
// seconds of any one time base.
struct HandshakeTaskMetrics {
    struct Transaction {
        std::int64_t fetchType = 0;
        std::optional<QString> protocolName;
        bool reusedConnection = false;
        bool proxyConnection = false;
        WebSocketHandshakeTelemetry::Stamp fetchStart, domainLookupStart, domainLookupEnd, connectStart, connectEnd,
            secureConnectionStart, secureConnectionEnd, requestStart, requestEnd, responseStart, responseEnd;
        bool cellular = false;
        bool expensive = false;
        bool constrained = false;
        bool multipath = false;
        std::optional<QString> remoteAddress;
        std::optional<std::int64_t> tlsVersion;
        std::int64_t domainResolutionProtocol = 0;
    };
    double taskDurationSeconds = 0;
    std::int64_t redirectCount = 0;
    std::vector<Transaction> transactions;
};

// The handshake record of one transport and the one observer it reports to.
// Record and observer each have their own lock; neither is held while the
// observer runs.
class HandshakeTelemetryRecorder {
public:
    WebSocketHandshakeTelemetry telemetry() const;
    void stampTaskResumed(double nowMs);
    void stampUpgradeCompleted(double nowMs);
    void markWaitingForConnectivity();
    // Fills the record from the task's metrics and reports it.
    void ingest(const HandshakeTaskMetrics& metrics, double nowMs);
    // Reports at once when metrics were already collected.
    void setObserver(HandshakeObserver observer);
    void dropObserver();

private:
    LockedBox<WebSocketHandshakeTelemetry> m_telemetry;
    LockedBox<HandshakeObserver> m_observer;
};

struct OpenTimings {
    QString sessionID;
    double transportStartRequestedMs = 0;
    double transportStartReturnedMs = 0;
    double wsAckReceivedMs = 0;
    double contextSendStartedMs = 0;
    double contextSendCompletedMs = 0;
    double readyReceivedMs = 0;
    bool operator==(const OpenTimings&) const = default;
};

// One open attempt, successful or failed; stored when the attempt ends.
struct OpenAttemptTelemetry {
    double startedMs = 0;
    std::optional<double> tokenResolutionStartedMs;
    std::optional<double> tokenResolutionCompletedMs;
    QString tokenResult = QStringLiteral("not_configured");
    std::optional<double> transportConnectStartedMs;
    std::optional<double> transportTaskResumedMs;
    std::optional<double> transportConnectReturnedMs;
    std::optional<double> ackWaitStartedMs;
    std::optional<double> ackReceivedMs;
    std::optional<double> contextSendStartedMs;
    std::optional<double> contextSendCompletedMs;
    std::optional<double> readyWaitStartedMs;
    std::optional<double> readyReceivedMs;
    WebSocketHandshakeTelemetry transportHandshake;
    double completedMs = 0;
    std::int64_t ackDeadlineMs = 0;
    std::int64_t readyDeadlineMs = 15000;
    QString result = QStringLiteral("in_progress");
    std::optional<QString> connectionID;
    bool operator==(const OpenAttemptTelemetry&) const = default;
};

struct OpenMilestones {
    std::optional<bool> bearerAttached;
    bool transportStartRequested = false;
    bool transportStartReturned = false;
    bool ackReceived = false;
    bool contextSendStarted = false;
    bool contextTransportAccepted = false;
    bool readyReceived = false;
    bool operator==(const OpenMilestones&) const = default;
};

struct EndOfSpeechTimings {
    double audioQueueDrainStartedMs = 0;
    double audioQueueDrainedMs = 0;
    double eosSendStartedMs = 0;
    double eosTransportAcceptedMs = 0;
    std::int64_t audioFramesSocketSent = 0;
    std::int64_t audioBytesSocketSent = 0;
    std::int64_t preconnectFramesSocketSent = 0;
    std::int64_t audioSendFailures = 0;
    std::int64_t audioFramesRejectedConnecting = 0;
    std::int64_t audioBytesRejectedConnecting = 0;
    std::int64_t audioFramesRejectedNotOpen = 0;
    std::int64_t audioBytesRejectedNotOpen = 0;
    bool operator==(const EndOfSpeechTimings&) const = default;
};

struct EndOfSpeechMilestones {
    // not_started, validate_open, validate_audio, audio_queue_drain,
    // validate_after_drain, encode, transport_send, transport_accepted
    QString stage = QStringLiteral("not_started");
    std::optional<double> audioQueueDrainStartedMs;
    std::optional<double> audioQueueDrainedMs;
    std::optional<std::int64_t> audioFramesSocketSent;
    std::optional<std::int64_t> audioBytesSocketSent;
    std::optional<double> eosSendStartedMs;
    std::optional<double> eosTransportAcceptedMs;
    bool operator==(const EndOfSpeechMilestones&) const = default;
};

struct AudioTelemetrySnapshot {
    std::int64_t framesSocketSent = 0;
    std::int64_t bytesSocketSent = 0;
    std::int64_t preconnectFramesSocketSent = 0;
    std::int64_t sendFailures = 0;
    std::int64_t framesRejectedConnecting = 0;
    std::int64_t bytesRejectedConnecting = 0;
    std::int64_t framesRejectedNotOpen = 0;
    std::int64_t bytesRejectedNotOpen = 0;
    std::int64_t linkLostBufferedFrames = 0;
    std::int64_t linkLostBufferedBytes = 0;
    std::int64_t irrecoverablyLostFramesAfterLinkDeath = 0;
    std::int64_t irrecoverablyLostBytesAfterLinkDeath = 0;
    std::optional<std::int64_t> wsCloseCode;
    std::optional<std::int64_t> urlErrorCode;
    std::optional<QString> transportErrorKind;
    bool operator==(const AudioTelemetrySnapshot&) const = default;
};

// Control-protocol counters of one connection; a take sums its connections.
struct ProtocolTelemetrySnapshot {
    std::int64_t audioCatchupAckTimeouts = 0;
    std::int64_t inboundMalformedFrames = 0;
    std::int64_t inboundUnknownMessageFrames = 0;
    std::int64_t inboundDataFrames = 0;
    std::int64_t inboundStreamFailures = 0;
    std::int64_t contextTransportAccepted = 0;
    std::int64_t contextTransportFailed = 0;
    std::int64_t screenContextAttempts = 0;
    std::int64_t screenContextTransportAccepted = 0;
    std::int64_t screenContextEncodeFailed = 0;
    std::int64_t screenContextTransportFailed = 0;
    std::int64_t screenContextNotOpen = 0;
    std::int64_t cancelAttempts = 0;
    std::int64_t cancelTransportAccepted = 0;
    std::int64_t cancelTransportFailed = 0;
    std::int64_t cancelTimedOut = 0;
    std::int64_t cancelUnknown = 0;
    std::int64_t cancelNotOpen = 0;
    std::int64_t authRefreshAttempts = 0;
    std::int64_t authRefreshAcked = 0;
    std::int64_t authRefreshRejected = 0;
    std::int64_t authRefreshTimedOut = 0;
    std::int64_t authRefreshTransportFailed = 0;
    std::int64_t authRefreshInterrupted = 0;
    std::int64_t authRefreshAnonymousSkipped = 0;
    std::int64_t pongTimeoutsWhileAcknowledging = 0;

    void add(const ProtocolTelemetrySnapshot& other);
    bool operator==(const ProtocolTelemetrySnapshot&) const = default;
};

} // namespace vesk
