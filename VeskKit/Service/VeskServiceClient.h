#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Diagnostics/AppEvent.h"
#include "VeskKit/Service/AddressedAudioFrame.h"
#include "VeskKit/Service/AudioFrameSink.h"
#include "VeskKit/Service/ClientError.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/ClientMessageEncoder.h"
#include "VeskKit/Service/ConnectionDiagnostics.h"
#include "VeskKit/Service/ServerMessage.h"
#include "VeskKit/Service/StreamTelemetry.h"
#include "VeskKit/Service/StreamWaiter.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "VeskKit/Service/WebSocketTransport.h"

#include <QUuid>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace vesk {

// One authenticated dictation stream for one connection of a take: opened
// once, closed once, never reopened. Lives on the thread that creates it.
// Its tasks hold it weakly, so an owner that drops it without close() does
// not crash anything; the destructor closes the transport.
class VeskServiceClient final : public AudioFrameSink, public std::enable_shared_from_this<VeskServiceClient> {
public:
    static constexpr double ackTimeoutMs = 4000;
    static constexpr double readyTimeoutMs = 15000;
    static constexpr double authRefreshTimeoutMs = 4000;
    static constexpr double pingIntervalMs = 20000;
    static constexpr double nativePingTimeoutMs = 8000;
    static constexpr int maxPendingAudioFrames = 1500;
    static constexpr int linkLostBufferCapFrames = 3000;
    static constexpr double cancelSendBudgetMs = 800;
    static inline const QString addressedProtocol = QStringLiteral("addressed_pcm_v1");

    static std::shared_ptr<VeskServiceClient> create(std::shared_ptr<WebSocketTransport> transport, Clock& clock,
                                                     ClientIdentity identity = ClientIdentity::current());
    ~VeskServiceClient() override;

    // MARK: Opening
    QCoro::Task<OpenTimings> openWithTimings(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                                             ContextMessage context, double ackTimeoutMs,
                                             std::optional<double> connectTimeoutMs);
    QCoro::Task<QString> open(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider, ContextMessage context);
    // The caller's observer of the handshake record; set before the open.
    void observeHandshakeTelemetry(HandshakeObserver observer);

    // MARK: Audio
    void sendAudio(const QByteArray& frame) { enqueueNewAudio(frame, false); }
    void sendPreconnectAudio(const QByteArray& frame) { enqueueNewAudio(frame, true); }
    void enqueueNewAudio(const QByteArray& frame, bool capExempt) override;
    // Queues retained audio on a fresh connection; the frames must continue
    // this connection's numbering. Waits for the service to acknowledge.
    QCoro::Task<void> sendAddressedCatchUp(QList<AddressedAudioFrame> frames);
    QCoro::Task<void> resendMissingAddressedAudio(QList<AddressedAudioFrame> frames, bool repeatEndOfSpeech);
    bool matchesExpectedAudioComplete(std::uint32_t socketGeneration, std::uint64_t frameCount,
                                      const QString& pcmSHA256) const;
    // The frames kept since the link died, with their numbers; a read only.
    QList<AddressedAudioFrame> linkLostAudio() const;

    // MARK: Link loss
    // A client that never opened keeps every frame it is given from now on,
    // as if its link had died: for a take that starts while offline.
    void beginOfflineBuffering();
    // The kept frames' bytes, oldest first; the buffer is emptied, the loss
    // stays recorded, so later frames are kept again.
    QList<QByteArray> drainLinkLostBuffer();
    // Numbers and counts one frame moved over from an earlier connection and
    // sends it behind the exempt frames, ahead of live audio; kept when the
    // link is lost, dropped uncounted when the stream is not open.
    void sendReplayedAudio(const QByteArray& frame);
    int linkLostBufferCount() const { return static_cast<int>(m_linkLostBuffer.size()); }
    std::optional<LinkLostReason> activeLinkLossReason() const { return m_linkLostReason; }

    // MARK: Control
    QCoro::Task<EndOfSpeechTimings> endOfSpeechWithTimings(EndOfSpeechMessage message);
    QCoro::Task<void> endOfSpeech(EndOfSpeechMessage message);
    // True when the service accepted the token; false for an anonymous
    // socket or no answer in time. Throws authRefreshRejected on a refusal.
    QCoro::Task<bool> authRefresh(QString token);
    // As authRefresh, but anything short of acceptance throws.
    QCoro::Task<void> refreshAuth(QString token);
    QCoro::Task<void> sendScreenContext(QString requestID, QList<ScreenNodeWire> nodes);
    QCoro::Task<void> cancel(std::optional<TakeCancelReason> reason);
    QCoro::Task<void> close();

    // MARK: Output
    AsyncStream<ServerMessage>& events() { return m_events; }
    AsyncStream<DictationLinkStatus>& linkStatuses() { return m_linkStatuses; }
    std::optional<QString> sessionID() const { return m_sessionID; }
    bool isOpen() const { return m_state == State::open; }
    bool addressedAudioNegotiated() const { return m_addressedNegotiated.get(); }
    std::uint32_t socketGeneration() const { return m_socketGeneration; }
    std::int64_t droppedFrames() const { return m_droppedFrames; }
    // Read by the take driver from its own thread.
    std::optional<std::uint64_t> highestAddressedFrameAcknowledged() const { return m_highestAcknowledged.get(); }
    std::uint64_t addressedFramesAcknowledged() const { return m_framesAcknowledged.get(); }
    std::uint64_t addressedDuplicateFrames() const { return m_duplicateFrames.get(); }
    std::optional<EndOfSpeechMessage> lastEndOfSpeechMessage() const { return m_lastEndOfSpeech; }
    AudioTelemetrySnapshot audioTelemetrySnapshot() const;
    std::int64_t pingsForgiven() const { return m_pingsForgiven; }
    bool canSendControlFrames() const { return m_state == State::connecting || m_state == State::open; }

    // MARK: Telemetry, readable from any thread
    bool openAttempted() const { return m_openAttempted.get(); }
    OpenMilestones openMilestones() const { return m_openMilestones.get(); }
    EndOfSpeechMilestones endOfSpeechMilestones() const { return m_endOfSpeechMilestones.get(); }
    // Absent until the first open attempt has ended.
    std::optional<OpenAttemptTelemetry> lastOpenAttemptTelemetry() const { return m_openAttemptTelemetry.get(); }
    ProtocolTelemetrySnapshot protocolTelemetrySnapshot() const { return m_protocolTelemetry.get(); }
    // The "ack" that acknowledged this connection's open, with the privacy
    // settings it carried; the open consumes it, so the take reads it here.
    std::optional<server::Ack> openAcknowledgement() const { return m_openAcknowledgement.get(); }
    std::optional<std::int64_t> lastWebSocketCloseCodeValue() const { return m_lockedCloseCode.get(); }
    std::optional<std::int64_t> lastURLErrorRawCodeValue() const { return m_lockedURLErrorCode.get(); }
    std::int64_t audioFramesRejectedWhileIdleCount() const { return m_rejectedIdle.get(); }
    std::int64_t audioFramesRejectedWhileConnectingCount() const { return m_rejectedConnecting.get(); }
    std::int64_t audioFramesRejectedWhileClosedCount() const { return m_rejectedClosed.get(); }
    std::int64_t audioFramesRejectedTransportNotOpenCount() const { return m_rejectedNotOpen.get(); }
    // Frames that will never be sent on this connection and are not kept.
    std::int64_t framesNotSentAfterLinkDeathCount() const { return m_framesNotSentAfterLinkDeath.get(); }
    // Frames pushed out of the link-lost buffer by its cap.
    std::int64_t framesEvictedAfterLinkDeathCount() const { return m_framesEvictedAfterLinkDeath.get(); }
    // The link-lost buffer's length after its last change.
    std::int64_t bufferedFramesAfterLinkDeathCount() const { return m_bufferedFramesAfterLinkDeath.get(); }
    std::int64_t framesWithFailedTransportSendCount() const { return m_framesWithFailedTransportSend.get(); }
    // Uptime ms at which the last "final" arrived, and at which it was decoded.
    std::optional<double> finalTransportReceivedMs() const { return m_finalTransportReceivedMs.get(); }
    std::optional<double> finalDecodedMs() const { return m_finalDecodedMs.get(); }
    // The diagnostics of the current connection; null for an incognito take.
    std::shared_ptr<WebSocketConnectionDiagnostics> connectionDiagnostics() const { return m_diagnostics; }
    static QString openFailureLabel(const std::exception_ptr& error);

private:
    enum class State { idle, connecting, open, linkDead, closed };
    struct QueuedAudioFrame {
        std::uint64_t sequence;
        QByteArray data;
    };

    VeskServiceClient(std::shared_ptr<WebSocketTransport> transport, Clock& clock, ClientIdentity identity);

    double nowMs() const;
    QCoro::Task<void> openSteps(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                                ContextMessage context, double ackBudgetMs, std::optional<double> connectBudgetMs,
                                OpenTimings& timings);
    QCoro::Task<QString> awaitWithTimeout(StreamWaiter<QString> waiter, double timeoutMs, ClientError timeout);
    void startReceiveLoop();
    static QCoro::Task<void> receiveLoop(std::weak_ptr<VeskServiceClient> weak,
                                         std::shared_ptr<WebSocketTransport> transport, CancellationToken token);
    void handle(const TransportEvent& event);
    void route(const ServerMessage& message);
    void settleHandshake(std::optional<StreamWaiter<QString>>& waiter,
                         std::optional<std::variant<QString, std::exception_ptr>>& pending,
                         std::variant<QString, std::exception_ptr> outcome);

    // Gives a new frame its number and counts it into the manifest.
    QueuedAudioFrame numberFrame(const QByteArray& frame);
    void enqueueAudio(QueuedAudioFrame frame, bool capExempt);
    void bufferLinkLost(QueuedAudioFrame frame, bool atFront);
    void startPump();
    static QCoro::Task<void> pumpAudio(std::weak_ptr<VeskServiceClient> weak,
                                       std::shared_ptr<WebSocketTransport> transport);
    QCoro::Task<void> drainQueue();
    void markLinkLost(LinkLostReason reason);
    void startPingLoop();
    static QCoro::Task<void> pingLoop(std::weak_ptr<VeskServiceClient> weak,
                                      std::shared_ptr<WebSocketTransport> transport, CancellationToken token);
    void teardown(bool notifyTransport, std::optional<int> closeCode);
    void recordTransportError(const std::exception_ptr& error, const QString& fallbackKind);
    void installHandshakeHook();
    void bump(std::int64_t ProtocolTelemetrySnapshot::*counter);
    void setMilestone(bool OpenMilestones::*milestone);
    void publish(AppEvent::Severity severity, const QString& label, const QString& detail, bool takeRelated);
    QString takeAndTrace() const;

    std::shared_ptr<WebSocketTransport> m_transport;
    Clock& m_clock;
    ClientIdentity m_identity;
    State m_state = State::idle;

    AsyncStream<ServerMessage> m_events;
    AsyncStream<ServerMessage>::Continuation m_eventsContinuation;
    AsyncStream<DictationLinkStatus> m_linkStatuses;
    AsyncStream<DictationLinkStatus>::Continuation m_linkStatusContinuation;

    std::optional<LinkLostReason> m_linkLostReason;
    std::optional<StreamWaiter<QString>> m_ackWaiter;
    std::optional<std::variant<QString, std::exception_ptr>> m_pendingHandshake;
    std::optional<StreamWaiter<QString>> m_readyWaiter;
    std::optional<std::variant<QString, std::exception_ptr>> m_pendingReady;
    std::optional<StreamWaiter<bool>> m_authRefreshWaiter;
    std::optional<bool> m_pendingAuthRefreshAck;
    QSet<QString> m_serverAudioProtocols;

    bool m_addressedEnabled = false;
    std::optional<QUuid> m_addressedTakeID;
    std::uint32_t m_socketGeneration = 0;
    std::uint64_t m_nextAudioSequence = 0;
    std::uint64_t m_pcmByteCount = 0;
    Sha256 m_pcmHasher;
    std::optional<EndOfSpeechMessage> m_lastEndOfSpeech;
    std::optional<QString> m_sessionID;
    std::optional<QString> m_telemetryTakeID;
    std::optional<QString> m_telemetryTraceID;
    bool m_incognito = false;
    bool m_openedWithBearer = false;

    std::deque<QueuedAudioFrame> m_pendingAudio;
    int m_capExemptFrames = 0;
    std::deque<QueuedAudioFrame> m_linkLostBuffer;
    bool m_pumpRunning = false;
    std::vector<StreamWaiter<bool>> m_pumpIdleWaiters;
    bool m_didWarnBackpressure = false;
    bool m_keepaliveEnabled = false;
    CancellationSource m_pingCancel;
    CancellationSource m_receiveCancel;
    std::optional<double> m_lastAcknowledgementProgressMs;

    std::optional<std::int64_t> m_lastCloseCode;
    std::optional<QString> m_lastTransportErrorKind;
    bool m_didEmitMalformed = false;
    bool m_didEmitUnknown = false;
    bool m_didEmitData = false;
    bool m_didEmitStreamFailure = false;

    std::atomic<std::int64_t> m_droppedFrames{0};
    std::int64_t m_framesSocketSent = 0;
    std::int64_t m_bytesSocketSent = 0;
    std::int64_t m_preconnectFramesSocketSent = 0;
    std::int64_t m_sendFailures = 0;
    std::int64_t m_framesRejectedConnecting = 0;
    std::int64_t m_framesRejectedNotOpen = 0;
    std::int64_t m_pingsForgiven = 0;
    std::int64_t m_bytesRejectedConnecting = 0;
    std::int64_t m_bytesRejectedNotOpen = 0;
    std::int64_t m_bytesIrrecoverablyLost = 0;
    std::optional<std::int64_t> m_lastURLErrorCode;
    std::optional<std::int64_t> m_lastUpgradeHTTPStatus;

    OpenAttemptTelemetry m_attempt;
    std::shared_ptr<WebSocketConnectionDiagnostics> m_diagnostics;
    HandshakeObserver m_handshakeObserver;
    LockedBox<bool> m_openAttempted{false};
    LockedBox<OpenMilestones> m_openMilestones;
    LockedBox<EndOfSpeechMilestones> m_endOfSpeechMilestones;
    LockedBox<std::optional<OpenAttemptTelemetry>> m_openAttemptTelemetry;
    LockedBox<ProtocolTelemetrySnapshot> m_protocolTelemetry;
    LockedBox<std::optional<server::Ack>> m_openAcknowledgement;
    LockedBox<std::optional<std::int64_t>> m_lockedCloseCode;
    LockedBox<std::optional<std::int64_t>> m_lockedURLErrorCode;
    LockedBox<std::int64_t> m_rejectedIdle{0};
    LockedBox<std::int64_t> m_rejectedConnecting{0};
    LockedBox<std::int64_t> m_rejectedClosed{0};
    LockedBox<std::int64_t> m_rejectedNotOpen{0};
    LockedBox<std::int64_t> m_framesNotSentAfterLinkDeath{0};
    LockedBox<std::int64_t> m_framesEvictedAfterLinkDeath{0};
    LockedBox<std::int64_t> m_bufferedFramesAfterLinkDeath{0};
    LockedBox<std::int64_t> m_framesWithFailedTransportSend{0};
    LockedBox<std::optional<double>> m_finalTransportReceivedMs;
    LockedBox<std::optional<double>> m_finalDecodedMs;
    LockedBox<bool> m_addressedNegotiated{false};
    LockedBox<std::optional<std::uint64_t>> m_highestAcknowledged;
    LockedBox<std::uint64_t> m_framesAcknowledged{0};
    LockedBox<std::uint64_t> m_duplicateFrames{0};
};

} // namespace vesk
