#include "Platform/Sim/SimVoiceProcessing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vesk::platform {

namespace {
constexpr std::int64_t kCapacityFrames = 16384;
struct InputCore;
} // namespace

struct SimVoiceProcessingSystem::Shared {
    Shared(SimAudioSystem& a, MicrophonePermission* p) : audio(a), permission(p) {}

    SimAudioSystem& audio;
    MicrophonePermission* permission;

    mutable std::mutex mutex;
    int enableFailures = 0;
    int startFailures = 0;
    std::optional<VoiceProcessingFormat> formatOverride;
    int inputsCreated = 0;
    int starts = 0;
    int mutedStarts = 0;
    OtherAudioDucking lastDucking;
    std::optional<bool> lastAgc;
    std::vector<std::weak_ptr<InputCore>> inputs;

    bool authorized() const {
        return !permission || permission->status() == MicrophonePermissionStatus::authorized;
    }
};

namespace {

struct InputCore {
    explicit InputCore(std::shared_ptr<SimVoiceProcessingSystem::Shared> s) : shared(std::move(s)) {}

    std::shared_ptr<SimVoiceProcessingSystem::Shared> shared;
    std::recursive_mutex mutex; // control calls; the delivery path never takes it
    std::unique_ptr<AudioInputStream> stream;
    bool voiceProcessing = false;
    std::atomic<bool> muted{false};
    std::atomic<bool> running{false};
    // Set while stopped only, so the delivery path reads them without a lock.
    VoiceProcessingInput::Sink sink;
    std::function<void()> onConfigurationChange;
    VoiceProcessingFormat delivery;
    std::vector<float> interleaved;
    std::vector<std::vector<float>> planar;
    std::vector<const float*> pointers;

    void deliver(const AudioBuffer& buffer) {
        if (!running.load(std::memory_order_acquire) || !sink) return;
        const auto frames = buffer.frameCount;
        const int channels = buffer.format.channelCount;
        if (frames <= 0 || frames > kCapacityFrames || channels != delivery.channelCount) return;
        const bool silent = muted.load(std::memory_order_relaxed);
        auto sample = [&](std::int64_t index) -> float {
            if (silent) return 0.0f;
            if (buffer.format.sampleType == AudioSampleType::int16)
                return static_cast<const std::int16_t*>(buffer.data)[index] / 32768.0f;
            return static_cast<const float*>(buffer.data)[index];
        };
        if (delivery.interleaved) {
            for (std::int64_t i = 0; i < frames * channels; ++i) interleaved[std::size_t(i)] = sample(i);
        } else {
            for (std::int64_t i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c) planar[std::size_t(c)][std::size_t(i)] = sample(i * channels + c);
            }
        }
        const VoiceProcessingBuffer out{pointers.data(), static_cast<int>(pointers.size()), frames, delivery};
        sink(out);
    }

    void reportChange() {
        running.store(false, std::memory_order_release);
        if (onConfigurationChange) onConfigurationChange();
    }
};

class SimVoiceProcessingInput final : public VoiceProcessingInput {
public:
    explicit SimVoiceProcessingInput(std::shared_ptr<SimVoiceProcessingSystem::Shared> shared)
        : m_core(std::make_shared<InputCore>(shared)) {
        std::lock_guard lock(shared->mutex);
        ++shared->inputsCreated;
        std::erase_if(shared->inputs, [](const auto& w) { return w.expired(); });
        shared->inputs.push_back(m_core);
    }

    ~SimVoiceProcessingInput() override { stop(); }

    void setVoiceProcessingEnabled(bool enabled) override {
        auto& shared = *m_core->shared;
        {
            std::lock_guard lock(shared.mutex);
            if (enabled && shared.enableFailures > 0) {
                --shared.enableFailures;
                throw VoiceProcessingError(VoiceProcessingErrorCode::enableFailed, QStringLiteral("injected"));
            }
        }
        std::lock_guard lock(m_core->mutex);
        m_core->voiceProcessing = enabled;
    }

    bool isVoiceProcessingEnabled() const override {
        std::lock_guard lock(m_core->mutex);
        return m_core->voiceProcessing;
    }

    void setInputMuted(bool muted) override { m_core->muted.store(muted); }

    void setOtherAudioDucking(OtherAudioDucking ducking) override {
        std::lock_guard lock(m_core->shared->mutex);
        m_core->shared->lastDucking = ducking;
    }

    void setAutomaticGainControlEnabled(bool enabled) override {
        std::lock_guard lock(m_core->shared->mutex);
        m_core->shared->lastAgc = enabled;
    }

    VoiceProcessingFormat inputFormat() const override {
        auto& shared = *m_core->shared;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.formatOverride) return *shared.formatOverride;
        }
        const auto id = shared.audio.defaultInputDevice();
        const auto info = id ? shared.audio.device(*id) : std::nullopt;
        if (!info) return {};
        return {info->nativeFormat.sampleRate, info->nativeFormat.channelCount, true};
    }

    void connectSink(Sink sink) override {
        std::lock_guard lock(m_core->mutex);
        if (m_core->running) return;
        m_core->sink = std::move(sink);
    }

    void disconnectSink() override {
        std::lock_guard lock(m_core->mutex);
        if (m_core->stream) m_core->stream->stop();
        m_core->running = false;
        m_core->sink = nullptr;
    }

    void start() override {
        auto& core = *m_core;
        std::lock_guard lock(core.mutex);
        if (core.running) return;
        auto& shared = *core.shared;
        bool interleaved = true;
        {
            std::lock_guard sharedLock(shared.mutex);
            if (!shared.authorized()) throw VoiceProcessingError(VoiceProcessingErrorCode::permissionDenied);
            if (shared.startFailures > 0) {
                --shared.startFailures;
                throw VoiceProcessingError(VoiceProcessingErrorCode::startFailed, QStringLiteral("injected"));
            }
            if (shared.formatOverride) interleaved = shared.formatOverride->interleaved;
        }
        if (!core.stream) core.stream = shared.audio.makeInputStream();
        AudioFormat format;
        try {
            format = core.stream->open(std::nullopt);
        } catch (const AudioInputError& error) {
            throw VoiceProcessingError(error.code() == AudioInputErrorCode::noDevice
                                           ? VoiceProcessingErrorCode::noInput
                                           : VoiceProcessingErrorCode::startFailed,
                                       error.detail());
        }
        const int channels = format.channelCount;
        core.delivery = {format.sampleRate, channels, interleaved};
        core.pointers.clear();
        if (interleaved) {
            core.interleaved.assign(std::size_t(kCapacityFrames * channels), 0.0f);
            core.pointers.push_back(core.interleaved.data());
        } else {
            core.planar.assign(std::size_t(channels), std::vector<float>(std::size_t(kCapacityFrames), 0.0f));
            for (auto& channel : core.planar) core.pointers.push_back(channel.data());
        }
        std::weak_ptr<InputCore> weak = m_core;
        core.stream->setErrorHandler([weak](const AudioInputError&) {
            if (auto self = weak.lock()) self->reportChange();
        });
        core.stream->setConfigurationChangeHandler([weak] {
            if (auto self = weak.lock()) self->reportChange();
        });
        core.running = true;
        try {
            InputCore* raw = m_core.get();
            core.stream->start([raw](const AudioBuffer& buffer) { raw->deliver(buffer); });
        } catch (const AudioInputError& error) {
            core.running = false;
            throw VoiceProcessingError(error.code() == AudioInputErrorCode::permissionDenied
                                           ? VoiceProcessingErrorCode::permissionDenied
                                           : VoiceProcessingErrorCode::startFailed,
                                       error.detail());
        }
        std::lock_guard sharedLock(shared.mutex);
        ++shared.starts;
        if (core.muted) ++shared.mutedStarts;
    }

    void stop() override {
        std::lock_guard lock(m_core->mutex);
        if (m_core->stream) m_core->stream->stop();
        m_core->running = false;
    }

    bool isRunning() const override { return m_core->running.load(); }

    void setConfigurationChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(m_core->mutex);
        m_core->onConfigurationChange = std::move(handler);
    }

private:
    std::shared_ptr<InputCore> m_core;
};

} // namespace

SimVoiceProcessingSystem::SimVoiceProcessingSystem(SimAudioSystem& audio, MicrophonePermission* permission)
    : m_shared(std::make_shared<Shared>(audio, permission)) {}

SimVoiceProcessingSystem::~SimVoiceProcessingSystem() = default;

std::unique_ptr<VoiceProcessingInput> SimVoiceProcessingSystem::makeInput() {
    return std::make_unique<SimVoiceProcessingInput>(m_shared);
}

bool SimVoiceProcessingSystem::microphoneAuthorized() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->authorized();
}

void SimVoiceProcessingSystem::failNextEnables(int count) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->enableFailures += std::max(0, count);
}

void SimVoiceProcessingSystem::failNextStarts(int count) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->startFailures += std::max(0, count);
}

void SimVoiceProcessingSystem::setInputFormatOverride(std::optional<VoiceProcessingFormat> format) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->formatOverride = format;
}

void SimVoiceProcessingSystem::changeConfiguration() {
    std::vector<std::shared_ptr<InputCore>> cores;
    {
        std::lock_guard lock(m_shared->mutex);
        for (auto& weak : m_shared->inputs) {
            if (auto core = weak.lock()) cores.push_back(std::move(core));
        }
    }
    for (auto& core : cores) {
        {
            std::lock_guard lock(core->mutex);
            if (!core->running) continue;
            if (core->stream) core->stream->stop();
        }
        core->reportChange();
    }
}

int SimVoiceProcessingSystem::inputsCreated() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->inputsCreated;
}

int SimVoiceProcessingSystem::startCount() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->starts;
}

int SimVoiceProcessingSystem::mutedStartCount() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->mutedStarts;
}

int SimVoiceProcessingSystem::runningCount() const {
    std::vector<std::shared_ptr<InputCore>> cores;
    {
        std::lock_guard lock(m_shared->mutex);
        for (auto& weak : m_shared->inputs) {
            if (auto core = weak.lock()) cores.push_back(std::move(core));
        }
    }
    return static_cast<int>(std::count_if(cores.begin(), cores.end(), [](const auto& c) { return c->running.load(); }));
}

OtherAudioDucking SimVoiceProcessingSystem::lastDucking() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->lastDucking;
}

std::optional<bool> SimVoiceProcessingSystem::lastAutomaticGainControl() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->lastAgc;
}

} // namespace vesk::platform
