#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Audio/AudioSource.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Audio/PendingTakeCapture.h"
#include "VeskKit/Audio/SharedVoiceProcessingEngine.h"
#include "VeskKit/Core/Async.h"

#include <QMap>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

// The audio source of echo-cancelled takes (capture kind vpio): the take's
// audio comes from the shared voice-processing engine, re-cut into exact
// 640-byte frames (so that every frame's sequence number matches its bytes)
// and streamed (newest 2048 kept), with one level per engine chunk fed to
// the take meter. A second source armed at key-down in the press-time
// pending capture starts early and buffers a prefix (at most 320 frames);
// the take's source claims it in start() and returns a stream that replays
// the prefix and continues live. A claimed capture of another kind is
// discarded so that its microphone does not stay open. A source serves one
// take: after stop() it refuses to start.
//
// start(), stop(), startEarly() and discardEarly() run on the main thread;
// the engine's consumer runs on its drain thread; every field sits behind
// one lock, never held while calling out.
class VoiceProcessingAudioSource final : public AudioSource,
                                         public EarlyStartCapture,
                                         public std::enable_shared_from_this<VoiceProcessingAudioSource> {
public:
    // Blocking; called on a worker thread.
    using EngineAttach = std::function<int(SharedVoiceProcessingEngine::Consumer, std::function<void()>)>;
    using EngineDetach = std::function<void(int)>;

    struct Environment {
        Clock& clock;
        PendingTakeCapture& pendingCapture = PendingTakeCapture::shared();
        AudioLevelMeter& meter = AudioLevelMeter::shared();
        CaptureProcessState& processState = CaptureProcessState::shared();
    };

    static constexpr auto secondClaimDelay = std::chrono::milliseconds(30);

    // Over `engine` (absent: the process's shared engine, when installed).
    static std::shared_ptr<VoiceProcessingAudioSource> create(
        Environment environment, std::shared_ptr<SharedVoiceProcessingEngine> engine = SharedVoiceProcessingEngine::shared());
    // Over substitutes of the engine.
    static std::shared_ptr<VoiceProcessingAudioSource> create(Environment environment, EngineAttach attach,
                                                              EngineDetach detach);
    // Without a stop() first: ends the stream and the meter feed and gives
    // the engine back.
    ~VoiceProcessingAudioSource() override;

    // The settings page calls this when echo cancellation is switched off.
    static void releaseConfiguration(
        const std::shared_ptr<SharedVoiceProcessingEngine>& engine = SharedVoiceProcessingEngine::shared());

    QMap<QString, QString> startupTelemetry() const override;
    std::optional<CaptureStartupFacts::Snapshot> captureStartupFacts() const override;

    // Fails with CancellationError after stop(), or with the engine's error.
    QCoro::Task<FrameStream> start() override;
    // Idempotent; ends the source for good.
    QCoro::Task<void> stop() override;
    QCoro::Task<void> startEarly(std::function<void()> onFirstPCM) override;
    QCoro::Task<void> discardEarly() override;

    bool isEarly() const;
    int earlyPrefixCount() const;
    bool isAttached() const;
    bool isStopped() const;
    bool earlyStartFailed() const;

private:
    VoiceProcessingAudioSource(Environment environment, EngineAttach attach, EngineDetach detach);

    QCoro::Task<void> attachToEngine();
    FrameStream adoptEarlyStream();
    // Caller holds the lock.
    FrameStream makeStreamLocked(const std::vector<QByteArray>& prefix);
    void consume(const QByteArray& chunk, float rms);
    void emitChunk(const QByteArray& chunk);
    void startMeterFeed();
    void stopMeterFeed();
    void handleEngineInvalidation();
    void setMetadata(const QString& key, const QString& value);

    Environment m_env;
    EngineAttach m_engineAttach;
    EngineDetach m_engineDetach;

    mutable std::mutex m_stateLock;
    QMap<QString, QString> m_startupMetadata;
    std::shared_ptr<CaptureStartupFacts> m_startupFacts = std::make_shared<CaptureStartupFacts>();
    FrameContinuation m_continuation;
    LevelStream::Continuation m_meterContinuation;
    TaskHandle m_meterTask;
    bool m_isEarly = false;
    bool m_adopted = false; // a take took this source's stream
    std::function<void()> m_onFirstPCM;
    std::deque<QByteArray> m_earlyPrefix;
    FrameAccumulator m_accumulator;
    std::optional<int> m_attachToken;
    bool m_stopRequested = false;
    bool m_earlyStartFailed = false;
    std::shared_ptr<VoiceProcessingAudioSource> m_adoptedCapture;
};

} // namespace vesk
