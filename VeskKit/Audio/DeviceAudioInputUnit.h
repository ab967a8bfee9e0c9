#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/VoiceProcessing.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// One input device read at its own rate as 32-bit floats, every buffer's
// channels folded into one mono channel (summed and clamped, see
// AudioDownmix) and handed on with the frame count and the device rate; no
// rate or 16-bit conversion. Either the plain device input (HAL) or, with
// echo cancellation asked for, the platform's voice-processing input, which
// falls back to the plain input by itself when it cannot be configured.
// configure(), start() and stop() are called by one owner, one at a time;
// the handler runs on the device's thread and must not block, lock or
// allocate. Buffers are sized once at configuration for 16384 frames; longer
// device buffers are skipped and counted.
class DeviceAudioInputUnit {
public:
    using Handler = std::function<void(const float* mono, int frames, double sampleRate)>;

    static constexpr int capacityFrames = 16384;
    static constexpr double minSampleRate = platform::AudioFormat::minSampleRate;
    static constexpr double maxSampleRate = platform::AudioFormat::maxSampleRate;
    static constexpr int maxChannels = 64;

    class InputError : public std::exception {
    public:
        enum class Kind {
            instantiate, // the input could not be created
            configure,   // the device or its format could not be set up (status -1: format out of range)
            start,       // the input refused to start
            noComponent, // no input of the requested kind exists
            noDevice,    // no default input, or start() before configure()
        };
        InputError(Kind kind, int status = 0, QString detail = {});
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const QString& detail() const { return m_detail; }
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        Kind m_kind;
        int m_status;
        QString m_detail;
        QByteArray m_what;
    };

    explicit DeviceAudioInputUnit(platform::AudioDeviceCatalog& catalog,
                                  platform::VoiceProcessingSystem* voiceProcessing = nullptr);
    ~DeviceAudioInputUnit();
    DeviceAudioInputUnit(const DeviceAudioInputUnit&) = delete;
    DeviceAudioInputUnit& operator=(const DeviceAudioInputUnit&) = delete;

    // Device 0: the system default input. Throws InputError of the last
    // configuration tried.
    void configure(platform::AudioDeviceId deviceID, bool echoCancellation);
    void start(Handler onAudio);
    // Safe in any state, any number of times; no handler call after it returns.
    void stop();

    // The last configured device's format; kept after stop().
    double hardwareSampleRate() const { return m_sampleRate; }
    int hardwareChannelCount() const { return m_channels; }
    bool isVoiceProcessing() const { return m_voiceProcessing; }
    bool isRunning() const { return m_running; }
    std::optional<platform::AudioDeviceId> device() const { return m_device; }
    // Device buffers skipped because they were too long or not in the configured layout.
    std::int64_t skippedBufferCount() const { return m_skipped.load(std::memory_order_relaxed); }
    // Called on the device's thread when a running input ends by itself.
    void setInterruptionHandler(std::function<void()> handler) { m_onInterruption = std::move(handler); }

private:
    void configureUnit(platform::AudioDeviceId deviceID, bool useVoiceProcessing);
    void allocate(int channels, double sampleRate);
    void render(const float* interleaved, std::int64_t frames, int channels);
    void renderBuffer(const platform::AudioBuffer& buffer);
    void renderVoiceProcessed(const platform::VoiceProcessingBuffer& buffer);
    void release();

    platform::AudioDeviceCatalog& m_catalog;
    platform::VoiceProcessingSystem* m_voiceProcessingSystem;
    std::unique_ptr<platform::AudioInputStream> m_stream;
    std::unique_ptr<platform::VoiceProcessingInput> m_vpInput;
    std::optional<platform::AudioDeviceId> m_device;
    Handler m_handler;
    std::function<void()> m_onInterruption;
    int m_channels = 1;
    double m_sampleRate = 0;
    bool m_running = false;
    bool m_voiceProcessing = false;
    std::vector<float> m_renderBuffer;
    std::vector<float> m_monoBuffer;
    int m_capacity = 0;
    std::atomic<std::int64_t> m_skipped{0};
};

} // namespace vesk
