#include "VeskKit/Audio/FileAudioSource.h"

#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Audio/PcmConverter.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/VeskLaunchFlags.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace vesk {

VESK_LOGGING_CATEGORY(lcFileSource, "FileAudioSource")

namespace {

// 16 kHz mono 16-bit from any PCM the WAV reader accepts.
QByteArray convertToPcm16(const platform::WavAudio& wav) {
    const auto& format = wav.format;
    if (format.sampleRate == PcmFormat::sampleRate && format.channelCount == 1 &&
        format.sampleType == platform::AudioSampleType::int16)
        return wav.samples;
    constexpr int chunk = PcmFormat::maxDeviceBufferFrames;
    PcmConverter converter;
    converter.configure(format, chunk);
    const auto frames = wav.frameCount();
    const qint64 expected = frames * PcmFormat::sampleRate / std::llround(format.sampleRate);
    QByteArray out;
    out.reserve(expected * 2);
    auto append = [&](std::span<const std::int16_t> pcm) {
        out.append(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2));
    };
    const char* data = wav.samples.constData();
    for (qint64 at = 0; at < frames; at += chunk) {
        const auto count = std::min<qint64>(chunk, frames - at);
        append(converter.convert(platform::AudioBuffer{data + at * format.bytesPerFrame(), count, format, {}}));
    }
    // Silence pushes out the converter's held-back tail; the length is then
    // trimmed to the file's duration.
    const std::vector<float> silence(std::size_t(chunk), 0.0f);
    while (out.size() < expected * 2) {
        const auto pcm = converter.convertMono(silence.data(), chunk);
        if (pcm.empty()) break;
        append(pcm);
    }
    out.truncate(expected * 2);
    return out;
}

} // namespace

FileAudioSource::FileAudioSource(QString path, int frameMillis, Clock& clock)
    : m_path(std::move(path)), m_frameMillis(std::max(10, frameMillis)), m_clock(clock) {}

FileAudioSource::~FileAudioSource() {
    m_task.cancel();
}

QByteArray FileAudioSource::readPCM16(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(FileError::Kind::Open, path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError) throw FileError(FileError::Kind::Read, path, file.errorString());
    const char* base = bytes.constData();
    if (bytes.size() <= 12 || std::memcmp(base, "RIFF", 4) != 0 || std::memcmp(base + 8, "WAVE", 4) != 0)
        return bytes;
    // Walk the chunks first: without a data chunk there is simply no audio.
    qint64 offset = 12;
    bool hasData = false;
    while (offset < bytes.size()) {
        if (offset + 8 > bytes.size()) return {};
        const quint32 size = qFromLittleEndian<quint32>(base + offset + 4);
        if (std::memcmp(base + offset, "data", 4) == 0) {
            hasData = true;
            break;
        }
        offset += 8 + qint64(size) + (size & 1);
    }
    if (!hasData) return {};
    // The format chunk decides how the samples read; never play them as garbage.
    return convertToPcm16(platform::WavAudio::parse(bytes));
}

QCoro::Task<FrameStream> FileAudioSource::start() {
    const QString path = m_path;
    // Named: g++ 12 destroys a lambda temporary inside co_await twice.
    auto read = [path] { return readPCM16(path); };
    const QByteArray pcm = co_await runOnWorker(std::move(read));
    const qint64 frameBytes = qint64(m_frameMillis) * PcmFormat::bytesPerMillisecond;
    qCInfo(lcFileSource).nospace() << "FileAudioSource: " << QFileInfo(m_path).fileName() << " " << pcm.size()
                                   << " PCM bytes, " << frameBytes << "B/frame @" << m_frameMillis << "ms";
    auto [stream, continuation] = FrameStream::make(64);
    m_task.cancel();
    m_task = CancellationSource();
    auto task = m_task;
    continuation.setOnTermination([task] { task.cancel(); });
    const auto interval = std::chrono::milliseconds(m_frameMillis);
    [](Clock& clock, QByteArray bytes, qint64 frameBytes, Duration interval, FrameContinuation out,
       CancellationToken token) -> QCoro::Task<void> {
        // Each frame is due one interval after the previous one was due, not
        // after a wake-up that came late, so the take keeps real time.
        Duration due = clock.uptime();
        qint64 offset = 0;
        while (offset < bytes.size() && !token.isCancelled()) {
            out.yield(bytes.mid(offset, frameBytes));
            due += interval;
            try {
                co_await clock.sleepUntil(due, token);
            } catch (const CancellationError&) {
                // The next check ends the loop.
            }
            offset += frameBytes;
        }
        out.finish();
    }(m_clock, pcm, frameBytes, interval, continuation, task.token());
    co_return std::move(stream);
}

QCoro::Task<void> FileAudioSource::stop() {
    m_task.cancel();
    co_return;
}

std::optional<QString> FileAudioSequence::nextPath() {
    static FileAudioSequence sequence(VeskLaunchFlags::fileAudioPaths());
    return sequence.next();
}

std::optional<QString> FileAudioSequence::next() {
    if (m_paths.isEmpty()) return std::nullopt;
    std::lock_guard lock(m_lock);
    const auto index = std::min<qsizetype>(m_nextIndex, m_paths.size() - 1);
    ++m_nextIndex;
    return m_paths[index];
}

} // namespace vesk
