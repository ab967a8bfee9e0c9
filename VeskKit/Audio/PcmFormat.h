#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vesk {

// The one audio format of the system: linear PCM, signed 16-bit
// little-endian, mono, 16000 samples per second, cut into frames of exactly
// 320 samples (640 bytes, 20 ms). Every producer and consumer of take audio
// uses it; a frame carries no header, timestamp or level.
namespace PcmFormat {
inline constexpr int sampleRate = 16000;
inline constexpr int channelCount = 1;
inline constexpr int bytesPerSample = 2;
inline constexpr int frameMillis = 20;
inline constexpr int samplesPerFrame = sampleRate * frameMillis / 1000; // 320
inline constexpr int bytesPerFrame = samplesPerFrame * bytesPerSample;  // 640
inline constexpr int bytesPerMillisecond = sampleRate * bytesPerSample / 1000; // 32
// A press-time capture keeps at most this many frames (6.4 s) before a take adopts it.
inline constexpr int earlyPrefixFrames = 320;
// A frame stream keeps the newest this many frames when its reader lags (40.96 s).
inline constexpr int streamBufferFrames = 2048;
// The largest device buffer the capture paths convert; longer ones are dropped.
inline constexpr int maxDeviceBufferFrames = 16384;
// The largest PCM payload whose RIFF size still fits 32 bits.
inline constexpr std::int64_t maxWavPayloadBytes = 4'294'967'259;
inline constexpr int wavHeaderBytes = 44;
// The RIFF/WAVE header for `pcmBytes` of this format, clamped to
// 0...maxWavPayloadBytes.
QByteArray wavHeader(std::int64_t pcmBytes);
} // namespace PcmFormat

// Cuts consecutive PCM bytes into whole frames in order: no byte is repeated,
// reordered or shared between frames, and a partial frame waits for the rest.
class FrameAccumulator {
public:
    explicit FrameAccumulator(int frameBytes = PcmFormat::bytesPerFrame) : m_frameBytes(frameBytes) {
        m_pending.reserve(frameBytes);
    }

    // Calls `onFrame(QByteArray)` for every frame completed by `data`.
    template <typename F>
    void append(const char* data, qsizetype size, F&& onFrame) {
        while (size > 0) {
            const qsizetype take = std::min<qsizetype>(size, m_frameBytes - m_pending.size());
            m_pending.append(data, take);
            data += take;
            size -= take;
            if (m_pending.size() == m_frameBytes) {
                QByteArray frame = std::exchange(m_pending, QByteArray());
                m_pending.reserve(m_frameBytes);
                onFrame(std::move(frame));
            }
        }
    }
    template <typename F>
    void append(const QByteArray& bytes, F&& onFrame) {
        append(bytes.constData(), bytes.size(), std::forward<F>(onFrame));
    }

    // Drops the partial frame.
    void clear() { m_pending.clear(); }
    qsizetype pendingBytes() const { return m_pending.size(); }
    int frameBytes() const { return m_frameBytes; }

private:
    int m_frameBytes;
    QByteArray m_pending;
};

} // namespace vesk
