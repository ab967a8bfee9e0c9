#pragma once

#include "Platform/AudioDevices.h"
#include "VeskKit/Audio/AudioDownmix.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vesk {

// Process-wide lookups of the microphones present now, over the device
// catalog that the composition root installs. Without a catalog there are no
// devices. Callable from any thread.
class AudioInputDevices {
public:
    // The catalog must outlive its installation; pass nullptr to remove it.
    static void setCatalog(platform::AudioDeviceCatalog* catalog);
    static platform::AudioDeviceCatalog* catalog();

    // Input devices in the system's order.
    static std::vector<platform::AudioDeviceInfo> all();
    // The first input device whose UID equals `uid` exactly; nothing for an
    // empty UID or when none matches.
    static std::optional<platform::AudioDeviceId> deviceID(const QString& uid);
    static std::optional<platform::AudioDeviceId> defaultInputDeviceID();
    // Absent when the device is gone or its transport cannot be told.
    static std::optional<platform::AudioTransport> transportType(platform::AudioDeviceId id);
    // The device's persistent UID; absent when it is gone.
    static std::optional<QString> uid(platform::AudioDeviceId id);
    // False when the transport cannot be told.
    static bool isBuiltIn(platform::AudioDeviceId id);
    static bool isBuiltInOrUSB(platform::AudioDeviceId id);
    // False when there is no default input.
    static bool defaultInputIsBuiltIn();
};

// The user's microphone choice: a device UID, or the empty string for the
// system default input.
namespace MicSelection {
inline const QString systemDefaultUID;

// The listed device with that UID; nothing for the system default.
std::optional<platform::AudioDeviceInfo> resolved(const QString& persistedUID,
                                                  const std::vector<platform::AudioDeviceInfo>& devices);
// The chosen device is not among `devices` (the system default never is missing).
bool isMissing(const QString& persistedUID, const std::vector<platform::AudioDeviceInfo>& devices);
} // namespace MicSelection

namespace MicMeter {
// Width of the level bar: 0 for no level, at least 3 % for any level, 1 at
// full scale (or for a level that is not a number).
double barWidthFraction(float level);
} // namespace MicMeter

// Tells `onChange` when the device list or the default input changes (one
// change may call it twice). Reports on the catalog's thread (the main
// thread); start() and stop() are idempotent; destruction stops.
class InputDeviceObserver {
public:
    explicit InputDeviceObserver(std::function<void()> onChange,
                                 platform::AudioDeviceCatalog* catalog = AudioInputDevices::catalog());
    ~InputDeviceObserver();
    InputDeviceObserver(const InputDeviceObserver&) = delete;
    InputDeviceObserver& operator=(const InputDeviceObserver&) = delete;

    void start();
    void stop();
    bool isListening() const { return m_listening; }

private:
    std::function<void()> m_onChange;
    platform::AudioDeviceCatalog* m_catalog;
    QMetaObject::Connection m_connection;
    bool m_listening = false;
};

} // namespace vesk
