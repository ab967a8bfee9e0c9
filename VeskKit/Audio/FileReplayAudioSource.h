#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/AudioSource.h"

#include <QString>

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk {

class AppEventBus;

// Replays a take's retained audio (a headerless 16 kHz mono 16-bit PCM file)
// through the dictation service again: frames of `frameMillis` milliseconds
// (32 bytes per ms; the last may be shorter), paced at `paceMultiplier`
// times real time, read one frame at a time on a thread of its own.
class FileReplayAudioSource final : public AudioSource {
public:
    static constexpr double defaultPaceMultiplier = 1.0;

    class ReplayError : public std::exception {
    public:
        enum class Code { emptyAudio, legacyEncryptedUnsupported };
        explicit ReplayError(Code code);
        Code code() const { return m_code; }
        // The sentence shown to the user.
        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        Code m_code;
        QByteArray m_what;
    };

    // Reads nothing. `frameMillis` below 10 becomes 10; a multiplier below 1
    // or not a number becomes 1. `bus` absent: the process's event bus.
    FileReplayAudioSource(QString path, int frameMillis = 20, double paceMultiplier = defaultPaceMultiplier,
                          Clock& clock = Clock::system(), AppEventBus* bus = nullptr);
    ~FileReplayAudioSource() override;

    // Checks the file first (empty, retired encrypted format, file-system
    // errors are thrown here), then streams it; the stream ends at the end of
    // the file, on stop(), when its reader ends it, or after a read error
    // (logged and published as "takeAudio.replayFailed").
    QCoro::Task<FrameStream> start() override;
    QCoro::Task<void> stop() override;

    const QString& path() const { return m_path; }
    int frameMillis() const { return m_frameMillis; }
    double paceMultiplier() const { return m_paceMultiplier; }

private:
    static void validateRawPCM(const QString& path);

    QString m_path;
    int m_frameMillis;
    double m_paceMultiplier;
    Clock& m_clock;
    AppEventBus* m_bus;
    std::mutex m_taskLock;
    CancellationSource m_task;
    std::vector<std::thread> m_threads;
};

} // namespace vesk
