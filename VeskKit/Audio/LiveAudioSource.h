#pragma once

#include "Platform/AudioDevices.h"
#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/AudioSource.h"
#include "VeskKit/Audio/PendingTakeCapture.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

// The microphone source of a live take. It reuses audio already flowing
// before it opens the microphone cold: first the capture armed at key-down
// (asked twice, 30 ms apart), then, without echo cancellation, the capture
// parked warm after the last take. Which path it took and what the capture
// reported while starting go into the take's telemetry.
//
// start() and stop() run on the main thread; the telemetry is read and
// written under a lock, so the capture may report from any thread.
class LiveAudioSource final : public AudioSource, public std::enable_shared_from_this<LiveAudioSource> {
public:
    struct Environment {
        AudioCapture::Environment capture;
        PendingTakeCapture& pendingCapture = PendingTakeCapture::shared();
    };

    static constexpr auto secondClaimDelay = std::chrono::milliseconds(30);

    // `deviceID` absent: the system's default input.
    static std::shared_ptr<LiveAudioSource> create(Environment environment,
                                                   std::optional<platform::AudioDeviceId> deviceID = {},
                                                   bool echoCancellation = false);

    // Throws what the capture's start throws; the capture stays set, so a
    // later stop() still stops it.
    QCoro::Task<FrameStream> start() override;
    QCoro::Task<void> stop() override;

    QMap<QString, QString> startupTelemetry() const override;
    std::optional<CaptureStartupFacts::Snapshot> captureStartupFacts() const override;

    std::shared_ptr<AudioCapture> capture() const;

private:
    LiveAudioSource(Environment environment, std::optional<platform::AudioDeviceId> deviceID, bool echoCancellation);

    QCoro::Task<std::shared_ptr<AudioCapture>> claimPending(const QString& metadataKey);
    void setMetadata(const QString& key, const QString& value);

    Environment m_env;
    std::optional<platform::AudioDeviceId> m_deviceID;
    bool m_echoCancellation;

    mutable std::mutex m_telemetryLock;
    QMap<QString, QString> m_startupMetadata;
    std::shared_ptr<AudioCapture> m_capture;
};

} // namespace vesk
