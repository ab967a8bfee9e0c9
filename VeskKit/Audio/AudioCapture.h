#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"
#include "Platform/VoiceProcessing.h"
#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Audio/CaptureSessionInputUnit.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"
#include "VeskKit/Audio/DeviceAudioInputUnit.h"
#include "VeskKit/Audio/PcmConverter.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Audio/PendingTakeCapture.h"
#include "VeskKit/Audio/WarmCaptureHolder.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

class AudioCaptureError : public std::exception {
public:
    enum class Code {
        alreadyCapturing,   // start() on a live capture
        invalidAudioFormat, // the input reports no usable rate, or conversion cannot be set up
    };
    explicit AudioCaptureError(Code code);
    Code code() const { return m_code; }
    const char* what() const noexcept override;

private:
    Code m_code;
};

class Doorbell;

// One microphone capture: opens an input, turns what the hardware delivers
// into 16 kHz mono 16-bit PCM and hands it to its caller as a FrameStream of
// exact 640-byte frames (the newest 2048 kept when the reader lags; drops
// are counted into the take's statistics). Besides the cold start:
// - press-time early start (startEarly): frames are kept as a prefix of at
//   most 320 until a take adopts the capture with start(), which flushes the
//   prefix first and continues without a gap;
// - warm reuse: stop() on an external (not built-in) microphone keeps the
//   input running, parked in the WarmCaptureHolder for 12 s, so that the
//   next take or press adopts a device that is already hot.
// Echo cancellation off (every caller) captures through the capture-session
// input; on, through the device input unit with voice processing.
//
// Lives on the main thread and is used through std::shared_ptr (create()).
// The device's thread only converts and writes into a lock-free ring; frames
// are cut, metered and routed on the main thread.
class AudioCapture final : public EarlyStartCapture,
                           public WarmParkable,
                           public std::enable_shared_from_this<AudioCapture> {
public:
    struct Environment {
        Clock& clock;
        platform::AudioDeviceCatalog& catalog;
        AudioLevelMeter& meter = AudioLevelMeter::shared();
        WarmCaptureHolder& warmHolder = WarmCaptureHolder::shared();
        CaptureProcessState& processState = CaptureProcessState::shared();
        CaptureSessionInputUnit::Slot& preparedGraphs = CaptureSessionInputUnit::preparedGraphs();
        platform::VoiceProcessingSystem* voiceProcessing = nullptr;
    };

    // Reports start-up observations as key and value.
    using StartupObserver = std::function<void(const QString& key, const QString& value)>;

    static constexpr auto installRetryDelay = std::chrono::milliseconds(150);

    // Opens nothing. `preferredDeviceID` absent: the system default input.
    static std::shared_ptr<AudioCapture> create(Environment environment,
                                                std::optional<platform::AudioDeviceId> preferredDeviceID = {},
                                                bool echoCancellation = false);
    ~AudioCapture() override;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Cold start, or adoption of an early or a warm capture. Throws
    // AudioCaptureError::alreadyCapturing on a live capture, or the error of
    // the second failed input start.
    QCoro::Task<FrameStream> start(StartupObserver onStartupObservation = {});
    QCoro::Task<void> startEarly(std::function<void()> onFirstPCM) override;
    QCoro::Task<void> discardEarly() override;
    // Ends the caller's stream; releases the input, or parks an external one.
    QCoro::Task<void> stop();
    QCoro::Task<void> expireWarm() override;

    CaptureStartupFacts& startupFacts() { return m_startupFacts; }

    bool isCapturing() const { return m_isCapturing; }
    bool isEarly() const { return m_isEarly; }
    bool isParked() const { return m_isParked; }
    std::optional<platform::AudioDeviceId> boundDeviceID() const { return m_boundDeviceID; }
    std::optional<platform::AudioDeviceId> preferredDeviceID() const { return m_preferredDeviceID; }
    int earlyPrefixCount() const { return static_cast<int>(m_earlyPrefix.size()); }
    // Live frames routed since creation (with or without a reader).
    std::int64_t emittedFrameCount() const { return m_emittedFrameCount; }
    // Device buffers lost before framing, and frames a lagging reader lost.
    std::int64_t droppedBufferCount() const { return m_droppedBuffersReported; }
    std::int64_t droppedFrameCount() const { return m_droppedFrames; }

private:
    struct RenderedRecord {
        std::uint32_t sampleCount;
        float rms;
        std::int64_t arrivalNs;
    };
    struct RenderQueue;

    AudioCapture(Environment environment, std::optional<platform::AudioDeviceId> preferredDeviceID,
                 bool echoCancellation);

    QCoro::Task<void> installWithRetry(StartupObserver observer);
    QCoro::Task<void> install();
    QCoro::Task<void> installSessionTap();
    QCoro::Task<void> installVoiceProcessingTap();
    QCoro::Task<void> waitForInstall();
    void finishInstall();
    void stopInputs();
    void startFrameConsumer();
    void teardownFrameConsumer();
    void drain();
    void handleRendered(const QByteArray& pcm, float rms, Duration arrival);
    void emitPcm(const QByteArray& pcm);
    void routeFrame(QByteArray frame);
    FrameStream makeStream(const std::vector<QByteArray>& prefix = {});
    void finishEmit();
    void releaseNow();
    void reportDrops();
    void resetFactsForWarmReuse();

    Environment m_env;
    std::optional<platform::AudioDeviceId> m_preferredDeviceID;
    bool m_echoCancellation;

    std::unique_ptr<DeviceAudioInputUnit> m_input;
    std::unique_ptr<CaptureSessionInputUnit> m_sessionInput;
    std::unique_ptr<RenderQueue> m_queue;
    std::unique_ptr<Doorbell> m_doorbell;
    PcmConverter m_vpConverter;

    FrameContinuation m_emitContinuation;
    bool m_isCapturing = false;
    std::function<void()> m_onFirstPCM;
    bool m_consumerActive = false;
    bool m_isEarly = false;
    std::deque<QByteArray> m_earlyPrefix;
    bool m_isParked = false;
    std::uint64_t m_streamGeneration = 0;
    std::optional<platform::AudioDeviceId> m_boundDeviceID;
    CaptureStartupFacts m_startupFacts;
    std::int64_t m_emittedFrameCount = 0;
    FrameAccumulator m_emitAccumulator;

    bool m_installing = false;
    std::vector<std::coroutine_handle<>> m_installWaiters;
    std::int64_t m_droppedBuffersReported = 0;
    std::int64_t m_droppedFrames = 0;
    QByteArray m_scratch;
};

} // namespace vesk
