#include "VeskKit/Audio/LiveAudioSource.h"

#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcLiveSource, "LiveAudioSource")

std::shared_ptr<LiveAudioSource> LiveAudioSource::create(Environment environment,
                                                         std::optional<platform::AudioDeviceId> deviceID,
                                                         bool echoCancellation) {
    return std::shared_ptr<LiveAudioSource>(new LiveAudioSource(environment, deviceID, echoCancellation));
}

LiveAudioSource::LiveAudioSource(Environment environment, std::optional<platform::AudioDeviceId> deviceID,
                                 bool echoCancellation)
    : m_env(environment), m_deviceID(deviceID), m_echoCancellation(echoCancellation) {}

void LiveAudioSource::setMetadata(const QString& key, const QString& value) {
    std::lock_guard lock(m_telemetryLock);
    m_startupMetadata.insert(key, value);
}

QMap<QString, QString> LiveAudioSource::startupTelemetry() const {
    std::lock_guard lock(m_telemetryLock);
    return m_startupMetadata;
}

std::optional<CaptureStartupFacts::Snapshot> LiveAudioSource::captureStartupFacts() const {
    const std::shared_ptr<AudioCapture> capture = this->capture();
    if (!capture) return std::nullopt;
    return capture->startupFacts().snapshot();
}

std::shared_ptr<AudioCapture> LiveAudioSource::capture() const {
    std::lock_guard lock(m_telemetryLock);
    return m_capture;
}

QCoro::Task<std::shared_ptr<AudioCapture>> LiveAudioSource::claimPending(const QString& metadataKey) {
    const std::weak_ptr<LiveAudioSource> weak = weak_from_this();
    // Named: g++ 12 destroys a lambda temporary inside co_await twice.
    std::function<void(const QString&)> onDecision = [weak, metadataKey](const QString& decision) {
        if (const auto self = weak.lock()) self->setMetadata(metadataKey, decision);
    };
    auto claim = m_env.pendingCapture.claim(m_deviceID, std::move(onDecision));
    const std::shared_ptr<EarlyStartCapture> claimed = co_await std::move(claim);
    auto capture = std::dynamic_pointer_cast<AudioCapture>(claimed);
    // Another kind of capture is of no use here, and nobody else would
    // release its microphone.
    if (claimed && !capture) co_await claimed->discardEarly();
    co_return capture;
}

QCoro::Task<FrameStream> LiveAudioSource::start() {
    const auto self = shared_from_this();
    QString path = QStringLiteral("early_slot");
    std::shared_ptr<AudioCapture> adopted = co_await claimPending(QStringLiteral("startup_capture_claim_first"));
    if (!adopted) {
        try {
            co_await m_env.capture.clock.sleep(secondClaimDelay);
        } catch (const CancellationError&) {
        }
        adopted = co_await claimPending(QStringLiteral("startup_capture_claim_second"));
    }
    if (!adopted && !m_echoCancellation) {
        const std::optional<platform::AudioDeviceId> device =
            m_deviceID ? m_deviceID : m_env.capture.catalog.defaultInputDevice();
        const std::shared_ptr<WarmParkable> warm = co_await m_env.capture.warmHolder.claim(device);
        adopted = std::dynamic_pointer_cast<AudioCapture>(warm);
        if (warm && !adopted) co_await warm->expireWarm();
        path = QStringLiteral("warm_slot");
    }
    if (!adopted) path = QStringLiteral("cold");
    setMetadata(QStringLiteral("startup_capture_path"), path);

    std::shared_ptr<AudioCapture> capture =
        adopted ? adopted : AudioCapture::create(m_env.capture, m_deviceID, m_echoCancellation);
    {
        std::lock_guard lock(m_telemetryLock);
        m_capture = capture;
    }
    qCInfo(lcLiveSource).noquote() << "audio source start:"
                                   << (adopted ? "adopted press-time or warm capture" : "cold start");

    const std::weak_ptr<LiveAudioSource> weak = self;
    AudioCapture::StartupObserver observer = [weak](const QString& key, const QString& value) {
        if (const auto source = weak.lock()) source->setMetadata(key, value);
    };
    auto starting = capture->start(std::move(observer));
    co_return co_await std::move(starting);
}

QCoro::Task<void> LiveAudioSource::stop() {
    const auto self = shared_from_this();
    const std::shared_ptr<AudioCapture> capture = this->capture();
    if (capture) co_await capture->stop();
}

} // namespace vesk
