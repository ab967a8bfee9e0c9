#include "VeskKit/Audio/MicrophoneMeterTap.h"

#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Core/Async.h"

namespace vesk {

std::shared_ptr<MicrophoneMeterTap> MicrophoneMeterTap::create(platform::AudioDeviceCatalog& catalog) {
    return std::shared_ptr<MicrophoneMeterTap>(new MicrophoneMeterTap(catalog));
}

MicrophoneMeterTap::MicrophoneMeterTap(platform::AudioDeviceCatalog& catalog)
    : m_input(std::make_unique<DeviceAudioInputUnit>(catalog)),
      m_doorbell(std::make_unique<Doorbell>([this] { drain(); })) {}

MicrophoneMeterTap::~MicrophoneMeterTap() {
    m_input->stop();
    m_continuation.finish();
}

QCoro::Task<LevelStream> MicrophoneMeterTap::start(std::optional<platform::AudioDeviceId> deviceID) {
    auto self = shared_from_this();
    if (m_running || m_starting) throw MicrophoneMeterError(MicrophoneMeterError::Code::alreadyRunning);
    m_starting = true;
    m_stopRequested = false;
    auto* input = m_input.get();
    auto* levels = &m_levels;
    auto* doorbell = m_doorbell.get();
    std::exception_ptr failure;
    try {
        auto open = [input, levels, doorbell, device = deviceID.value_or(0)] {
            input->configure(device, false);
            input->start([levels, doorbell](const float* mono, int frames, double) {
                // A full hand-over drops the level: only the newest ones matter.
                levels->push(AudioLevelMath::rms(mono, frames));
                doorbell->ring();
            });
        };
        co_await runOnWorker(std::move(open));
    } catch (...) {
        failure = std::current_exception();
    }
    m_starting = false;
    if (failure) std::rethrow_exception(failure);
    m_running = true;
    m_smoothed = 0;
    auto [stream, continuation] = LevelStream::make(8);
    m_continuation = continuation;
    std::weak_ptr<MicrophoneMeterTap> weak = self;
    continuation.setOnTermination([weak] {
        postToMain([weak] {
            if (auto tap = weak.lock()) tap->stopNow();
        });
    });
    if (m_stopRequested) stopNow();
    co_return std::move(stream);
}

QCoro::Task<void> MicrophoneMeterTap::stop() {
    if (m_starting) {
        m_stopRequested = true;
        co_return;
    }
    stopNow();
    co_return;
}

void MicrophoneMeterTap::stopNow() {
    if (!m_running) return;
    m_running = false;
    m_input->stop();
    std::exchange(m_continuation, {}).finish();
    m_smoothed = 0;
    float discarded;
    while (m_levels.pop(discarded)) {
    }
}

void MicrophoneMeterTap::drain() {
    float rms;
    while (m_levels.pop(rms)) {
        if (m_running) ingest(rms);
    }
}

void MicrophoneMeterTap::ingest(float rms) {
    m_smoothed = AudioLevelMath::smoothed(m_smoothed, AudioLevelMath::normalizedLevel(rms));
    m_continuation.yield(m_smoothed);
}

} // namespace vesk
