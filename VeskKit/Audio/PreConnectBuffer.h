#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace vesk {

class AudioFrameSink;

// Holds the frames a take captures before its dictation stream is open, in
// capture order, up to `maxFrames` (the oldest make room and are counted),
// then hands them to the stream in one ordered flush, after which it refuses
// frames and the caller sends them directly. Frames offered while a flush
// waits for its sender are sent by that flush, behind the earlier ones, so no
// frame overtakes another. Lives on the thread that uses it (the take's).
class PreConnectBuffer {
public:
    // Sends one frame; may throw, which ends the flush.
    using Sender = std::function<QCoro::Task<void>(QByteArray)>;

    static constexpr int takeMaxFrames = 2500; // 50 s of 20 ms frames

    // A bound below 1 counts as 1.
    explicit PreConnectBuffer(int maxFrames = takeMaxFrames);

    // False once flushed or discarded: the caller keeps the frame.
    bool enqueue(QByteArray frame);
    // Sends every held frame oldest first, and those arriving meanwhile;
    // closes the buffer when it finds it empty; returns the number sent. A
    // sender error ends the flush: that frame is lost, later ones stay held
    // and the buffer stays open.
    QCoro::Task<int> flush(Sender sender);
    // Drops everything and closes the buffer.
    void discard();

    int frameCount() const { return static_cast<int>(m_frames.size()); }
    bool isFlushed() const { return m_isFlushed; }
    int evictedFrameCount() const { return m_evictedFrameCount; }
    int maxFrames() const { return m_maxFrames; }

    // The take's sender: each frame enters the stream as newly captured
    // audio exempt from the back-pressure cap; `onSent` hears its size.
    static Sender streamSender(AudioFrameSink& sink, std::function<void(qsizetype)> onSent = {});

private:
    std::deque<QByteArray> m_frames;
    int m_maxFrames;
    bool m_isFlushed = false;
    int m_evictedFrameCount = 0;
};

} // namespace vesk
