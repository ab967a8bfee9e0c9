#pragma once

#include <QByteArray>

namespace vesk {

// Where newly captured audio enters the dictation stream: the stream client
// gives each frame the next audio sequence number, counts and hashes it and
// queues it for sending, in the order frames are handed over. A cap-exempt
// frame (flushed pre-connect audio) is not dropped for back-pressure.
class AudioFrameSink {
public:
    virtual ~AudioFrameSink() = default;
    virtual void enqueueNewAudio(const QByteArray& frame, bool capExempt) = 0;
};

} // namespace vesk
