#include "VeskKit/Audio/VoiceProcessingAudioSource.h"

#include "VeskKit/Core/Log.h"

#include <chrono>

namespace vesk {

VESK_LOGGING_CATEGORY(lcVPSource, "VoiceProcessingCapture")

namespace {

double uptimeMs(const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime()).count();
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

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<VoiceProcessingAudioSource> VoiceProcessingAudioSource::create(
    Environment environment, std::shared_ptr<SharedVoiceProcessingEngine> engine) {
    std::weak_ptr<SharedVoiceProcessingEngine> weak = engine;
    EngineAttach attach = [engine](SharedVoiceProcessingEngine::Consumer consumer, std::function<void()> onInvalidation) {
        if (!engine) throw platform::VoiceProcessingError(platform::VoiceProcessingErrorCode::unavailable);
        return engine->attach(std::move(consumer), std::move(onInvalidation));
    };
    EngineDetach detach = [weak](int token) {
        if (auto engine = weak.lock()) engine->detach(token);
    };
    return create(environment, std::move(attach), std::move(detach));
}

std::shared_ptr<VoiceProcessingAudioSource> VoiceProcessingAudioSource::create(Environment environment,
                                                                               EngineAttach attach,
                                                                               EngineDetach detach) {
    return std::shared_ptr<VoiceProcessingAudioSource>(
        new VoiceProcessingAudioSource(environment, std::move(attach), std::move(detach)));
}

VoiceProcessingAudioSource::VoiceProcessingAudioSource(Environment environment, EngineAttach attach,
                                                       EngineDetach detach)
    : m_env(environment), m_engineAttach(std::move(attach)), m_engineDetach(std::move(detach)) {
    m_startupMetadata.insert(QStringLiteral("startup_capture_backend"), QStringLiteral("voice_processing"));
}

VoiceProcessingAudioSource::~VoiceProcessingAudioSource() {
    // The meter feed's task would otherwise wait forever on its levels, and
    // the engine would keep the microphone open for a consumer that is gone.
    if (m_stopRequested) return;
    m_continuation.finish();
    stopMeterFeed();
    if (m_attachToken) m_engineDetach(*m_attachToken);
}

void VoiceProcessingAudioSource::releaseConfiguration(const std::shared_ptr<SharedVoiceProcessingEngine>& engine) {
    if (engine) engine->releaseConfiguration();
}

// MARK: Reads

QMap<QString, QString> VoiceProcessingAudioSource::startupTelemetry() const {
    std::lock_guard lock(m_stateLock);
    return m_startupMetadata;
}

std::optional<CaptureStartupFacts::Snapshot> VoiceProcessingAudioSource::captureStartupFacts() const {
    std::shared_ptr<CaptureStartupFacts> facts;
    {
        std::lock_guard lock(m_stateLock);
        facts = m_adoptedCapture ? m_adoptedCapture->m_startupFacts : m_startupFacts;
    }
    return facts->snapshot();
}

bool VoiceProcessingAudioSource::isEarly() const {
    std::lock_guard lock(m_stateLock);
    return m_isEarly;
}

int VoiceProcessingAudioSource::earlyPrefixCount() const {
    std::lock_guard lock(m_stateLock);
    return static_cast<int>(m_earlyPrefix.size());
}

bool VoiceProcessingAudioSource::isAttached() const {
    std::lock_guard lock(m_stateLock);
    return m_attachToken.has_value();
}

bool VoiceProcessingAudioSource::isStopped() const {
    std::lock_guard lock(m_stateLock);
    return m_stopRequested;
}

bool VoiceProcessingAudioSource::earlyStartFailed() const {
    std::lock_guard lock(m_stateLock);
    return m_earlyStartFailed;
}

void VoiceProcessingAudioSource::setMetadata(const QString& key, const QString& value) {
    std::lock_guard lock(m_stateLock);
    m_startupMetadata.insert(key, value);
}

// MARK: Start

QCoro::Task<FrameStream> VoiceProcessingAudioSource::start() {
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_stateLock);
        if (m_stopRequested) throw CancellationError();
    }
    auto usable = [](const std::shared_ptr<EarlyStartCapture>& claimed) {
        auto source = std::dynamic_pointer_cast<VoiceProcessingAudioSource>(claimed);
        return source && !source->earlyStartFailed() ? source : nullptr;
    };
    std::shared_ptr<VoiceProcessingAudioSource> adopted;
    for (int attempt = 0; attempt < 2 && !adopted; ++attempt) {
        if (attempt == 1) {
            try {
                co_await m_env.clock.sleep(secondClaimDelay);
            } catch (const CancellationError&) {
            }
        }
        const auto key = attempt == 0 ? QStringLiteral("startup_capture_claim_first")
                                      : QStringLiteral("startup_capture_claim_second");
        // Named: g++ 12 destroys a lambda temporary inside co_await twice.
        std::function<void(const QString&)> onDecision = [self, key](const QString& decision) {
            self->setMetadata(key, decision);
        };
        auto claim = m_env.pendingCapture.claim(std::nullopt, std::move(onDecision));
        auto claimed = co_await std::move(claim);
        adopted = usable(claimed);
        // Not ours to use (another kind, or an early start that failed): it
        // must not keep a microphone open.
        if (claimed && !adopted) co_await claimed->discardEarly();
    }
    setMetadata(QStringLiteral("startup_capture_path"), adopted ? QStringLiteral("early_slot") : QStringLiteral("cold"));

    if (adopted) {
        std::unique_lock lock(m_stateLock);
        if (m_stopRequested) {
            lock.unlock();
            co_await stop();
            throw CancellationError();
        }
        m_adoptedCapture = adopted;
        // Lock order: the adopting source, then the adopted one.
        auto stream = adopted->adoptEarlyStream();
        lock.unlock();
        qCInfo(lcVPSource) << "VoiceProcessingAudioSource: adopted press-time capture";
        co_return stream;
    }

    qCInfo(lcVPSource) << "VoiceProcessingAudioSource: cold start";
    FrameStream stream;
    {
        std::lock_guard lock(m_stateLock);
        stream = makeStreamLocked({});
    }
    std::exception_ptr failure;
    try {
        co_await attachToEngine();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        FrameContinuation continuation;
        {
            std::lock_guard lock(m_stateLock);
            continuation = std::exchange(m_continuation, {});
        }
        continuation.finish();
        std::rethrow_exception(failure);
    }
    co_return stream;
}

QCoro::Task<void> VoiceProcessingAudioSource::attachToEngine() {
    auto self = shared_from_this();
    m_env.processState.noteCaptureStart(*m_startupFacts);
    startMeterFeed();
    const auto began = m_env.clock.uptime();
    std::weak_ptr<VoiceProcessingAudioSource> weak = self;
    SharedVoiceProcessingEngine::Consumer consumer = [weak, facts = m_startupFacts,
                                                      &clock = m_env.clock](const QByteArray& chunk, float rms) {
        facts->update([&](CaptureStartupFacts::Snapshot& s) {
            if (!s.firstDeviceBufferAtMs) s.firstDeviceBufferAtMs = uptimeMs(clock);
        });
        if (auto source = weak.lock()) source->consume(chunk, rms);
    };
    std::function<void()> onInvalidation = [weak] {
        if (auto source = weak.lock()) source->handleEngineInvalidation();
    };
    std::optional<int> token;
    std::exception_ptr failure;
    try {
        auto job = [attach = m_engineAttach, consumer, onInvalidation] { return attach(consumer, onInvalidation); };
        token = co_await runOnWorker(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        stopMeterFeed();
        std::rethrow_exception(failure);
    }
    const double elapsed = std::max(0.0, std::chrono::duration<double, std::milli>(m_env.clock.uptime() - began).count());
    m_startupFacts->update([elapsed](CaptureStartupFacts::Snapshot& s) {
        s.adoptedPreparedGraph = false;
        s.startRunningMs = elapsed;
    });
    {
        std::lock_guard lock(m_stateLock);
        if (!m_stopRequested) {
            m_attachToken = token;
            co_return;
        }
    }
    // A stop came while attaching: undo it.
    m_engineDetach(*token);
    stopMeterFeed();
    throw CancellationError();
}

FrameStream VoiceProcessingAudioSource::adoptEarlyStream() {
    std::lock_guard lock(m_stateLock);
    if (m_stopRequested) {
        m_earlyPrefix.clear();
        return FrameStream::finished();
    }
    m_isEarly = false;
    m_adopted = true;
    const std::vector<QByteArray> prefix(m_earlyPrefix.begin(), m_earlyPrefix.end());
    m_earlyPrefix.clear();
    qCInfo(lcVPSource).nospace() << "VoiceProcessingAudioSource: flushed " << prefix.size() << " prefix chunks";
    // Under the lock: a chunk emitted now goes to the prefix or after it, never lost.
    return makeStreamLocked(prefix);
}

FrameStream VoiceProcessingAudioSource::makeStreamLocked(const std::vector<QByteArray>& prefix) {
    auto [stream, continuation] = FrameStream::make(PcmFormat::streamBufferFrames);
    m_continuation = continuation;
    std::weak_ptr<VoiceProcessingAudioSource> weak = weak_from_this();
    continuation.setOnTermination([weak] {
        postToMain([weak] {
            if (auto source = weak.lock()) [[maybe_unused]] auto task = source->stop();
        });
    });
    for (const auto& frame : prefix) continuation.yield(frame);
    return std::move(stream);
}

// MARK: Audio

void VoiceProcessingAudioSource::consume(const QByteArray& chunk, float rms) {
    LevelStream::Continuation meter;
    {
        std::lock_guard lock(m_stateLock);
        meter = m_meterContinuation;
    }
    if (meter) meter.yield(rms);
    emitChunk(chunk);
}

void VoiceProcessingAudioSource::emitChunk(const QByteArray& chunk) {
    if (chunk.isEmpty()) return;
    std::vector<QByteArray> frames;
    FrameContinuation continuation;
    std::function<void()> onFirstPCM;
    {
        std::lock_guard lock(m_stateLock);
        if (m_stopRequested) return;
        onFirstPCM = std::exchange(m_onFirstPCM, nullptr);
        m_accumulator.append(chunk, [&](QByteArray frame) { frames.push_back(std::move(frame)); });
        if (m_isEarly) {
            for (auto& frame : frames) {
                if (m_earlyPrefix.size() >= std::size_t(PcmFormat::earlyPrefixFrames)) m_earlyPrefix.pop_front();
                m_earlyPrefix.push_back(std::move(frame));
            }
            frames.clear();
        } else {
            continuation = m_continuation;
        }
    }
    if (onFirstPCM) onFirstPCM();
    for (auto& frame : frames) {
        if (continuation.yield(std::move(frame)) == FrameStream::YieldResult::enqueuedDroppingOldest)
            m_env.meter.noteDroppedFrames(1);
    }
}

void VoiceProcessingAudioSource::startMeterFeed() {
    stopMeterFeed();
    auto [stream, continuation] = LevelStream::make(8);
    auto levels = std::make_shared<LevelStream>(std::move(stream));
    auto* meter = &m_env.meter;
    auto task = spawn([levels, meter](CancellationToken token) -> QCoro::Task<void> {
        while (auto rms = co_await levels->next()) {
            if (token.isCancelled()) break;
            meter->ingest(*rms);
        }
    });
    std::lock_guard lock(m_stateLock);
    m_meterContinuation = continuation;
    m_meterTask = task;
}

void VoiceProcessingAudioSource::stopMeterFeed() {
    LevelStream::Continuation continuation;
    TaskHandle task;
    {
        std::lock_guard lock(m_stateLock);
        continuation = std::exchange(m_meterContinuation, {});
        task = std::exchange(m_meterTask, {});
    }
    continuation.finish();
    task.cancel();
}

void VoiceProcessingAudioSource::handleEngineInvalidation() {
    FrameContinuation continuation;
    {
        std::lock_guard lock(m_stateLock);
        m_stopRequested = true;
        m_attachToken.reset();
        m_isEarly = false;
        m_earlyPrefix.clear();
        continuation = std::exchange(m_continuation, {});
    }
    continuation.finish();
    stopMeterFeed();
    qCCritical(lcVPSource) << "VoiceProcessingAudioSource: engine invalidated; capture stream finished";
    auto* meter = &m_env.meter;
    postToMain([meter] { meter->reset(); });
}

// MARK: Stop and early start

QCoro::Task<void> VoiceProcessingAudioSource::stop() {
    auto self = shared_from_this();
    std::shared_ptr<VoiceProcessingAudioSource> adopted;
    std::optional<int> token;
    FrameContinuation continuation;
    {
        std::lock_guard lock(m_stateLock);
        // A second stop must not reset the meter again: that would replace
        // the take's statistics before the driver read them.
        if (m_stopRequested) co_return;
        m_stopRequested = true;
        m_onFirstPCM = nullptr;
        adopted = std::exchange(m_adoptedCapture, nullptr);
        token = std::exchange(m_attachToken, std::nullopt);
        continuation = std::exchange(m_continuation, {});
        m_isEarly = false;
        m_earlyPrefix.clear();
        m_accumulator.clear();
    }
    if (adopted) {
        // The take's stream is the adopted source's; it finishes it.
        co_await adopted->stop();
        co_return;
    }
    continuation.finish();
    stopMeterFeed();
    if (token) m_engineDetach(*token);
    m_env.meter.reset();
}

QCoro::Task<void> VoiceProcessingAudioSource::startEarly(std::function<void()> onFirstPCM) {
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_stateLock);
        if (m_attachToken || m_stopRequested) co_return;
        m_onFirstPCM = std::move(onFirstPCM);
        // Adopted before its start began: the audio goes straight to the take.
        if (!m_adopted) {
            m_isEarly = true;
            m_earlyPrefix.clear();
        }
    }
    std::exception_ptr failure;
    try {
        co_await attachToEngine();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        qCInfo(lcVPSource) << "VoiceProcessingAudioSource: early capture running";
        co_return;
    }
    {
        std::lock_guard lock(m_stateLock);
        m_isEarly = false;
        m_earlyPrefix.clear();
        if (!isCancellation(failure)) m_earlyStartFailed = true;
    }
    if (!isCancellation(failure)) {
        qCCritical(lcVPSource).noquote()
            << QStringLiteral("VoiceProcessingAudioSource: early start failed (%1) — take will cold-start")
                   .arg(describe(failure));
    }
}

QCoro::Task<void> VoiceProcessingAudioSource::discardEarly() {
    auto self = shared_from_this();
    bool early;
    std::size_t buffered;
    {
        std::lock_guard lock(m_stateLock);
        early = m_isEarly;
        buffered = m_earlyPrefix.size();
    }
    if (!early) co_return;
    qCInfo(lcVPSource).nospace() << "VoiceProcessingAudioSource: early capture discarded (" << buffered
                                 << " buffered chunks dropped)";
    co_await stop();
}

} // namespace vesk
