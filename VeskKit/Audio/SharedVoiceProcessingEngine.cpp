#include "VeskKit/Audio/SharedVoiceProcessingEngine.h"

#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/PcmConverter.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcVPEngine, "SharedVPEngine")

// MARK: SampleRing

SampleRing::SampleRing(std::size_t capacity) : m_buffer(std::max<std::size_t>(capacity, 1), 0.0f) {}

void SampleRing::write(const float* samples, std::size_t count) noexcept {
    const auto head = m_head.load(std::memory_order_relaxed);
    const auto size = m_buffer.size();
    for (std::size_t i = 0; i < count; ++i) m_buffer[(head + i) % size] = samples[i];
    m_head.store(head + count, std::memory_order_release);
}

void SampleRing::writeStrided(const float* samples, std::size_t frames, int stride) noexcept {
    const auto head = m_head.load(std::memory_order_relaxed);
    const auto size = m_buffer.size();
    for (std::size_t i = 0; i < frames; ++i) m_buffer[(head + i) % size] = samples[i * std::size_t(stride)];
    m_head.store(head + frames, std::memory_order_release);
}

void SampleRing::reset() noexcept {
    // Monotonic: concurrent resets keep the latest.
    const auto head = m_head.load(std::memory_order_acquire);
    auto current = m_discardBefore.load(std::memory_order_relaxed);
    while (current < head && !m_discardBefore.compare_exchange_weak(current, head, std::memory_order_acq_rel)) {
    }
}

void SampleRing::drainInto(std::vector<float>& out) {
    const auto size = std::uint64_t(m_buffer.size());
    const auto head = m_head.load(std::memory_order_acquire);
    auto tail = std::max(m_tail, m_discardBefore.load(std::memory_order_acquire));
    if (head - tail > size) tail = head - size; // overwritten: the oldest are gone
    const auto start = out.size();
    for (auto i = tail; i < head; ++i) out.push_back(m_buffer[i % size]);
    // The writer may have lapped part of what was just copied: keep only
    // samples it cannot have reached (one device buffer may be in flight).
    const auto after = m_head.load(std::memory_order_acquire);
    const auto inFlight = std::min<std::uint64_t>(16384, size / 2);
    if (after + inFlight > tail + size) {
        const auto lost = std::min<std::uint64_t>(after + inFlight - size - tail, head - tail);
        out.erase(out.begin() + std::ptrdiff_t(start), out.begin() + std::ptrdiff_t(start + lost));
    }
    m_tail = head;
}

// MARK: Engine

namespace {
std::mutex g_sharedLock;
std::shared_ptr<SharedVoiceProcessingEngine> g_shared;
} // namespace

std::shared_ptr<SharedVoiceProcessingEngine> SharedVoiceProcessingEngine::shared() {
    std::lock_guard lock(g_sharedLock);
    return g_shared;
}

void SharedVoiceProcessingEngine::installShared(std::shared_ptr<SharedVoiceProcessingEngine> engine) {
    std::lock_guard lock(g_sharedLock);
    g_shared = std::move(engine);
}

std::shared_ptr<SharedVoiceProcessingEngine> SharedVoiceProcessingEngine::create(platform::VoiceProcessingSystem& system,
                                                                                 Clock& clock) {
    return std::shared_ptr<SharedVoiceProcessingEngine>(new SharedVoiceProcessingEngine(system, clock));
}

SharedVoiceProcessingEngine::SharedVoiceProcessingEngine(platform::VoiceProcessingSystem& system, Clock& clock)
    : m_system(system), m_clock(clock) {}

SharedVoiceProcessingEngine::~SharedVoiceProcessingEngine() {
    Teardown teardown;
    {
        std::lock_guard lock(m_lock);
        if (m_engine) teardown = tearDownConfigurationLocked();
        teardown.invalidationHandler = nullptr;
    }
    finish(teardown);
}

void SharedVoiceProcessingEngine::finish(Teardown& teardown) {
    if (!teardown.drainThread.joinable()) return;
    // The drain thread may hold the last reference and end up here itself.
    if (teardown.drainThread.get_id() == std::this_thread::get_id()) {
        teardown.drainThread.detach();
    } else {
        teardown.drainThread.join();
    }
}

void SharedVoiceProcessingEngine::configureLocked() {
    auto engine = m_system.makeInput();
    if (!engine) throw platform::VoiceProcessingError(platform::VoiceProcessingErrorCode::unavailable);
    engine->setVoiceProcessingEnabled(true);
    engine->setInputMuted(false);
    engine->setOtherAudioDucking({false, platform::DuckingLevel::minimum});
    const auto format = engine->inputFormat();
    if (!(format.sampleRate > 0) || format.channelCount <= 0)
        throw AudioCaptureError(AudioCaptureError::Code::invalidAudioFormat);
    const auto capacity = std::max<std::int64_t>(4096, std::llround(std::floor(format.sampleRate)) * 16);
    auto ring = std::make_shared<SampleRing>(std::size_t(capacity));
    // Real-time thread: channel 0 into the ring, nothing else.
    engine->connectSink([ring](const platform::VoiceProcessingBuffer& buffer) {
        if (!buffer.buffers || buffer.bufferCount < 1 || !buffer.buffers[0] || buffer.frameCount <= 0) return;
        const auto frames = std::size_t(buffer.frameCount);
        if (buffer.format.interleaved && buffer.format.channelCount > 1) {
            ring->writeStrided(buffer.buffers[0], frames, buffer.format.channelCount);
        } else {
            ring->write(buffer.buffers[0], frames);
        }
    });
    m_engine = std::move(engine);
    m_ring = ring;
    m_hwRate = format.sampleRate;
    m_calibrated = false;
    const auto generation = ++m_configurationGeneration;
    startDrainLocked();
    std::weak_ptr<SharedVoiceProcessingEngine> weak = weak_from_this();
    m_engine->setConfigurationChangeHandler([weak, generation] {
        workerPool().start([weak, generation] {
            if (auto self = weak.lock())
                self->dropConfiguration(QStringLiteral("audio configuration change"), std::nullopt, generation, false);
        });
    });
    qCInfo(lcVPEngine).nospace() << "SharedVPEngine: configured vp=" << m_engine->isVoiceProcessingEnabled()
                                 << " input=" << format.sampleRate << "Hz ch=" << format.channelCount;
    calibrateLocked();
}

void SharedVoiceProcessingEngine::calibrateLocked() {
    if (!m_engine || !m_system.microphoneAuthorized()) return;
    m_engine->setInputMuted(true);
    try {
        m_engine->start();
    } catch (const std::exception& error) {
        qCCritical(lcVPEngine).noquote()
            << QStringLiteral("SharedVPEngine: calibration failed (%1) — a take may pay it").arg(error.what());
        return;
    }
    // The canceller's first run happens here, muted, instead of in a take.
    m_clock.sleepBlocking(calibrationRun);
    m_engine->stop();
    m_engine->setInputMuted(false);
    m_calibrated = true;
    if (m_ring) m_ring->reset();
    qCInfo(lcVPEngine) << "SharedVPEngine: AEC calibrated (muted, mic closed again)";
}

void SharedVoiceProcessingEngine::startDrainLocked() {
    const double rate = m_hwRate;
    const int chunk = static_cast<int>(rate / 50);
    if (chunk <= 0) return;
    auto converter = std::make_shared<PcmConverter>();
    try {
        converter->configure(platform::AudioFormat{rate, 1, platform::AudioSampleType::float32}, chunk);
    } catch (const std::exception&) {
        return;
    }
    m_drainRunning = true;
    const auto generation = ++m_drainGeneration;
    m_drainStop = CancellationSource();
    std::weak_ptr<SharedVoiceProcessingEngine> weak = weak_from_this();
    m_drainThread = std::thread([weak, generation, chunk, converter, ring = m_ring, &clock = m_clock,
                                 token = m_drainStop.token()] {
        pthread_setname_np(pthread_self(), "vesk.vp-drain");
        std::vector<float> pending;
        pending.reserve(std::size_t(chunk) * 4);
        for (;;) {
            Consumer consumer;
            {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->m_lock);
                if (!self->m_drainRunning || self->m_drainGeneration != generation) return;
                consumer = self->m_consumer;
            }
            // When this thread held the last reference, the engine is gone
            // now and so may be its clock and its consumer's owner.
            if (token.isCancelled()) return;
            ring->drainInto(pending);
            if (consumer) {
                std::size_t used = 0;
                while (pending.size() - used >= std::size_t(chunk)) {
                    const float* samples = pending.data() + used;
                    used += std::size_t(chunk);
                    float sum = 0;
                    for (int i = 0; i < chunk; ++i) sum += samples[i] * samples[i];
                    const float rms = std::sqrt(sum / float(chunk));
                    const auto pcm = converter->convertMono(samples, chunk);
                    if (pcm.empty()) continue;
                    consumer(QByteArray(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2)), rms);
                }
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
            } else {
                // Audio that arrives while nobody is attached is dropped.
                pending.clear();
            }
            if (!clock.sleepBlocking(drainPause, token)) return;
        }
    });
}

SharedVoiceProcessingEngine::Teardown SharedVoiceProcessingEngine::tearDownConfigurationLocked() {
    Teardown teardown;
    teardown.invalidationHandler = std::exchange(m_invalidationHandler, nullptr);
    if (m_engine) m_engine->setConfigurationChangeHandler(nullptr);
    m_drainRunning = false;
    ++m_drainGeneration;
    m_drainStop.cancel();
    teardown.drainThread = std::move(m_drainThread);
    m_consumer = nullptr;
    m_activeToken.reset();
    ++m_idleGeneration;
    ++m_configurationGeneration;
    m_calibrated = false;
    if (m_engine) {
        m_engine->disconnectSink();
        m_engine->stop();
        try {
            m_engine->setVoiceProcessingEnabled(false);
        } catch (const std::exception&) {
            // Being released anyway.
        }
    }
    m_engine.reset();
    m_ring.reset();
    return teardown;
}

int SharedVoiceProcessingEngine::attach(Consumer consumer, std::function<void()> onInvalidation) {
    std::unique_lock lock(m_lock);
    std::exception_ptr failure;
    int token = 0;
    bool calibrated = false;
    try {
        if (!m_engine) configureLocked();
        if (!m_engine) throw AudioCaptureError(AudioCaptureError::Code::invalidAudioFormat);
        if (!m_calibrated) calibrateLocked();
        // The new consumer hears nothing captured before it.
        m_ring->reset();
        m_engine->setAutomaticGainControlEnabled(false);
        token = ++m_tokenCounter;
        m_activeToken = token;
        m_consumer = std::move(consumer);
        m_invalidationHandler = std::move(onInvalidation);
        ++m_idleGeneration;
        m_engine->setOtherAudioDucking({false, platform::DuckingLevel::default_});
        if (!m_engine->isRunning()) m_engine->start();
        m_engine->setInputMuted(false);
        calibrated = m_calibrated;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto teardown = tearDownConfigurationLocked();
        lock.unlock();
        finish(teardown);
        QString description;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            description = QString::fromUtf8(e.what());
        } catch (...) {
        }
        qCCritical(lcVPEngine).noquote()
            << QStringLiteral("SharedVPEngine: attach failed; configuration released (%1)").arg(description);
        std::rethrow_exception(failure);
    }
    lock.unlock();
    qCInfo(lcVPEngine).nospace() << "SharedVPEngine: attached token=" << token << " calibrated=" << calibrated;
    return token;
}

void SharedVoiceProcessingEngine::detach(int token) {
    {
        std::lock_guard lock(m_lock);
        if (!m_activeToken || *m_activeToken != token) return;
        m_activeToken.reset();
        m_consumer = nullptr;
        m_invalidationHandler = nullptr;
        if (m_engine) {
            m_engine->stop();
            m_engine->setOtherAudioDucking({false, platform::DuckingLevel::minimum});
        }
        if (m_ring) m_ring->reset();
    }
    qCInfo(lcVPEngine) << "SharedVPEngine: detached — engine stopped, mic closed";
    scheduleIdleRelease();
}

void SharedVoiceProcessingEngine::scheduleIdleRelease() {
    std::int64_t generation;
    {
        std::lock_guard lock(m_lock);
        generation = ++m_idleGeneration;
    }
    std::weak_ptr<SharedVoiceProcessingEngine> weak = weak_from_this();
    m_clock.schedule(idleReleaseDelay, [weak, generation] {
        workerPool().start([weak, generation] {
            if (auto self = weak.lock())
                self->dropConfiguration(QStringLiteral("idle release — returning the mic to other apps"), generation,
                                        std::nullopt, false);
        });
    });
}

void SharedVoiceProcessingEngine::dropConfiguration(const QString& reason,
                                                    std::optional<std::int64_t> requiringIdleGeneration,
                                                    std::optional<std::int64_t> requiringConfigurationGeneration,
                                                    bool onlyWhenIdle) {
    Teardown teardown;
    {
        std::lock_guard lock(m_lock);
        if (!m_engine) return;
        if ((onlyWhenIdle || requiringIdleGeneration) &&
            (m_activeToken || (requiringIdleGeneration && *requiringIdleGeneration != m_idleGeneration)))
            return;
        if (requiringConfigurationGeneration && *requiringConfigurationGeneration != m_configurationGeneration) return;
        teardown = tearDownConfigurationLocked();
    }
    finish(teardown);
    if (teardown.invalidationHandler) teardown.invalidationHandler();
    qCInfo(lcVPEngine).noquote() << QStringLiteral("SharedVPEngine: configuration dropped (%1)").arg(reason);
}

void SharedVoiceProcessingEngine::releaseConfiguration() {
    dropConfiguration(QStringLiteral("echo cancellation switched off"), std::nullopt, std::nullopt, true);
}

bool SharedVoiceProcessingEngine::isConfigured() const {
    std::lock_guard lock(m_lock);
    return m_engine != nullptr;
}

bool SharedVoiceProcessingEngine::isCalibrated() const {
    std::lock_guard lock(m_lock);
    return m_calibrated;
}

std::optional<int> SharedVoiceProcessingEngine::activeToken() const {
    std::lock_guard lock(m_lock);
    return m_activeToken;
}

std::size_t SharedVoiceProcessingEngine::ringCapacity() const {
    std::lock_guard lock(m_lock);
    return m_ring ? m_ring->capacity() : 0;
}

} // namespace vesk
