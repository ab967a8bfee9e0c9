#include "VeskKit/Audio/AudioCapture.h"

#include "VeskKit/Audio/RealtimeQueue.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"

#include <chrono>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcCapture, "AudioCapture")

namespace {

double toMs(Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AudioCaptureError::AudioCaptureError(Code code) : m_code(code) {}

const char* AudioCaptureError::what() const noexcept {
    switch (m_code) {
    case Code::alreadyCapturing: return "audio capture: already capturing";
    case Code::invalidAudioFormat: return "audio capture: invalid audio format";
    }
    return "audio capture";
}

// The hand-over from the device's thread: converted samples and one record
// per device buffer, in two lock-free rings sized once. A buffer that does
// not fit is dropped whole and counted; nothing on the device side waits.
struct AudioCapture::RenderQueue {
    static constexpr std::size_t sampleCapacity = std::size_t(PcmFormat::sampleRate) * 8; // 8 s
    static constexpr std::size_t recordCapacity = PcmFormat::streamBufferFrames;

    SpscRing<std::int16_t> samples{sampleCapacity};
    SpscRing<RenderedRecord> records{recordCapacity};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<bool> interrupted{false};
    Doorbell* doorbell = nullptr;

    void push(std::span<const std::int16_t> pcm, float rms, Duration arrival) noexcept {
        if (pcm.empty()) return;
        if (pcm.size() > samples.writeAvailable() || records.writeAvailable() < 1) {
            dropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            samples.push(pcm.data(), pcm.size());
            records.push(RenderedRecord{static_cast<std::uint32_t>(pcm.size()), rms, arrival.count()});
        }
        doorbell->ring();
    }

    void drop() noexcept {
        dropped.fetch_add(1, std::memory_order_relaxed);
        doorbell->ring();
    }

    void interrupt() noexcept {
        interrupted.store(true, std::memory_order_release);
        doorbell->ring();
    }
};

std::shared_ptr<AudioCapture> AudioCapture::create(Environment environment,
                                                   std::optional<platform::AudioDeviceId> preferredDeviceID,
                                                   bool echoCancellation) {
    return std::shared_ptr<AudioCapture>(new AudioCapture(environment, preferredDeviceID, echoCancellation));
}

AudioCapture::AudioCapture(Environment environment, std::optional<platform::AudioDeviceId> preferredDeviceID,
                           bool echoCancellation)
    : m_env(environment), m_preferredDeviceID(preferredDeviceID), m_echoCancellation(echoCancellation) {
    m_input = std::make_unique<DeviceAudioInputUnit>(m_env.catalog, m_env.voiceProcessing);
    m_sessionInput = std::make_unique<CaptureSessionInputUnit>(m_env.catalog, m_env.preparedGraphs);
    m_queue = std::make_unique<RenderQueue>();
    m_doorbell = std::make_unique<Doorbell>([this] { drain(); });
    m_queue->doorbell = m_doorbell.get();
    auto* queue = m_queue.get();
    m_sessionInput->setInterruptionHandler([queue] { queue->interrupt(); });
    m_input->setInterruptionHandler([queue] { queue->interrupt(); });
}

AudioCapture::~AudioCapture() {
    stopInputs();
    finishEmit();
}

// MARK: Start

QCoro::Task<FrameStream> AudioCapture::start(StartupObserver onStartupObservation) {
    auto self = shared_from_this();
    auto report = [&](const char* key, const char* value) {
        if (onStartupObservation) onStartupObservation(QString::fromLatin1(key), QString::fromLatin1(value));
    };
    report("startup_capture_backend", m_echoCancellation ? "legacy_voice_processing" : "capture_session");
    co_await waitForInstall();

    if (m_isCapturing && m_isParked) {
        report("startup_capture_state", "warm_running");
        m_isParked = false;
        m_emitAccumulator.clear();
        resetFactsForWarmReuse();
        ++m_streamGeneration;
        auto stream = makeStream();
        qCInfo(lcCapture) << "AudioCapture: adopted warm capture — device already hot, zero start cost";
        co_return stream;
    }
    if (m_isCapturing && m_isEarly) {
        report("startup_capture_state", "early_running");
        m_isEarly = false;
        std::vector<QByteArray> prefix(std::make_move_iterator(m_earlyPrefix.begin()),
                                       std::make_move_iterator(m_earlyPrefix.end()));
        m_earlyPrefix.clear();
        const int count = static_cast<int>(prefix.size());
        m_startupFacts.update([count](CaptureStartupFacts::Snapshot& s) { s.adoptedPrefixFrames = count; });
        ++m_streamGeneration;
        // The accumulator is kept: the first live frame continues the last prefix frame.
        auto stream = makeStream(prefix);
        qCInfo(lcCapture).nospace() << "AudioCapture: adopted early capture — flushed " << count << " prefix frames";
        co_return stream;
    }
    if (m_isCapturing) throw AudioCaptureError(AudioCaptureError::Code::alreadyCapturing);

    report("startup_capture_state", "cold_start");
    co_await installWithRetry(onStartupObservation);
    m_isCapturing = true;
    ++m_streamGeneration;
    co_return makeStream();
}

QCoro::Task<void> AudioCapture::startEarly(std::function<void()> onFirstPCM) {
    auto self = shared_from_this();
    co_await waitForInstall();
    m_onFirstPCM = std::move(onFirstPCM);
    if (m_isCapturing) {
        if (m_isParked) {
            m_isParked = false;
            m_isEarly = true;
            m_emitAccumulator.clear();
            resetFactsForWarmReuse();
            qCInfo(lcCapture) << "AudioCapture: warm capture re-armed (press-time start, zero device cost)";
        }
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await installWithRetry({});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcCapture).noquote()
            << QStringLiteral("early capture start failed (%1) — the take will cold-start").arg(describe(failure));
        co_return;
    }
    m_isCapturing = true;
    m_isEarly = true;
    qCInfo(lcCapture) << "AudioCapture: early capture running (press-time start)";
}

QCoro::Task<void> AudioCapture::discardEarly() {
    auto self = shared_from_this();
    if (!m_isEarly) co_return;
    qCInfo(lcCapture).nospace() << "AudioCapture: early capture discarded (unclaimed, " << m_earlyPrefix.size()
                                << " buffered frames dropped)";
    co_await stop();
}

// MARK: Install

QCoro::Task<void> AudioCapture::waitForInstall() {
    struct Awaiter {
        AudioCapture* self;
        bool await_ready() const noexcept { return !self->m_installing; }
        void await_suspend(std::coroutine_handle<> handle) { self->m_installWaiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    while (m_installing) co_await Awaiter{this};
}

void AudioCapture::finishInstall() {
    m_installing = false;
    for (auto handle : std::exchange(m_installWaiters, {})) postToMain([handle] { handle.resume(); });
}

QCoro::Task<void> AudioCapture::installWithRetry(StartupObserver observer) {
    auto report = [&](const char* value) {
        if (observer) observer(QStringLiteral("startup_capture_install"), QString::fromLatin1(value));
    };
    m_installing = true;
    std::exception_ptr failure;
    try {
        co_await install();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        report("first_attempt_succeeded");
        finishInstall();
        co_return;
    }
    report("retry_pending");
    stopInputs();
    qCCritical(lcCapture).noquote()
        << QStringLiteral("audio start failed (%1) — disposing the unit and retrying once").arg(describe(failure));
    try {
        co_await m_env.clock.sleep(installRetryDelay);
    } catch (const CancellationError&) {
        // An interrupted wait still goes on to the retry.
    }
    failure = nullptr;
    try {
        co_await install();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        report("retry_succeeded");
        finishInstall();
        co_return;
    }
    report("retry_failed");
    stopInputs();
    teardownFrameConsumer();
    finishInstall();
    std::rethrow_exception(failure);
}

QCoro::Task<void> AudioCapture::install() {
    if (m_echoCancellation) {
        co_await installVoiceProcessingTap();
    } else {
        co_await installSessionTap();
    }
}

QCoro::Task<void> AudioCapture::installSessionTap() {
    std::optional<QString> uid;
    if (m_preferredDeviceID) {
        if (const auto info = m_env.catalog.device(*m_preferredDeviceID)) uid = info->uid;
    }
    m_env.processState.noteCaptureStart(m_startupFacts);
    qCInfo(lcCapture) << "AudioCapture: capture session → 16kHz/1ch Int16 PCM (in-process conversion)";
    teardownFrameConsumer();
    startFrameConsumer();
    const auto began = m_env.clock.uptime();
    auto* unit = m_sessionInput.get();
    auto* queue = m_queue.get();
    // Opening a device may block for a while: never on the main thread. (The
    // job is named: g++ 12 destroys a lambda temporary in co_await twice.)
    auto job = [unit, uid, queue] {
        unit->configure(uid);
        unit->start([queue](std::span<const std::int16_t> pcm, float rms, Duration arrival) {
            queue->push(pcm, rms, arrival);
        });
    };
    co_await runOnWorker(std::move(job));
    m_boundDeviceID = unit->boundDevice();
    if (!m_boundDeviceID) m_boundDeviceID = m_preferredDeviceID ? m_preferredDeviceID : m_env.catalog.defaultInputDevice();
    const double elapsed = std::max(0.0, toMs(m_env.clock.uptime() - began));
    const bool adopted = unit->adoptedPreparedGraph();
    m_startupFacts.update([&](CaptureStartupFacts::Snapshot& s) {
        s.adoptedPreparedGraph = adopted;
        s.startRunningMs = elapsed;
    });
}

QCoro::Task<void> AudioCapture::installVoiceProcessingTap() {
    auto* input = m_input.get();
    const auto device = m_preferredDeviceID.value_or(0);
    auto configure = [input, device] { input->configure(device, true); };
    co_await runOnWorker(std::move(configure));
    m_boundDeviceID = input->device();
    if (!m_boundDeviceID) m_boundDeviceID = m_preferredDeviceID ? m_preferredDeviceID : m_env.catalog.defaultInputDevice();
    const double rate = input->hardwareSampleRate();
    if (!(rate > 0)) throw AudioCaptureError(AudioCaptureError::Code::invalidAudioFormat);
    try {
        m_vpConverter.configure(platform::AudioFormat{rate, 1, platform::AudioSampleType::float32});
    } catch (const std::exception&) {
        throw AudioCaptureError(AudioCaptureError::Code::invalidAudioFormat);
    }
    qCInfo(lcCapture).nospace() << "AudioCapture: input=" << rate << "Hz mono → 16kHz/1ch Int16 PCM";
    teardownFrameConsumer();
    startFrameConsumer();
    auto* queue = m_queue.get();
    auto* converter = &m_vpConverter;
    auto start = [input, queue, converter] {
        input->start([queue, converter](const float* mono, int frames, double) {
            if (frames > converter->maxFrames()) {
                queue->drop();
                return;
            }
            const auto pcm = converter->convertMono(mono, frames);
            queue->push(pcm, AudioLevelMath::rms(mono, frames), Duration::zero());
        });
    };
    co_await runOnWorker(std::move(start));
}

void AudioCapture::stopInputs() {
    m_input->stop();
    m_sessionInput->stop();
}

// MARK: Frame consumer

void AudioCapture::startFrameConsumer() {
    m_consumerActive = true;
}

void AudioCapture::teardownFrameConsumer() {
    m_consumerActive = false;
    // Whatever the device handed over so far belongs to the input just ended.
    RenderedRecord record;
    while (m_queue->records.pop(record)) m_queue->samples.skip(record.sampleCount);
}

void AudioCapture::drain() {
    const bool interrupted = m_queue->interrupted.exchange(false, std::memory_order_acq_rel);
    RenderedRecord record;
    while (m_queue->records.pop(record)) {
        m_scratch.resize(qsizetype(record.sampleCount) * 2);
        m_queue->samples.pop(reinterpret_cast<std::int16_t*>(m_scratch.data()), record.sampleCount);
        handleRendered(m_scratch, record.rms, Duration(record.arrivalNs));
    }
    reportDrops();
    if (interrupted && m_isCapturing) {
        qCWarning(lcCapture) << "AudioCapture: the input ended under the capture (device lost or reconfigured) — "
                                "released";
        if (m_isParked) {
            // Still in the warm holder; a later claim finds it idle and cold-starts.
            m_isParked = false;
            m_isCapturing = false;
            stopInputs();
            teardownFrameConsumer();
        } else {
            releaseNow();
        }
    }
}

void AudioCapture::handleRendered(const QByteArray& pcm, float rms, Duration arrival) {
    if (!m_consumerActive || pcm.isEmpty()) return;
    if (!m_echoCancellation) {
        m_startupFacts.update([arrival](CaptureStartupFacts::Snapshot& s) {
            if (!s.firstDeviceBufferAtMs) s.firstDeviceBufferAtMs = toMs(arrival);
        });
    }
    if (m_isParked) return;
    if (auto onFirstPCM = std::exchange(m_onFirstPCM, nullptr)) onFirstPCM();
    m_env.meter.ingest(rms);
    if (!m_consumerActive || m_isParked) return;
    emitPcm(pcm);
}

void AudioCapture::emitPcm(const QByteArray& pcm) {
    m_emitAccumulator.append(pcm, [this](QByteArray frame) { routeFrame(std::move(frame)); });
}

void AudioCapture::routeFrame(QByteArray frame) {
    if (m_isEarly) {
        if (m_earlyPrefix.size() >= std::size_t(PcmFormat::earlyPrefixFrames)) m_earlyPrefix.pop_front();
        m_earlyPrefix.push_back(std::move(frame));
        return;
    }
    const auto size = frame.size();
    if (m_emitContinuation) {
        if (m_emitContinuation.yield(std::move(frame)) == FrameStream::YieldResult::enqueuedDroppingOldest) {
            ++m_droppedFrames;
            m_env.meter.noteDroppedFrames(1);
        }
    }
    ++m_emittedFrameCount;
    if (m_emittedFrameCount == 1 || m_emittedFrameCount % 250 == 0) {
        qCInfo(lcCapture).nospace() << "AudioCapture: emitted frame #" << m_emittedFrameCount << " (" << size
                                    << " bytes)";
    }
}

void AudioCapture::reportDrops() {
    const auto total = m_queue->dropped.load(std::memory_order_relaxed) + m_sessionInput->droppedBufferCount() +
                       m_input->skippedBufferCount();
    const auto delta = total - m_droppedBuffersReported;
    if (delta <= 0) return;
    m_droppedBuffersReported = total;
    m_env.meter.noteDroppedBuffers(delta);
}

// MARK: Streams

FrameStream AudioCapture::makeStream(const std::vector<QByteArray>& prefix) {
    auto [stream, continuation] = FrameStream::make(PcmFormat::streamBufferFrames);
    m_emitContinuation = continuation;
    const auto generation = m_streamGeneration;
    std::weak_ptr<AudioCapture> weak = weak_from_this();
    // Every stop, park and new start moves the generation before the old
    // stream ends, so only a reader abandoning the current stream stops us.
    continuation.setOnTermination([weak, generation] {
        postToMain([weak, generation] {
            auto self = weak.lock();
            if (self && self->m_streamGeneration == generation) [[maybe_unused]] auto task = self->stop();
        });
    });
    for (const auto& frame : prefix) continuation.yield(frame);
    return std::move(stream);
}

void AudioCapture::finishEmit() {
    auto continuation = std::exchange(m_emitContinuation, {});
    continuation.finish();
}

void AudioCapture::resetFactsForWarmReuse() {
    CaptureStartupFacts::Snapshot warm;
    warm.adoptedPreparedGraph = false;
    warm.processFirstStart = false;
    m_startupFacts.reset(warm);
}

// MARK: Stop

QCoro::Task<void> AudioCapture::stop() {
    auto self = shared_from_this();
    if (m_isParked || !m_isCapturing) co_return;
    m_onFirstPCM = nullptr;
    bool external = false;
    if (!m_echoCancellation && m_boundDeviceID) {
        const auto info = m_env.catalog.device(*m_boundDeviceID);
        external = !info || !info->transport || *info->transport != platform::AudioTransport::builtIn;
    }
    if (!external) {
        releaseNow();
        co_return;
    }
    m_isParked = true;
    ++m_streamGeneration;
    m_isEarly = false;
    m_earlyPrefix.clear();
    m_emitAccumulator.clear();
    finishEmit();
    reportDrops();
    m_env.meter.reset();
    co_await m_env.warmHolder.park(self, m_boundDeviceID, WarmCaptureHolder::defaultWarmWindowMs);
    qCInfo(lcCapture) << "AudioCapture: parked warm (external input) — discarding frames for the keep-warm window";
}

void AudioCapture::releaseNow() {
    m_isCapturing = false;
    m_isParked = false;
    ++m_streamGeneration;
    m_isEarly = false;
    m_earlyPrefix.clear();
    m_emitAccumulator.clear();
    stopInputs();
    teardownFrameConsumer();
    finishEmit();
    reportDrops();
    m_env.meter.reset();
}

QCoro::Task<void> AudioCapture::expireWarm() {
    auto self = shared_from_this();
    if (!m_isParked) co_return;
    m_isParked = false;
    m_isCapturing = false;
    stopInputs();
    teardownFrameConsumer();
    qCInfo(lcCapture) << "AudioCapture: warm window over — device released";
}

} // namespace vesk
