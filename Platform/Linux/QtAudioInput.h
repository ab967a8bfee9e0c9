#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"

#include <QAudioDevice>
#include <QHash>

#include <chrono>
#include <mutex>

class QMediaDevices;
class QTimer;

namespace vesk::platform {

// A desktop Linux process needs no grant to open the microphone (the sound
// server decides), so access is always authorized.
class QtMicrophonePermission final : public MicrophonePermission {
public:
    MicrophonePermissionStatus status() const override { return MicrophonePermissionStatus::authorized; }
    QCoro::Task<bool> request() override { co_return true; }
};

// The sound server's input devices through QtMultimedia. Device ids are
// handed out per process, one per Qt device id. The native format is the
// device's preferred rate and channel count as 16-bit integers: that is what
// streams deliver unless asked otherwise. Transport is guessed from the sound
// server's device name (built-in, USB, Bluetooth), absent when it says nothing.
// The list is read again every half second as well: the backend does not
// always report a source that comes or goes.
// Create on the main thread; streams capture on a thread of their own.
class QtAudioDeviceCatalog final : public AudioDeviceCatalog {
    Q_OBJECT
public:
    explicit QtAudioDeviceCatalog(Clock& clock, QObject* parent = nullptr);
    ~QtAudioDeviceCatalog() override;

    std::vector<AudioDeviceInfo> inputDevices() const override;
    std::optional<AudioDeviceId> defaultInputDevice() const override;
    std::unique_ptr<AudioInputStream> makeInputStream() override;

    std::optional<QAudioDevice> qtDevice(AudioDeviceId id) const;
    static std::optional<AudioTransport> transportFromDeviceId(const QByteArray& qtId);

    static constexpr std::chrono::milliseconds pollInterval{500};

private:
    // True when the list or the default input changed.
    bool refresh();

    Clock& m_clock;
    QMediaDevices* m_mediaDevices;
    QTimer* m_poll;
    mutable std::mutex m_mutex;
    std::vector<std::pair<AudioDeviceInfo, QAudioDevice>> m_devices;
    std::optional<AudioDeviceId> m_default;
    QHash<QByteArray, AudioDeviceId> m_ids;
    AudioDeviceId m_nextId = 1;
};

} // namespace vesk::platform
