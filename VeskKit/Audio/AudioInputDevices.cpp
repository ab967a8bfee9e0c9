#include "VeskKit/Audio/AudioInputDevices.h"

#include <QObject>

#include <cmath>

namespace vesk {

void AudioInputDevices::setCatalog(platform::AudioDeviceCatalog* catalog) {
    platform::setSharedAudioDeviceCatalog(catalog);
}

platform::AudioDeviceCatalog* AudioInputDevices::catalog() {
    return platform::sharedAudioDeviceCatalog();
}

std::vector<platform::AudioDeviceInfo> AudioInputDevices::all() {
    auto* c = catalog();
    return c ? c->inputDevices() : std::vector<platform::AudioDeviceInfo>{};
}

std::optional<platform::AudioDeviceId> AudioInputDevices::deviceID(const QString& uid) {
    auto* c = catalog();
    if (!c) return std::nullopt;
    const auto device = c->deviceWithUid(uid);
    return device ? std::optional(device->id) : std::nullopt;
}

std::optional<platform::AudioDeviceId> AudioInputDevices::defaultInputDeviceID() {
    auto* c = catalog();
    return c ? c->defaultInputDeviceID() : std::nullopt;
}

std::optional<platform::AudioTransport> AudioInputDevices::transportType(platform::AudioDeviceId id) {
    auto* c = catalog();
    if (!c) return std::nullopt;
    const auto info = c->device(id);
    return info ? info->transport : std::nullopt;
}

std::optional<QString> AudioInputDevices::uid(platform::AudioDeviceId id) {
    auto* c = catalog();
    if (!c) return std::nullopt;
    const auto info = c->device(id);
    return info ? std::optional<QString>(info->uid) : std::nullopt;
}

bool AudioInputDevices::isBuiltIn(platform::AudioDeviceId id) {
    return transportType(id) == platform::AudioTransport::builtIn;
}

bool AudioInputDevices::isBuiltInOrUSB(platform::AudioDeviceId id) {
    const auto transport = transportType(id);
    return transport == platform::AudioTransport::builtIn || transport == platform::AudioTransport::usb;
}

bool AudioInputDevices::defaultInputIsBuiltIn() {
    const auto id = defaultInputDeviceID();
    return id && isBuiltIn(*id);
}

// MARK: Microphone choice

std::optional<platform::AudioDeviceInfo> MicSelection::resolved(const QString& persistedUID,
                                                                const std::vector<platform::AudioDeviceInfo>& devices) {
    if (persistedUID.isEmpty()) return std::nullopt;
    for (const auto& device : devices) {
        if (device.uid == persistedUID) return device;
    }
    return std::nullopt;
}

bool MicSelection::isMissing(const QString& persistedUID, const std::vector<platform::AudioDeviceInfo>& devices) {
    if (persistedUID.isEmpty()) return false;
    return !resolved(persistedUID, devices).has_value();
}

double MicMeter::barWidthFraction(float level) {
    if (std::isnan(level) || level >= 1.0f) return 1.0;
    if (level <= 0.0f) return 0.0;
    return std::max(double(level), 0.03);
}

// MARK: Observer

InputDeviceObserver::InputDeviceObserver(std::function<void()> onChange, platform::AudioDeviceCatalog* catalog)
    : m_onChange(std::move(onChange)), m_catalog(catalog) {}

InputDeviceObserver::~InputDeviceObserver() {
    stop();
}

void InputDeviceObserver::start() {
    if (m_listening) return;
    m_listening = true;
    if (!m_catalog) return;
    m_connection = QObject::connect(m_catalog, &platform::AudioDeviceCatalog::changed, m_catalog, [this] {
        if (m_onChange) m_onChange();
    });
}

void InputDeviceObserver::stop() {
    if (!m_listening) return;
    m_listening = false;
    QObject::disconnect(m_connection);
}

} // namespace vesk
