#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace vesk::platform {

// MARK: WAV files

class WavFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded RIFF/WAVE file: 16-bit integer or 32-bit float PCM, 8 to 384 kHz,
// any channel count (plain or extensible format header).
struct WavAudio {
    AudioFormat format;
    QByteArray samples; // interleaved, little-endian, whole frames only

    std::int64_t frameCount() const;

    static WavAudio parse(const QByteArray& bytes); // throws WavFormatError
    static WavAudio readFile(const QString& path);  // throws WavFormatError
};

// MARK: Simulated devices

struct SimSilence {};
struct SimSine {
    double frequency = 440;
    double amplitude = 0.5; // of full scale, on every channel
};
using SimAudioSignal = std::variant<SimSilence, SimSine, WavAudio>;

// What a device plays after the last frame of a WAV signal.
enum class SimSignalEnd {
    silence, // zeros for as long as the stream runs
    loop,    // the file again from its first frame
    stop,    // a last, possibly short, buffer; then nothing until stop()
};

struct SimAudioDevice {
    QString uid;
    QString name;
    std::optional<AudioTransport> transport = AudioTransport::builtIn;
    // A WAV signal's own format replaces this.
    AudioFormat nativeFormat{48000, 1, AudioSampleType::float32};
    SimAudioSignal signal = SimSilence{};
    SimSignalEnd atEnd = SimSignalEnd::silence;
    // Frames per delivery; 0 means 10 ms worth.
    int bufferFrames = 0;
};

// A permission whose status tests set, and whose request the simulated user
// answers after a delay on the Clock.
class SimMicrophonePermission final : public MicrophonePermission {
public:
    explicit SimMicrophonePermission(Clock& clock,
                                     MicrophonePermissionStatus initial = MicrophonePermissionStatus::authorized);

    MicrophonePermissionStatus status() const override;
    QCoro::Task<bool> request() override;

    void setStatus(MicrophonePermissionStatus status);
    void setRequestAnswer(bool grant, Duration delay = Duration::zero());
    int requestCount() const;

private:
    Clock& m_clock;
    mutable std::mutex m_mutex;
    MicrophonePermissionStatus m_status;
    bool m_grant = true;
    Duration m_delay{0};
    int m_requests = 0;
};

// The test source of the audio pipeline: devices that play a WAV file or a
// generated signal at their native rate, paced by the Clock (real time with
// SystemClock, by advance() with ManualClock). Buffers are delivered on the
// thread that created the system, from the Clock's timers there; each start()
// plays its signal from the beginning. Failures, configuration changes and
// device-list changes are injected, and their reports are made synchronously
// on the injecting thread.
class SimAudioSystem final : public AudioDeviceCatalog {
    Q_OBJECT
public:
    // Without a permission, access is always granted.
    explicit SimAudioSystem(Clock& clock, MicrophonePermission* permission = nullptr, QObject* parent = nullptr);
    ~SimAudioSystem() override;

    std::vector<AudioDeviceInfo> inputDevices() const override;
    std::optional<AudioDeviceId> defaultInputDevice() const override;
    std::unique_ptr<AudioInputStream> makeInputStream() override;

    // The first device added becomes the default input.
    AudioDeviceId addDevice(SimAudioDevice device); // throws std::invalid_argument for an invalid format
    // Running streams on the device stop and report deviceLost; the default
    // moves to the first remaining device.
    void removeDevice(AudioDeviceId id);
    void setDefaultInputDevice(std::optional<AudioDeviceId> id);

    // The next `count` starts (on `device` only, when given) throw `code`.
    void failNextStarts(AudioInputErrorCode code, int count = 1, std::optional<AudioDeviceId> device = {});
    // The device's format or route changes: its running streams stop and
    // report a configuration change. A WAV device keeps its file's rate and
    // channel count (std::invalid_argument otherwise).
    void changeConfiguration(AudioDeviceId id, std::optional<AudioFormat> newNativeFormat = {});

    int runningStreamCount() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace vesk::platform
