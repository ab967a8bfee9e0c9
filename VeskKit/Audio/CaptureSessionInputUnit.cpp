#include "VeskKit/Audio/CaptureSessionInputUnit.h"

#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcSession, "CaptureSessionInputUnit")

namespace {

QString codeName(CaptureSessionError::Code code) {
    switch (code) {
    case CaptureSessionError::Code::noDevice: return QStringLiteral("noDevice");
    case CaptureSessionError::Code::notConfigured: return QStringLiteral("notConfigured");
    case CaptureSessionError::Code::startFailed: return QStringLiteral("startFailed");
    }
    return {};
}

} // namespace

CaptureSessionError::CaptureSessionError(Code code, QString detail) : m_code(code), m_detail(std::move(detail)) {
    m_what = (QStringLiteral("capture session: ") + codeName(code) +
              (m_detail.isEmpty() ? QString() : QStringLiteral(" (") + m_detail + QStringLiteral(")")))
                 .toUtf8();
}

CaptureSessionInputUnit::Slot& CaptureSessionInputUnit::preparedGraphs() {
    static Slot slot;
    return slot;
}

CaptureSessionInputUnit::CaptureSessionInputUnit(platform::AudioDeviceCatalog& catalog, Slot& slot)
    : m_catalog(catalog), m_slot(slot) {}

CaptureSessionInputUnit::~CaptureSessionInputUnit() {
    stop();
}

CaptureSessionInputUnit::PreparedGraph CaptureSessionInputUnit::buildGraph(platform::AudioDeviceCatalog& catalog,
                                                                           platform::AudioDeviceId device) {
    PreparedGraph graph;
    graph.stream = catalog.makeInputStream();
    // The device's own format: conversion happens here, not in the device.
    const auto format = graph.stream->open(device);
    graph.device = device;
    graph.converter = std::make_unique<PcmConverter>();
    graph.converter->configure(format);
    return graph;
}

void CaptureSessionInputUnit::configure(const std::optional<QString>& deviceUID) {
    stop();
    m_graph.reset();
    std::optional<platform::AudioDeviceInfo> device;
    if (deviceUID && !deviceUID->isEmpty()) device = m_catalog.deviceWithUid(*deviceUID);
    if (!device) {
        if (const auto id = m_catalog.defaultInputDevice()) device = m_catalog.device(*id);
    }
    if (!device) throw CaptureSessionError(CaptureSessionError::Code::noDevice);

    // Taking moves the slot's generation: a preparation still running loses its graph.
    auto held = m_slot.take();
    if (held && held->key == device->uid && held->value.device == device->id && m_catalog.device(device->id) &&
        held->value.stream && held->value.stream->device()) {
        m_graph = std::move(held->value);
        m_adoptedPreparedGraph = true;
        qCInfo(lcSession) << "CaptureSessionInputUnit: adopted the silently prepared graph for"
                          << log::Private(device->name) << "(uid" << log::Private(device->uid) << ")";
        return;
    }
    held.reset();
    m_adoptedPreparedGraph = false;
    m_graph = buildGraph(m_catalog, device->id);
    qCInfo(lcSession) << "CaptureSessionInputUnit: bound" << log::Private(device->name) << "(uid"
                      << log::Private(device->uid) << ") → 16kHz/1ch Int16 (in-process conversion)";
}

void CaptureSessionInputUnit::start(PcmHandler onPCM) {
    if (!m_graph || !m_graph->stream) throw CaptureSessionError(CaptureSessionError::Code::notConfigured);
    auto* converter = m_graph->converter.get();
    converter->reset();
    auto& stream = *m_graph->stream;
    stream.setErrorHandler([this](const platform::AudioInputError&) {
        if (m_onInterruption) m_onInterruption();
    });
    stream.setConfigurationChangeHandler([this] {
        if (m_onInterruption) m_onInterruption();
    });
    try {
        stream.start([this, converter, onPCM = std::move(onPCM)](const platform::AudioBuffer& buffer) {
            if (buffer.frameCount <= 0) return;
            const auto pcm = converter->convert(buffer);
            if (pcm.empty()) {
                // Buffers the converter refuses (too long, not the opened format) are lost.
                if (converter->lastMono().empty()) m_dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            const float rms = AudioLevelMath::rms(pcm.data(), static_cast<int>(pcm.size()));
            const auto rate = std::max<std::int64_t>(1, std::llround(buffer.format.sampleRate));
            const auto arrival = buffer.hostTime + Duration(buffer.frameCount * 1'000'000'000 / rate);
            onPCM(pcm, rms, arrival);
        });
    } catch (const platform::AudioInputError& error) {
        // A failed start leaves nothing bound: a retry configures again.
        stop();
        m_graph.reset();
        throw CaptureSessionError(CaptureSessionError::Code::startFailed, error.detail().isEmpty()
                                                                              ? QString::fromUtf8(error.what())
                                                                              : error.detail());
    }
    m_running = true;
}

void CaptureSessionInputUnit::stop() {
    if (!m_graph || !m_graph->stream) return;
    m_graph->stream->stop();
    m_running = false;
    m_graph.reset();
}

void CaptureSessionInputUnit::setInterruptionHandler(std::function<void()> handler) {
    m_onInterruption = std::move(handler);
}

std::int64_t CaptureSessionInputUnit::droppedBufferCount() const {
    return m_dropped.load(std::memory_order_relaxed);
}

std::optional<platform::AudioDeviceId> CaptureSessionInputUnit::boundDevice() const {
    if (!m_graph) return std::nullopt;
    return m_graph->device;
}

bool CaptureSessionInputUnit::prepareGraphSilently(platform::AudioDeviceCatalog& catalog, const QString& deviceUID,
                                                   Slot& slot) {
    const auto ticket = slot.ticket();
    const auto device = catalog.deviceWithUid(deviceUID);
    if (!device) return false;
    PreparedGraph graph;
    try {
        graph = buildGraph(catalog, device->id);
    } catch (...) {
        return false;
    }
    slot.deposit(std::move(graph), device->uid, ticket);
    return true;
}

} // namespace vesk
