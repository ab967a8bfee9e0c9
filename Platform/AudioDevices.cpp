#include "Platform/AudioDevices.h"

#include <atomic>

namespace vesk::platform {

QString toString(AudioInputErrorCode code) {
    switch (code) {
    case AudioInputErrorCode::noDevice: return QStringLiteral("noDevice");
    case AudioInputErrorCode::permissionDenied: return QStringLiteral("permissionDenied");
    case AudioInputErrorCode::formatNotSupported: return QStringLiteral("formatNotSupported");
    case AudioInputErrorCode::notConfigured: return QStringLiteral("notConfigured");
    case AudioInputErrorCode::alreadyRunning: return QStringLiteral("alreadyRunning");
    case AudioInputErrorCode::startFailed: return QStringLiteral("startFailed");
    case AudioInputErrorCode::deviceLost: return QStringLiteral("deviceLost");
    case AudioInputErrorCode::ioError: return QStringLiteral("ioError");
    }
    return {};
}

AudioInputError::AudioInputError(AudioInputErrorCode code, QString detail)
    : m_code(code), m_detail(std::move(detail)) {
    m_what = toString(code).toUtf8();
    if (!m_detail.isEmpty()) m_what += ": " + m_detail.toUtf8();
}

std::span<const std::int16_t> AudioBuffer::int16Samples() const {
    if (format.sampleType != AudioSampleType::int16 || !data) return {};
    return {static_cast<const std::int16_t*>(data), static_cast<std::size_t>(frameCount * format.channelCount)};
}

std::span<const float> AudioBuffer::float32Samples() const {
    if (format.sampleType != AudioSampleType::float32 || !data) return {};
    return {static_cast<const float*>(data), static_cast<std::size_t>(frameCount * format.channelCount)};
}

std::optional<AudioDeviceInfo> AudioDeviceCatalog::device(AudioDeviceId id) const {
    for (auto& d : inputDevices()) {
        if (d.id == id) return d;
    }
    return std::nullopt;
}

std::optional<AudioDeviceId> AudioDeviceCatalog::defaultInputDeviceID() const {
    const auto id = defaultInputDevice();
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<AudioDeviceInfo> AudioDeviceCatalog::deviceWithUid(const QString& uid) const {
    if (uid.isEmpty()) return std::nullopt;
    for (auto& d : inputDevices()) {
        if (d.uid == uid) return d;
    }
    return std::nullopt;
}

namespace {
std::atomic<AudioDeviceCatalog*> g_sharedCatalog{nullptr};
}

void setSharedAudioDeviceCatalog(AudioDeviceCatalog* catalog) {
    g_sharedCatalog.store(catalog);
}

AudioDeviceCatalog* sharedAudioDeviceCatalog() {
    return g_sharedCatalog.load();
}

} // namespace vesk::platform
