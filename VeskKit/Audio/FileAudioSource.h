#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/AudioSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace vesk {

// Feeds a take from a WAV or raw PCM file instead of the microphone, paced
// like live capture: one frame of `frameMillis` ms (32 bytes per ms, so 640
// bytes at the default 20 ms; the last frame may be shorter) per interval on
// the clock. This is how the headless run dictates a WAV file:
//
//     FileAudioSource source(path);
//     auto frames = co_await source.start();
//     while (auto frame = co_await frames.next()) send(*frame);
//
// A WAV file is read by its format chunk: 16 kHz mono 16-bit PCM is taken as
// is; any other rate or channel count of 16-bit or float PCM is converted
// (channels summed and clamped, resampled to 16 kHz); formats that cannot be
// read are refused with a WavFormatError. A file that is not RIFF/WAVE is
// streamed whole as raw 16 kHz mono PCM.
class FileAudioSource final : public AudioSource {
public:
    explicit FileAudioSource(QString path, int frameMillis = 20, Clock& clock = Clock::system());
    ~FileAudioSource() override;

    // Reads and converts the whole file (on a worker) and starts pacing on
    // the caller's thread. Throws FileError or platform::WavFormatError.
    QCoro::Task<FrameStream> start() override;
    QCoro::Task<void> stop() override;

    const QString& path() const { return m_path; }
    int frameMillis() const { return m_frameMillis; }

    // The file's audio as 16 kHz mono 16-bit little-endian PCM.
    static QByteArray readPCM16(const QString& path);

private:
    QString m_path;
    int m_frameMillis;
    Clock& m_clock;
    CancellationSource m_task;
};

// Hands out the launch flags' audio file paths in turn, then keeps
// returning the last one; nothing when the list is empty.
class FileAudioSequence {
public:
    explicit FileAudioSequence(QStringList paths) : m_paths(std::move(paths)) {}

    // Over the launch flags' list (empty in this build).
    static std::optional<QString> nextPath();
    std::optional<QString> next();

private:
    QStringList m_paths;
    std::mutex m_lock;
    int m_nextIndex = 0;
};

} // namespace vesk
