#pragma once

#include "Platform/AudioDevices.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"
#include "VeskKit/Audio/PcmConverter.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace vesk {

// One device buffer after conversion to the system format, handed over on
// the device's thread: the 16 kHz mono samples, their RMS (16-bit rule) and
// the uptime at which the buffer's last frame was captured. The samples are
// valid only during the call; the handler must not block, lock or allocate.
using PcmHandler = std::function<void(std::span<const std::int16_t> pcm, float rms, Duration arrival)>;

class CaptureSessionError : public std::exception {
public:
    enum class Code {
        noDevice,      // no capture device could be resolved
        notConfigured, // start() with no bound device
        startFailed,   // the device did not start
    };
    explicit CaptureSessionError(Code code, QString detail = {});
    Code code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QString m_detail;
    QByteArray m_what;
};

// The capture path a microphone capture holds when echo cancellation is off.
class CaptureSessionInput {
public:
    virtual ~CaptureSessionInput() = default;
    // Binds to the device with that UID; absent, empty or unknown: the
    // system default input.
    virtual void configure(const std::optional<QString>& deviceUID) = 0;
    virtual void start(PcmHandler onPCM) = 0;
    virtual void stop() = 0;
    // The last successful configure() adopted a prepared graph.
    virtual bool adoptedPreparedGraph() const = 0;
    // Called once, on the device's thread, when a running input ends by
    // itself (device lost, read error, format change); the input has stopped.
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    // Device buffers that could not be converted (too long, wrong format).
    virtual std::int64_t droppedBufferCount() const = 0;
};

// Captures one microphone through the platform's input streams and converts
// every buffer to 16 kHz mono 16-bit in process (the platform delivers the
// device's own rate and channels). A graph (an opened stream and its
// converter) can be built ahead of a take by prepareGraphSilently(); the
// next configure() for that device adopts it instead of opening the device.
class CaptureSessionInputUnit final : public CaptureSessionInput {
public:
    struct PreparedGraph {
        std::unique_ptr<platform::AudioInputStream> stream;
        platform::AudioDeviceId device = 0;
        std::unique_ptr<PcmConverter> converter;
    };
    using Slot = PreparedCaptureSlot<PreparedGraph>;

    // The process-wide slot of prepared graphs, keyed by device UID.
    static Slot& preparedGraphs();

    explicit CaptureSessionInputUnit(platform::AudioDeviceCatalog& catalog, Slot& slot = preparedGraphs());
    ~CaptureSessionInputUnit() override;

    void configure(const std::optional<QString>& deviceUID) override;
    void start(PcmHandler onPCM) override;
    void stop() override;
    bool adoptedPreparedGraph() const override { return m_adoptedPreparedGraph; }
    void setInterruptionHandler(std::function<void()> handler) override;
    std::int64_t droppedBufferCount() const override;

    std::optional<platform::AudioDeviceId> boundDevice() const;

    // Opens the device with that UID (no default fallback) without starting
    // it and offers the graph to `slot`; true once the graph was built, even
    // when a configure() in between made the slot refuse it.
    static bool prepareGraphSilently(platform::AudioDeviceCatalog& catalog, const QString& deviceUID,
                                     Slot& slot = preparedGraphs());

private:
    static PreparedGraph buildGraph(platform::AudioDeviceCatalog& catalog, platform::AudioDeviceId device);

    platform::AudioDeviceCatalog& m_catalog;
    Slot& m_slot;
    std::optional<PreparedGraph> m_graph;
    bool m_running = false;
    std::function<void()> m_onInterruption;
    bool m_adoptedPreparedGraph = false;
    std::atomic<std::int64_t> m_dropped{0};
};

} // namespace vesk
