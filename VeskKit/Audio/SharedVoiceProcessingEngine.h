#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/VoiceProcessing.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesk {

// The hand-over from the voice-processing input's real-time callback to the
// drain thread: a fixed ring of float samples without a lock. When the
// drain thread stalls for longer than the ring holds (16 s), the oldest
// samples are overwritten, never the newest. One writer (the input), one
// reader (the drain thread); reset() may come from any thread and discards
// everything written before it.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity);

    std::size_t capacity() const { return m_buffer.size(); }
    void write(const float* samples, std::size_t count) noexcept;
    // The first of every `stride` interleaved samples (channel 0 only).
    void writeStrided(const float* samples, std::size_t frames, int stride) noexcept;
    // Appends every unread sample, oldest first, to `out`.
    void drainInto(std::vector<float>& out);
    void reset() noexcept;

private:
    std::vector<float> m_buffer;
    std::atomic<std::uint64_t> m_head{0}; // samples ever written
    std::atomic<std::uint64_t> m_discardBefore{0};
    std::uint64_t m_tail = 0; // reader only
};

// One voice-processing engine (echo cancellation) for the whole process,
// shared by takes. The first attach configures it (voice processing on, a
// sink into the sample ring, a drain thread that turns the ring into 16 kHz
// mono 16-bit chunks of 20 ms) and calibrates the echo canceller once, with
// the input muted for 0.25 s, so no take pays for its first run. A take's
// source attaches a consumer for one capture and detaches afterwards; only
// the latest attachment (by token) receives audio. Between takes the engine
// is stopped but stays configured; 5 s after the last detach it is released.
// A configuration change drops it at once and tells the attached consumer.
//
// attach() blocks (configuration, calibration): call it off the main
// thread. detach() schedules the idle release on the calling thread's
// event loop. The consumer runs on the drain thread, the invalidation
// handler on the thread that dropped the configuration, never under the lock.
class SharedVoiceProcessingEngine : public std::enable_shared_from_this<SharedVoiceProcessingEngine> {
public:
    using Consumer = std::function<void(const QByteArray& pcm, float rms)>;

    static constexpr auto drainPause = std::chrono::milliseconds(50);
    static constexpr auto calibrationRun = std::chrono::milliseconds(250);
    static constexpr auto idleReleaseDelay = std::chrono::seconds(5);

    static std::shared_ptr<SharedVoiceProcessingEngine> create(platform::VoiceProcessingSystem& system, Clock& clock);
    ~SharedVoiceProcessingEngine();

    // The process's engine, installed by the composition root; absent where
    // the platform offers no voice processing.
    static std::shared_ptr<SharedVoiceProcessingEngine> shared();
    static void installShared(std::shared_ptr<SharedVoiceProcessingEngine> engine);

    // Configures (when needed), calibrates (when not yet), starts and returns
    // the attachment's token. Throws platform::VoiceProcessingError, or
    // AudioCaptureError::invalidAudioFormat when the input has no rate or no
    // channel; the configuration is then released.
    int attach(Consumer consumer, std::function<void()> onInvalidation);
    // A token that is not the current one is ignored.
    void detach(int token);
    // Drops an idle configuration (echo cancellation switched off); a take
    // in progress keeps its engine.
    void releaseConfiguration();

    bool isConfigured() const;
    bool isCalibrated() const;
    std::optional<int> activeToken() const;
    // Samples the current ring holds at most; 0 when not configured.
    std::size_t ringCapacity() const;

private:
    struct Teardown {
        std::function<void()> invalidationHandler;
        std::thread drainThread;
    };

    SharedVoiceProcessingEngine(platform::VoiceProcessingSystem& system, Clock& clock);
    void configureLocked();
    void calibrateLocked();
    void startDrainLocked();
    Teardown tearDownConfigurationLocked();
    void scheduleIdleRelease();
    void dropConfiguration(const QString& reason, std::optional<std::int64_t> requiringIdleGeneration,
                           std::optional<std::int64_t> requiringConfigurationGeneration, bool onlyWhenIdle);
    static void finish(Teardown& teardown);

    platform::VoiceProcessingSystem& m_system;
    Clock& m_clock;

    mutable std::mutex m_lock;
    std::int64_t m_idleGeneration = 0;
    std::int64_t m_configurationGeneration = 0;
    std::unique_ptr<platform::VoiceProcessingInput> m_engine;
    std::shared_ptr<SampleRing> m_ring;
    std::thread m_drainThread;
    CancellationSource m_drainStop;
    bool m_drainRunning = false;
    std::int64_t m_drainGeneration = 0;
    double m_hwRate = 0;
    bool m_calibrated = false;
    Consumer m_consumer;
    std::function<void()> m_invalidationHandler;
    int m_tokenCounter = 0;
    std::optional<int> m_activeToken;
};

} // namespace vesk
