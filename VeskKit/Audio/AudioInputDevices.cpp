#include "VeskKit/Audio/AudioInputDevices.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<platform::AudioDeviceCatalog*> g_catalog{nullptr};
}

void AudioInputDevices::setCatalog(platform::AudioDeviceCatalog* catalog) {
    g_catalog.store(catalog);
}

platform::AudioDeviceCatalog* AudioInputDevices::catalog() {
    return g_catalog.load();
}

std::vector<platform::AudioDeviceInfo> AudioInputDevices::all() {
    auto* c = catalog();
    return c ? c->inputDevices() : std::vector<platform::AudioDeviceInfo>{};
}

std::optional<platform::AudioDeviceId> AudioInputDevices::deviceID(const QString& uid) {
    if (uid.isEmpty()) return std::nullopt;
    for (const auto& device : all()) {
        if (device.uid == uid) return device.id;
    }
    return std::nullopt;
}

std::optional<platform::AudioDeviceId> AudioInputDevices::defaultInputDeviceID() {
    auto* c = catalog();
    if (!c) return std::nullopt;
    const auto id = c->defaultInputDevice();
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<platform::AudioTransport> AudioInputDevices::transportType(platform::AudioDeviceId id) {
    auto* c = catalog();
    if (!c) return std::nullopt;
    const auto info = c->device(id);
    return info ? info->transport : std::nullopt;
}

} // namespace vesk
