#pragma once

#include "VeskKit/Core/AsyncStream.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vesk {

// How the take driver consumes a take's audio: start() once per take, read
// the stream (16 kHz mono signed 16-bit little-endian PCM, one frame per
// value) until it ends or the take does, then stop().
class AudioSource {
public:
    virtual ~AudioSource() = default;

    // Throws when the audio cannot start.
    virtual QCoro::Task<FrameStream> start() = 0;
    virtual QCoro::Task<void> stop() = 0;

    // How the microphone start went, for the take's latency trace.
    virtual std::optional<CaptureStartupFacts::Snapshot> captureStartupFacts() const { return std::nullopt; }
    virtual QMap<QString, QString> startupTelemetry() const { return {}; }
};

} // namespace vesk
