#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Audio/AudioSource.h"
#include "VeskKit/Audio/PreConnectBuffer.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/Contracts/CaptureTenantScope.h"
#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Contracts/DictationLatencyTrace.h"
#include "VeskKit/Contracts/DictationLatencyTraceUpload.h"
#include "VeskKit/Contracts/TakeCancelReason.h"
#include "VeskKit/Contracts/TakeResult.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"
#include "VeskKit/Persistence/CapturePersistenceReceipt.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"
#include "VeskKit/Search/VeskQuery.h"
#include "VeskKit/Service/ContextMessage.h"
#include "VeskKit/Service/FinalPayload.h"
#include "VeskKit/Service/ServerMessage.h"
#include "VeskKit/Service/ServiceErrorCode.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "VeskKit/Service/VeskServiceClient.h"
#include "VeskKit/Styles/StyleCatalog.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vesk {

namespace platform {
class Accessibility;
class Workspace;
} // namespace platform

class SettingsStore;

// Runs dictation takes, one at a time, on the main thread: starts the
// microphone and the stream, routes what the service sends, ends speech,
// resolves the final into a result and a capture draft, or the failure.
// Every task of a take holds the coordinator weakly and carries the take's
// generation; after each wait it checks that its take is still the current
// one and stops without touching a newer take otherwise.
class DictationCoordinator : public std::enable_shared_from_this<DictationCoordinator> {
public:
    using CancelReason = TakeCancelReason;

    enum class SessionSource { orb, mainWindow, stylesPreview };
    enum class SessionSink { hostApp, workspace };

    struct SessionRequest {
        SessionSource source = SessionSource::orb;
        SessionSink sink = SessionSink::hostApp;
        TakeKind kind = TakeKind::dictation;
        std::optional<QString> languageHint{};
        bool autoEdit = false;
        std::optional<AppContextWire> appContext{};
    };

    class CoordinatorError : public std::exception {
    public:
        enum class Kind { busy, tenantContextUnavailable };
        explicit CoordinatorError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override {
            return m_kind == Kind::busy ? "a take is in progress" : "no tenant context";
        }

    private:
        Kind m_kind;
    };

    // One observation of the function key.
    struct FunctionInputEvidence {
        QString gestureID{};
        QString edge{}; // "fnDown" marks a key press
        QString source{};
        QString phase{};
        bool tapEnabled = false;
        std::optional<QString> cancelReason{};
        std::optional<QString> outcome{};
        double monotonicMs = 0;
        bool operator==(const FunctionInputEvidence&) const = default;
    };

    static constexpr double ackTimeoutMs = 4000;
    static constexpr double staleTakeRecoveryMs = 15000;
    static constexpr double staleListeningTakeMs = 600000;
    static constexpr double stopQuarantineWindowMs = 150;
    static constexpr double stopQuarantineMinCaptureMs = 500;
    static constexpr double stopQuarantineMaxWaitMs = 1200;
    static constexpr double stopTrailingTailMs = 100;
    static constexpr double stopSilencePaddingMs = 200;
    static constexpr double screenContextEOSBudgetMs = 800;
    static constexpr int silencePaddingFrames = 10;
    static constexpr int frameBytes = 640;

    using AsyncBool = std::function<QCoro::Task<bool>()>;
    using ScreenContextCapture = std::function<QCoro::Task<ScreenContextSnapshot>(bool debugLogging)>;
    // Answers the service's request for the screen during a take (MidSessionScreenContext::capture).
    using MidSessionScreenCapture =
        std::function<QCoro::Task<QList<ScreenNodeWire>>(std::int64_t maxNodes, QString expectedBundleID)>;
    using CaptureHandler = std::function<std::shared_ptr<CapturePersistenceReceipt>(const CaptureDraft&)>;

    // What the owner supplies; absent optional parts switch their step off.
    struct Dependencies {
        VeskEndpoint endpoint = VeskEndpoint::local();
        std::shared_ptr<StyleCatalog> styleCatalog;
        SettingsStore* settings = nullptr; // required
        std::optional<TokenProvider> tokenProvider;
        std::function<std::optional<QString>()> ownerUserIDProvider;
        std::function<std::optional<CaptureTenantScope>()> tenantScopeProvider;
        bool requiresTenantContext = false;
        std::optional<TokenInvalidator> tokenInvalidator;
        std::function<std::shared_ptr<VeskServiceClient>()> makeClient; // default: Qt transport on `clock`
        std::function<std::shared_ptr<AudioSource>()> makeAudioSource;  // required
        // Arms the press-time capture; calls back (any thread) on its first audio.
        std::function<void(std::function<void()> onFirstAudio)> armEarlyCapture;
        AsyncBool requestMicPermission;                                  // default: granted
        std::function<bool()> micPreauthorized;                          // default: true
        Clock* clock = nullptr;                                          // default: the system clock
        std::shared_ptr<TakeLedger> ledger;
        std::function<bool()> isLikelyOffline;
        std::shared_ptr<TakeAudioStore> audioStore;
        std::function<bool()> retainFailedTakeAudio; // default: true
        std::function<void(bool available, std::optional<QString> trigger, std::optional<QString> detail)>
            reportServiceAvailability;
        std::shared_ptr<DictationTelemetryUploading> telemetryUploader;
        // Both present: the focused field is snapshotted at each stop for
        // the end of speech's cursor context.
        platform::Accessibility* accessibility = nullptr;
        platform::Workspace* workspace = nullptr;
        AudioLevelMeter* levelMeter = nullptr; // default: the shared meter the live sources feed
    };

    // Everything that belongs to one take. Main thread only.
    struct TakeBox {
        struct StopContext {
            std::optional<QString> languageHint;
            bool screenContextEnabled = true;
            bool evidenceCaptureEnabled = true;
        };

        std::int64_t generation = 0;
        Clock* clock = nullptr; // the coordinator's, for work that outlives it
        QUuid takeID;
        std::optional<QString> ownerUserId;
        std::optional<CaptureTenantScope> tenantScope;
        bool isReplay = false;
        std::optional<QString> styleScope;
        bool autoEdit = false;
        TakeKind kind = TakeKind::dictation;
        SessionSource source = SessionSource::orb;
        std::optional<AppContextWire> appContext;
        std::optional<QString> languageHint;
        DictationEventSink sink;

        std::shared_ptr<VeskServiceClient> client;
        std::int64_t retiredClientCount = 0;
        ProtocolTelemetrySnapshot retiredProtocolTelemetry;
        int openAttemptOrdinal = 0;
        PreConnectBuffer preBuffer{PreConnectBuffer::takeMaxFrames};
        std::shared_ptr<AudioSource> audioSource;
        std::shared_ptr<TakeAudioStore> retentionStore; // set once the retained copy is registered
        TaskHandle driver, audioStartTask, captureTask, eventTask, linkStatusTask, stopDrainTask,
            stoppedOpeningFallbackTask, screenContextStartTask, screenContextCaptureTask, eosEditableSnapshotTask;
        std::optional<ScreenContextSnapshot> startScreenContext;
        bool screenContextStartFinished = false;
        MergedScreenContext screenContext;

        bool captureAttached = false;
        bool hasCapturedAudioFrame = false;
        int startupPrefixFrames = 0; // frames adopted from the press-time capture
        bool hasPublishedAudioReady = false;
        std::int64_t capturedAudioFrames = 0;
        std::int64_t capturedAudioBytes = 0;
        std::optional<std::int64_t> lastDeliveryProgressFrames;
        bool retentionWriteFailed = false;

        std::optional<QString> sessionID;
        std::optional<PrivacyAck> privacyAck;
        std::map<std::int64_t, QString> segments;
        bool sawSegment = false;
        bool resolved = false;
        bool stopRequested = false;
        std::optional<StopContext> stopContext;
        bool stopDrainStarted = false;
        bool stopAudioDrained = false;
        bool stopEOSStarted = false;
        bool clientReadyForEOS = false;
        bool linkLostDuringTake = false;
        bool fullAudioRecoveryPending = false;
        bool drainStale = false;
        bool offlineCapture = false;
        bool audioRepairInFlight = false;
        bool addressedManifestVerified = false;
        bool tornDown = false;
        std::uint32_t socketGeneration = 0;
        std::optional<ContextMessage> reconnectContext;

        double startedAtMs = 0;
        std::optional<double> pressAtMs;
        std::optional<double> firstSegmentAtMs;
        std::optional<double> eosAtMs;
        DictationLatencyTrace latencyTrace{DictationLatencyTrace::Params{}};

        // A fact recorded now into the state every copy of the trace shares.
        void markLate(const QString& name) const;
    };

    static std::shared_ptr<DictationCoordinator> create(Dependencies dependencies);
    ~DictationCoordinator();
    DictationCoordinator(const DictationCoordinator&) = delete;
    DictationCoordinator& operator=(const DictationCoordinator&) = delete;

    // MARK: Owner's callbacks

    std::function<void(const TakeResult&)> onFinal = [](const TakeResult&) {};
    std::function<void(const VeskQuery&)> onAppQuery = [](const VeskQuery&) {};
    // Persistence of finished takes. Unwired, nothing is persisted: the
    // environment wires it to the capture store.
    CaptureHandler onCapture = [](const CaptureDraft&) { return std::shared_ptr<CapturePersistenceReceipt>(); };
    void setScreenContextCapture(ScreenContextCapture capture);
    void setMidSessionScreenCapture(MidSessionScreenCapture capture);
    bool screenContextCaptureWasInjected() const { return m_screenContextCaptureWasInjected; }

    // MARK: Takes

    // Throws CoordinatorError. Never suspends.
    void begin(const SessionRequest& request, DictationEventSink sink);
    void requestStop(const EndOfSpeechInfo& info);
    void cancel(CancelReason reason);
    // Sends the current take's segments again, in index order.
    void resyncRender();
    // Key evidence that arrived while no take was open; the next take adopts it.
    void noteFunctionInputEvidence(const FunctionInputEvidence& evidence);

    // While the accessibility grant is gone: the take's screen-context and
    // field-snapshot work stops (audio and transcript go on) and new takes
    // start none; resuming re-arms it for the next take.
    void suspendAccessibilityBackedWork();
    void resumeAccessibilityBackedWorkIfNeeded();
    bool accessibilityWorkSuspended() const { return m_accessibilityWorkSuspended; }

    bool isBusy() const { return m_take && !m_take->resolved; }
    std::int64_t generation() const { return m_generation; }
    std::shared_ptr<const TakeBox> currentTake() const { return m_take; }
    const VeskEndpoint& endpoint() const { return m_deps.endpoint; }

    // MARK: Pure helpers

    ContextMessage buildContext(const SessionRequest& request, const std::optional<AppContextWire>& appContext,
                                const QString& traceID, const QString& clientRootSpanID, const QUuid& takeID) const;
    EndOfSpeechMessage buildEndOfSpeech(const QString& traceID, const std::optional<QString>& languageHint,
                                        const MergedScreenContext& screenContext, bool evidenceCaptureEnabled,
                                        const std::optional<CursorContextWire>& cursorContext = std::nullopt) const;
    // The text around the field's selection (else its caret): at most 1500
    // characters on each side; none without a value, a range or any text.
    static std::optional<CursorContextWire> cursorContextWire(const std::optional<PrePasteSnapshot>& snapshot);
    static constexpr int cursorContextMaxCharacters = 1500;
    // The take failure of a service error; `takeSeconds` decides "STT_NO_RESULT".
    static TakeFailure failureFor(const ServiceErrorCode& code, double takeSeconds);
    static QString failureLabel(const TakeFailure& failure) { return failure.label(); }
    static bool isAuthRejection(const std::exception_ptr& error);
    static bool isTransientOpenFailure(const std::exception_ptr& error);
    static std::optional<CaptureTenantScope> tenantScope(const QString& jwt);
    static TokenProvider pinnedTokenProvider(std::optional<AuthToken> token);
    static std::optional<QString> nonEmpty(const std::optional<QString>& text);
    static QStringList splitSegments(const QString& rawTranscript);
    // Absent, non-finite or negative: none; else rounded and capped at 300000.
    static std::optional<std::int64_t> boundedMilliseconds(std::optional<double> value);

    // MARK: Telemetry of the take's trace

    struct ConnectionPhaseCount {
        QString suffix;
        std::int64_t value = 0;
        std::int64_t cap = 0;
        bool operator==(const ConnectionPhaseCount&) const = default;
    };
    static constexpr int openAttemptDetailLimit = 8;
    static QString canonicalOpenAttemptResult(const QString& result);
    static QString canonicalTokenResult(const QString& result);
    static std::vector<ConnectionPhaseCount> connectionPhaseCounts(const WebSocketHandshakeTelemetry& handshake);
    // `deadlineMs`: the end of the take's connect budget.
    static void recordOpenAttempt(const OpenAttemptTelemetry& attempt, int ordinal, const QString& kind,
                                  double deadlineMs, DictationLatencyTrace& trace);
    static void recordCaptureStartupFacts(const std::optional<CaptureStartupFacts::Snapshot>& facts,
                                          DictationLatencyTrace& trace);
    static void recordFirstDeviceBuffer(const std::optional<CaptureStartupFacts::Snapshot>& facts, const TakeBox& box,
                                        DictationLatencyTrace& trace);
    static void recordLevelStatistics(const AudioLevelMeter::CompletedTakeSnapshot& levels,
                                      DictationLatencyTrace& trace);
    // The client's audio and protocol counters (with those of the take's
    // retired clients) into a trace, as a failed take's upload carries them.
    static void recordClientTelemetry(DictationLatencyTrace& trace, const std::shared_ptr<VeskServiceClient>& client,
                                      const ProtocolTelemetrySnapshot& retired, std::int64_t socketsObserved,
                                      std::int64_t capturedFrames, std::int64_t paddingFrames);
    static QString latencyFailureOwner(const QString& failureLabel);
    static QString sourceWord(SessionSource source);

private:
    using Box = std::shared_ptr<TakeBox>;
    using Weak = std::weak_ptr<DictationCoordinator>;

    explicit DictationCoordinator(Dependencies dependencies);

    Clock& clock() const { return *m_deps.clock; }
    double nowMs() const;
    bool isCurrent(const Box& box, std::int64_t gen) const;
    bool isCurrentClient(const Box& box, std::int64_t gen, const std::shared_ptr<VeskServiceClient>& client) const;
    void mark(const Box& box, const QString& name);
    void markAt(const Box& box, const QString& name, double uptimeMs);
    void publish(const Box& box, AppEvent::Severity severity, const QString& label, const QString& detail,
                 bool observation);
    QString takeTail(const Box& box) const;

    // Start, delivery.
    void deliver(const DictationEvent& event, std::int64_t gen);
    void publishAudioReady(const Box& box);
    void startScreenContextCaptureIfNeeded(const Box& box, std::int64_t gen);
    void forceRecover(const Box& box, const QString& phase);

    // Driver.
    static QCoro::Task<void> runTakeDriver(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                           bool suppressPersistence, CancellationToken token);
    static QCoro::Task<bool> startAudio(Weak weak, Box box, std::int64_t gen, std::shared_ptr<AudioSource> source);
    static QCoro::Task<void> captureLoop(Weak weak, Box box, std::int64_t gen, FrameStream frames);
    static QCoro::Task<void> openStream(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                        std::optional<TokenProvider> firstProvider, CancellationToken token);
    static QCoro::Task<bool> openAndWire(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                         std::shared_ptr<VeskServiceClient> client,
                                         std::optional<TokenProvider> provider, double connectTimeoutMs,
                                         double ackWaitMs);
    void attachClient(const Box& box, std::int64_t gen, const std::shared_ptr<VeskServiceClient>& client);
    void routeCapturedAudio(const Box& box, std::int64_t gen, const QByteArray& frame);
    void markClientReadyForEOS(std::int64_t gen);
    void recordOpenAttemptFailure(const Box& box, const std::exception_ptr& error,
                                  const std::shared_ptr<VeskServiceClient>& client, double startedAtMs);
    void recordLastOpenAttempt(const Box& box, const std::shared_ptr<VeskServiceClient>& client, const QString& kind,
                               double deadlineMs);
    void observeHandshakeMetrics(const Box& box, const std::shared_ptr<VeskServiceClient>& client, int ordinal);
    void retireClient(const Box& box, const std::shared_ptr<VeskServiceClient>& client);
    static QCoro::Task<void> failAudioStart(Weak weak, Box box, std::int64_t gen, std::exception_ptr error);

    // Stream.
    void startEventConsumer(const Box& box, std::int64_t gen, const std::shared_ptr<VeskServiceClient>& client);
    static QCoro::Task<void> consumeEvents(Weak weak, Box box, std::int64_t gen,
                                           std::shared_ptr<VeskServiceClient> client, CancellationToken token);
    static QCoro::Task<void> consumeLinkStatuses(Weak weak, Box box, std::int64_t gen,
                                                 std::shared_ptr<VeskServiceClient> client, CancellationToken token);
    QCoro::Task<void> route(ServerMessage message, std::shared_ptr<VeskServiceClient> client, Box box,
                            std::int64_t gen);
    void routeSegment(const Box& box, std::int64_t gen, const server::Interim& interim);
    void routeAudioAck(const Box& box, std::int64_t gen, const server::AudioAck& ack,
                       const std::shared_ptr<VeskServiceClient>& client);
    void routeAck(const Box& box, const server::Ack& ack);
    void answerScreenContextRequest(const Box& box, std::int64_t gen, const server::ScreenContextRequest& request,
                                    const std::shared_ptr<VeskServiceClient>& client);
    void handleStreamEnd(const Box& box, std::int64_t gen, const std::shared_ptr<VeskServiceClient>& client);
    void deliverDeliveryProgress(const Box& box, std::int64_t gen, std::int64_t acknowledgedFrames);

    // Repair.
    void repairAddressedAudio(const AudioAcknowledgement& acknowledgement, bool repeatEndOfSpeech,
                              const std::shared_ptr<VeskServiceClient>& sourceClient, const Box& box,
                              std::int64_t gen);
    static QCoro::Task<void> runRepair(Weak weak, Box box, std::int64_t gen,
                                       std::shared_ptr<VeskServiceClient> client, std::shared_ptr<TakeAudioStore> store,
                                       std::vector<AudioSequenceRange> ranges, bool repeatEndOfSpeech);

    // Stop.
    void startStopDrainIfPossible(std::int64_t gen);
    static QCoro::Task<void> stopDrain(Weak weak, Box box, std::int64_t gen, std::shared_ptr<AudioSource> source);
    void markStopAudioDrained(std::int64_t gen);
    void sendStopIfReady(std::int64_t gen);
    static QCoro::Task<void> sendEndOfSpeech(Weak weak, Box box, std::int64_t gen,
                                             std::shared_ptr<VeskServiceClient> client, TakeBox::StopContext stop);
    QCoro::Task<MergedScreenContext> buildScreenContext(Box box, bool enabledAtStop);
    static QCoro::Task<void> stoppedOpeningFallback(Weak weak, Box box, std::int64_t gen, CancellationToken token);

    // Resolution.
    void resolveFinal(const FinalPayload& payload, const Box& box, std::int64_t gen);
    std::shared_ptr<CapturePersistenceReceipt> emitCaptureDraft(const Box& box, const TakeResult& result,
                                                                const QString& statusRaw);
    void resolveError(const ServiceErrorCode& code, const Box& box, std::int64_t gen);
    bool mapOpenFailure(const std::exception_ptr& error, std::int64_t gen);
    void resolveTransportFailure(const TakeFailure& failure, const Box& box, std::int64_t gen,
                                 const QString& availabilityTrigger);
    void resolveTenantContextTransition(const Box& box, std::int64_t gen);
    void failTake(const TakeFailure& failure, const Box& box, std::int64_t gen, const QString& ledgerReason);
    // Completes a copy of a failed take's trace and hands it to the
    // uploader in the background; returns at once.
    void uploadFailedLatencyTrace(const Box& box, const QString& failureLabel, bool offline);
    static QCoro::Task<void> runFailedTraceUpload(std::shared_ptr<DictationTelemetryUploading> uploader,
                                                  std::shared_ptr<VeskServiceClient> client, DictationLatencyTrace trace,
                                                  std::int64_t capturedFrames, ProtocolTelemetrySnapshot retired,
                                                  std::int64_t socketsObserved, QString failureLabel, bool offline,
                                                  Clock* clock);
    bool isLostByInfrastructure(const TakeFailure& failure, const Box& box) const;
    std::shared_ptr<CapturePersistenceReceipt> emitFailureCaptureDraft(const Box& box, bool lostByInfrastructure);
    static QCoro::Task<void> finishFailureAfterPersistence(Weak weak, std::shared_ptr<CapturePersistenceReceipt> receipt,
                                                           TakeFailure failure, Box box, std::int64_t gen,
                                                           bool retainAudio);
    static QCoro::Task<void> finishFinalAfterPersistence(Weak weak, std::shared_ptr<CapturePersistenceReceipt> receipt,
                                                         Box box);
    static QCoro::Task<bool> awaitPersistence(std::shared_ptr<CapturePersistenceReceipt> receipt,
                                              std::shared_ptr<TakeLedger> ledger, TakeLedger::Outcome outcome,
                                              Box box);
    static QCoro::Task<void> settleRetainedAudio(Box box, bool retain, QString label);
    static QCoro::Task<void> teardown(Box box);
    void startTeardown(const Box& box);

    Dependencies m_deps;
    std::int64_t m_generation = 0;
    Box m_take;
    std::vector<FunctionInputEvidence> m_pendingFunctionInputEvidence;
    ScreenContextCapture m_screenContextCapture;
    MidSessionScreenCapture m_midSessionScreenCapture;
    bool m_screenContextCaptureWasInjected = false;
    bool m_accessibilityWorkSuspended = false;
};

QString rawValue(DictationCoordinator::SessionSource source);

} // namespace vesk
