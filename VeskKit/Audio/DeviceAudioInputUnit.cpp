#include "VeskKit/Audio/DeviceAudioInputUnit.h"

#include "VeskKit/Audio/AudioDownmix.h"
#include "VeskKit/Core/Log.h"

#include <algorithm>
#include <cstring>

namespace vesk {

VESK_LOGGING_CATEGORY(lcDeviceUnit, "DeviceAudioInputUnit")

namespace {

QString kindName(DeviceAudioInputUnit::InputError::Kind kind) {
    using Kind = DeviceAudioInputUnit::InputError::Kind;
    switch (kind) {
    case Kind::instantiate: return QStringLiteral("instantiate");
    case Kind::configure: return QStringLiteral("configure");
    case Kind::start: return QStringLiteral("start");
    case Kind::noComponent: return QStringLiteral("noComponent");
    case Kind::noDevice: return QStringLiteral("noDevice");
    }
    return {};
}

bool formatInRange(double rate, int channels) {
    return rate >= DeviceAudioInputUnit::minSampleRate && rate <= DeviceAudioInputUnit::maxSampleRate &&
           channels >= 1 && channels <= DeviceAudioInputUnit::maxChannels;
}

} // namespace

DeviceAudioInputUnit::InputError::InputError(Kind kind, int status, QString detail)
    : m_kind(kind), m_status(status), m_detail(std::move(detail)) {
    QString text = QStringLiteral("device input: ") + kindName(kind);
    if (kind == Kind::instantiate || kind == Kind::configure || kind == Kind::start)
        text += QStringLiteral("(%1)").arg(status);
    if (!m_detail.isEmpty()) text += QStringLiteral(" ") + m_detail;
    m_what = text.toUtf8();
}

DeviceAudioInputUnit::DeviceAudioInputUnit(platform::AudioDeviceCatalog& catalog,
                                           platform::VoiceProcessingSystem* voiceProcessing)
    : m_catalog(catalog), m_voiceProcessingSystem(voiceProcessing) {}

DeviceAudioInputUnit::~DeviceAudioInputUnit() {
    stop();
}

void DeviceAudioInputUnit::configure(platform::AudioDeviceId deviceID, bool echoCancellation) {
    if (!echoCancellation) {
        configureUnit(deviceID, false);
        return;
    }
    try {
        configureUnit(deviceID, true);
        return;
    } catch (const InputError& error) {
        qCCritical(lcDeviceUnit) << "VPIO configure failed; falling back to plain HAL input:" << error.what();
        release();
    }
    configureUnit(deviceID, false);
}

void DeviceAudioInputUnit::configureUnit(platform::AudioDeviceId deviceID, bool useVoiceProcessing) {
    using Kind = InputError::Kind;
    release();
    auto device = deviceID;
    if (device == 0) {
        const auto fallback = m_catalog.defaultInputDevice();
        if (!fallback || *fallback == 0) throw InputError(Kind::noDevice);
        device = *fallback;
    }
    double rate = 0;
    int channels = 0;
    if (useVoiceProcessing) {
        if (!m_voiceProcessingSystem) throw InputError(Kind::noComponent);
        m_vpInput = m_voiceProcessingSystem->makeInput();
        if (!m_vpInput) throw InputError(Kind::instantiate, 0);
        m_voiceProcessing = true;
        try {
            m_vpInput->setVoiceProcessingEnabled(true);
        } catch (const platform::VoiceProcessingError& error) {
            throw InputError(Kind::configure, static_cast<int>(error.code()) + 1, error.detail());
        }
        // The platform's voice processing always listens to the default input.
        if (device != m_catalog.defaultInputDevice().value_or(0))
            throw InputError(Kind::configure, 1, QStringLiteral("voice processing follows the default input"));
        const auto format = m_vpInput->inputFormat();
        rate = format.sampleRate;
        channels = format.channelCount;
        if (!formatInRange(rate, channels)) throw InputError(Kind::configure, -1);
    } else {
        const auto info = m_catalog.device(device);
        if (!info) throw InputError(Kind::configure, static_cast<int>(platform::AudioInputErrorCode::noDevice) + 1);
        rate = info->nativeFormat.sampleRate;
        channels = info->nativeFormat.channelCount;
        if (!formatInRange(rate, channels)) throw InputError(Kind::configure, -1);
        m_stream = m_catalog.makeInputStream();
        if (!m_stream) throw InputError(Kind::instantiate, 0);
        try {
            const auto opened = m_stream->open(device);
            rate = opened.sampleRate;
            channels = opened.channelCount;
        } catch (const platform::AudioInputError& error) {
            throw InputError(Kind::configure, static_cast<int>(error.code()) + 1, error.detail());
        }
        if (!formatInRange(rate, channels)) throw InputError(Kind::configure, -1);
    }
    allocate(channels, rate);
    m_device = device;
    qCInfo(lcDeviceUnit).nospace() << "DeviceAudioInputUnit: device=" << device << " " << rate << "Hz " << channels
                                   << "ch aec=" << useVoiceProcessing;
}

void DeviceAudioInputUnit::allocate(int channels, double sampleRate) {
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_capacity = capacityFrames;
    m_renderBuffer.assign(std::size_t(capacityFrames) * std::size_t(channels), 0.0f);
    m_monoBuffer.assign(std::size_t(capacityFrames), 0.0f);
}

void DeviceAudioInputUnit::start(Handler onAudio) {
    using Kind = InputError::Kind;
    if (!m_stream && !m_vpInput) throw InputError(Kind::noDevice);
    m_handler = std::move(onAudio);
    auto interrupted = [this] {
        if (m_onInterruption) m_onInterruption();
    };
    if (m_vpInput) {
        m_vpInput->setConfigurationChangeHandler(interrupted);
        m_vpInput->connectSink([this](const platform::VoiceProcessingBuffer& buffer) { renderVoiceProcessed(buffer); });
        try {
            m_vpInput->start();
        } catch (const platform::VoiceProcessingError& error) {
            throw InputError(Kind::start, static_cast<int>(error.code()) + 1, error.detail());
        }
    } else {
        m_stream->setErrorHandler([interrupted](const platform::AudioInputError&) { interrupted(); });
        m_stream->setConfigurationChangeHandler(interrupted);
        try {
            m_stream->start([this](const platform::AudioBuffer& buffer) { renderBuffer(buffer); });
        } catch (const platform::AudioInputError& error) {
            throw InputError(Kind::start, static_cast<int>(error.code()) + 1, error.detail());
        }
    }
    m_running = true;
}

void DeviceAudioInputUnit::stop() {
    // The input stops before the buffers go, so no callback sees freed memory.
    if (m_stream) m_stream->stop();
    if (m_vpInput) {
        m_vpInput->stop();
        m_vpInput->disconnectSink();
    }
    release();
}

void DeviceAudioInputUnit::release() {
    m_stream.reset();
    m_vpInput.reset();
    m_running = false;
    m_voiceProcessing = false;
    m_handler = nullptr;
    m_device.reset();
    m_renderBuffer = {};
    m_monoBuffer = {};
    m_capacity = 0;
}

void DeviceAudioInputUnit::render(const float* interleaved, std::int64_t frames, int channels) {
    AudioDownmix::sumInterleavedToMono(interleaved, static_cast<int>(frames), channels, m_monoBuffer.data());
    if (m_handler) m_handler(m_monoBuffer.data(), static_cast<int>(frames), m_sampleRate);
}

void DeviceAudioInputUnit::renderBuffer(const platform::AudioBuffer& buffer) {
    const auto frames = buffer.frameCount;
    const int channels = buffer.format.channelCount;
    if (frames <= 0) return;
    if (frames > m_capacity || channels != m_channels || channels < 1 || channels > maxChannels || !buffer.data) {
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (buffer.format.sampleType == platform::AudioSampleType::float32) {
        render(static_cast<const float*>(buffer.data), frames, channels);
        return;
    }
    const auto* samples = static_cast<const std::int16_t*>(buffer.data);
    const auto count = frames * channels;
    for (std::int64_t i = 0; i < count; ++i) m_renderBuffer[std::size_t(i)] = samples[i] / 32768.0f;
    render(m_renderBuffer.data(), frames, channels);
}

void DeviceAudioInputUnit::renderVoiceProcessed(const platform::VoiceProcessingBuffer& buffer) {
    const auto frames = buffer.frameCount;
    const int channels = buffer.format.channelCount;
    if (frames <= 0) return;
    if (frames > m_capacity || channels != m_channels || buffer.bufferCount < 1 || !buffer.buffers) {
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (buffer.format.interleaved) {
        render(buffer.buffers[0], frames, channels);
        return;
    }
    // One buffer per channel: lay them out interleaved for the shared fold.
    const int planes = std::min(buffer.bufferCount, channels);
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            m_renderBuffer[std::size_t(i * channels + c)] = c < planes ? buffer.buffers[c][i] : 0.0f;
    }
    render(m_renderBuffer.data(), frames, channels);
}

} // namespace vesk
