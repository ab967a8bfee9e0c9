#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Sim/SimAudio.h"
#include "Platform/VoiceProcessing.h"

#include <memory>
#include <optional>

namespace vesk::platform {

// Voice processing on the simulated devices: an input captures the audio
// system's default input device at its native rate and channel count and
// hands it on as float samples, silenced while muted. The canceller itself
// is the identity (there is no far-end signal in the simulation). Failures,
// an unusable input format and configuration changes are injected; the
// counters let tests see what the engine was asked to do.
class SimVoiceProcessingSystem final : public VoiceProcessingSystem {
public:
    // Without a permission, access is always granted.
    explicit SimVoiceProcessingSystem(SimAudioSystem& audio, MicrophonePermission* permission = nullptr);
    ~SimVoiceProcessingSystem() override;

    std::unique_ptr<VoiceProcessingInput> makeInput() override;
    bool microphoneAuthorized() const override;

    // The next `count` enables of voice processing throw enableFailed.
    void failNextEnables(int count = 1);
    // The next `count` starts throw startFailed.
    void failNextStarts(int count = 1);
    // What inputs report instead of the default device's format (a rate of 0
    // makes the input unusable); `interleaved` false delivers one buffer per
    // channel. Absent: the device's own format, interleaved.
    void setInputFormatOverride(std::optional<VoiceProcessingFormat> format);
    // Every running input stops and reports a configuration change.
    void changeConfiguration();

    int inputsCreated() const;
    int startCount() const;
    // Starts made while the input was muted (the canceller's calibration runs).
    int mutedStartCount() const;
    int runningCount() const;
    // The ducking and gain-control settings last applied by any input.
    OtherAudioDucking lastDucking() const;
    std::optional<bool> lastAutomaticGainControl() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace vesk::platform
