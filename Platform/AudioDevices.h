#pragma once

#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vesk::platform {

// MARK: Permission

enum class MicrophonePermissionStatus { notDetermined, denied, restricted, authorized };

// Whether the program may use the microphone.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    // Cheap, any thread.
    virtual MicrophonePermissionStatus status() const = 0;
    // Asks the user when the status is not determined, otherwise answers at
    // once; true when access is granted. Never blocks the caller's thread.
    virtual QCoro::Task<bool> request() = 0;
};

// MARK: Devices and formats

// Stable for the life of the process, never 0.
using AudioDeviceId = std::uint32_t;

enum class AudioTransport { builtIn, usb, bluetooth, aggregate, virtual_, other };

enum class AudioSampleType { int16, float32 };

// Interleaved linear PCM.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    AudioSampleType sampleType = AudioSampleType::float32;

    // The rates any capture path takes: a resampler's filter and a file's
    // conversion grow with the rate ratio, so nothing outside is accepted.
    static constexpr double minSampleRate = 8000;
    static constexpr double maxSampleRate = 384000;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    static bool isSupportedRate(double rate) { return rate >= minSampleRate && rate <= maxSampleRate; }
    int bytesPerSample() const { return sampleType == AudioSampleType::int16 ? 2 : 4; }
    int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    bool operator==(const AudioFormat&) const = default;
};

struct AudioDeviceInfo {
    AudioDeviceId id = 0;
    // Persists across launches and reconnections; what settings store.
    QString uid;
    QString name;
    // Absent when the platform cannot tell.
    std::optional<AudioTransport> transport;
    // What the hardware delivers without conversion.
    AudioFormat nativeFormat;

    bool operator==(const AudioDeviceInfo&) const = default;
};

// MARK: Input streams

enum class AudioInputErrorCode {
    noDevice,           // the device is not present, or there is no default input
    permissionDenied,   // microphone access is not granted
    formatNotSupported, // the device cannot deliver the asked format
    notConfigured,      // start() before a successful open()
    alreadyRunning,     // start() on a running stream, or open() while running
    startFailed,        // the device refused to start
    deviceLost,         // while running: the device went away
    ioError,            // while running: reading from the device failed
};

QString toString(AudioInputErrorCode code);

class AudioInputError : public std::exception {
public:
    explicit AudioInputError(AudioInputErrorCode code, QString detail = {});
    AudioInputErrorCode code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    AudioInputErrorCode m_code;
    QString m_detail;
    QByteArray m_what;
};

// One delivery of captured audio. The memory belongs to the stream and is
// valid only during the callback.
struct AudioBuffer {
    const void* data = nullptr;
    std::int64_t frameCount = 0;
    AudioFormat format;
    // The Clock's uptime at the buffer's first frame.
    Duration hostTime{0};

    std::span<const std::int16_t> int16Samples() const;   // empty unless format is int16
    std::span<const float> float32Samples() const;        // empty unless format is float32
};

// One microphone capture: open a device, start, receive buffers, stop.
// Callbacks run on a thread of the backend's choosing (real-time-like or the
// Clock's), one at a time; they must not block. After stop() returns, no
// callback runs. A stream may be opened again after stop().
class AudioInputStream {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using ErrorHandler = std::function<void(const AudioInputError&)>;
    using ConfigurationChangeHandler = std::function<void()>;

    virtual ~AudioInputStream() = default;

    // Binds the stream to `device` (absent: the system default input) in
    // `desired` format (absent: the device's native format) and returns the
    // format buffers will have. Throws AudioInputError.
    virtual AudioFormat open(std::optional<AudioDeviceId> device, std::optional<AudioFormat> desired = {}) = 0;
    // Starts delivery. Throws AudioInputError; a failed start leaves the
    // stream open and stopped.
    virtual void start(BufferHandler onBuffer) = 0;
    virtual void stop() = 0;

    virtual bool isRunning() const = 0;
    // The device bound by the last successful open().
    virtual std::optional<AudioDeviceId> device() const = 0;
    virtual AudioFormat format() const = 0;

    // Set before start(). A runtime failure stops the stream, then reports here.
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    // The device's format or route changed under a running stream: the
    // stream has stopped; open it again to learn the new format.
    virtual void setConfigurationChangeHandler(ConfigurationChangeHandler handler) = 0;
};

// MARK: Catalog

// The input devices present now and the way to capture from one. Queries are
// callable from any thread; `changed` is emitted on the catalog's thread.
class AudioDeviceCatalog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioDeviceCatalog() override = default;

    // Devices that have input channels, in the system's order.
    virtual std::vector<AudioDeviceInfo> inputDevices() const = 0;
    virtual std::optional<AudioDeviceId> defaultInputDevice() const = 0;
    // A new, unopened stream. The catalog must outlive its streams.
    virtual std::unique_ptr<AudioInputStream> makeInputStream() = 0;

    std::optional<AudioDeviceInfo> device(AudioDeviceId id) const;
    // The default input, where the id 0 names no device.
    std::optional<AudioDeviceId> defaultInputDeviceID() const;
    // Exact, case-sensitive; the empty uid names no device.
    std::optional<AudioDeviceInfo> deviceWithUid(const QString& uid) const;

signals:
    // The device list or the default input changed (one change may emit twice).
    void changed();
};

// The process's device catalog, installed by the composition root (none
// until then). Settings and audio capture both read it.
void setSharedAudioDeviceCatalog(AudioDeviceCatalog* catalog);
AudioDeviceCatalog* sharedAudioDeviceCatalog();

} // namespace vesk::platform
