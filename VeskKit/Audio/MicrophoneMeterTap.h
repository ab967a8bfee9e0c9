#pragma once

#include "Platform/AudioDevices.h"
#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Audio/DeviceAudioInputUnit.h"
#include "VeskKit/Audio/RealtimeQueue.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace vesk {

class MicrophoneMeterError : public std::exception {
public:
    enum class Code { alreadyRunning, noInput };
    explicit MicrophoneMeterError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    const char* what() const noexcept override {
        return m_code == Code::alreadyRunning ? "microphone meter: already running" : "microphone meter: no input";
    }

private:
    Code m_code;
};

// The settings pane's live level of a chosen microphone while no take runs:
// its own plain device input (never voice-processed), the RMS of every
// buffer turned into a smoothed level on the take meter's scale, streamed to
// one subscriber (newest 8 kept). It does not feed the take meter. The audio
// thread only computes the RMS and hands it over lock-free. Main thread.
class MicrophoneMeterTap : public std::enable_shared_from_this<MicrophoneMeterTap> {
public:
    static std::shared_ptr<MicrophoneMeterTap> create(platform::AudioDeviceCatalog& catalog);
    ~MicrophoneMeterTap();

    // No device: the system default input. Throws MicrophoneMeterError or
    // the input unit's error. The stream ends at stop(); ending it stops the tap.
    QCoro::Task<LevelStream> start(std::optional<platform::AudioDeviceId> deviceID = {});
    QCoro::Task<void> stop();

    bool isRunning() const { return m_running; }

private:
    explicit MicrophoneMeterTap(platform::AudioDeviceCatalog& catalog);
    void drain();
    void ingest(float rms);
    void stopNow();

    std::unique_ptr<DeviceAudioInputUnit> m_input;
    SpscRing<float> m_levels{256};
    std::unique_ptr<Doorbell> m_doorbell;
    LevelStream::Continuation m_continuation;
    float m_smoothed = 0;
    bool m_running = false;
    bool m_starting = false;
    bool m_stopRequested = false;
};

} // namespace vesk
