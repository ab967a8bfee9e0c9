#pragma once

#include "Platform/AudioDevices.h"

#include <QString>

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
};

} // namespace vesk
