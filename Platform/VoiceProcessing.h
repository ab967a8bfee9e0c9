#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace vesk::platform {

// MARK: Errors

enum class VoiceProcessingErrorCode {
    unavailable,      // the platform has no voice-processing input
    enableFailed,     // voice processing could not be switched on
    noInput,          // there is no input device to process
    permissionDenied, // microphone access is not granted
    startFailed,      // the input refused to start
};

QString toString(VoiceProcessingErrorCode code);

class VoiceProcessingError : public std::exception {
public:
    explicit VoiceProcessingError(VoiceProcessingErrorCode code, QString detail = {});
    VoiceProcessingErrorCode code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    VoiceProcessingErrorCode m_code;
    QString m_detail;
    QByteArray m_what;
};

// MARK: Input

// What the processed input delivers: 32-bit float samples at the input
// device's rate, interleaved in one buffer or one buffer per channel.
struct VoiceProcessingFormat {
    double sampleRate = 0;
    int channelCount = 0;
    bool interleaved = true;

    bool operator==(const VoiceProcessingFormat&) const = default;
};

// One delivery, valid only during the sink call. Interleaved: one buffer of
// frameCount x channels samples; otherwise one buffer per channel.
struct VoiceProcessingBuffer {
    const float* const* buffers = nullptr;
    int bufferCount = 0;
    std::int64_t frameCount = 0;
    VoiceProcessingFormat format;
};

enum class DuckingLevel { default_, minimum, mid, maximum };

// How much the platform lowers other applications' audio while the input runs.
struct OtherAudioDucking {
    bool enableAdvancedDucking = false;
    DuckingLevel level = DuckingLevel::default_;

    bool operator==(const OtherAudioDucking&) const = default;
};

// An audio engine whose microphone input runs through the platform's voice
// processing (acoustic echo cancellation), bound to the system default input.
// The sink runs on a real-time thread: it must not block, lock or allocate.
class VoiceProcessingInput {
public:
    using Sink = std::function<void(const VoiceProcessingBuffer&)>;

    virtual ~VoiceProcessingInput() = default;

    // Throws VoiceProcessingError.
    virtual void setVoiceProcessingEnabled(bool enabled) = 0;
    virtual bool isVoiceProcessingEnabled() const = 0;
    // Muted, the sink receives silence (the canceller still runs).
    virtual void setInputMuted(bool muted) = 0;
    virtual void setOtherAudioDucking(OtherAudioDucking ducking) = 0;
    virtual void setAutomaticGainControlEnabled(bool enabled) = 0;
    // Rate 0 or no channel when the input cannot be read.
    virtual VoiceProcessingFormat inputFormat() const = 0;

    virtual void connectSink(Sink sink) = 0;
    virtual void disconnectSink() = 0;
    // Prepares and starts the engine; throws VoiceProcessingError.
    virtual void start() = 0;
    // After stop() returns, the sink is not called.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The route or the format changed: the engine has stopped. Called on a
    // thread of the implementation's choosing, once per change.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// Where voice-processing inputs come from.
class VoiceProcessingSystem {
public:
    virtual ~VoiceProcessingSystem() = default;
    virtual std::unique_ptr<VoiceProcessingInput> makeInput() = 0;
    virtual bool microphoneAuthorized() const = 0;
};

} // namespace vesk::platform
