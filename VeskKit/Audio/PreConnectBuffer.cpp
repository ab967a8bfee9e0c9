#include "VeskKit/Audio/PreConnectBuffer.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Service/AudioFrameSink.h"

#include <algorithm>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPreConnect, "PreConnectBuffer")

PreConnectBuffer::PreConnectBuffer(int maxFrames) : m_maxFrames(std::max(1, maxFrames)) {}

bool PreConnectBuffer::enqueue(QByteArray frame) {
    if (m_isFlushed) return false;
    if (m_frames.size() >= std::size_t(m_maxFrames)) {
        m_frames.pop_front();
        ++m_evictedFrameCount;
    }
    m_frames.push_back(std::move(frame));
    return true;
}

QCoro::Task<int> PreConnectBuffer::flush(Sender sender) {
    int sent = 0;
    qint64 bytes = 0;
    for (;;) {
        // Re-read after every send: frames that arrived meanwhile go out behind.
        if (m_frames.empty()) {
            m_isFlushed = true;
            qCInfo(lcPreConnect).nospace() << "Flushed " << sent << " pre-connect frames (" << bytes << " bytes)";
            co_return sent;
        }
        QByteArray frame = std::move(m_frames.front());
        m_frames.pop_front();
        const auto size = frame.size();
        co_await sender(std::move(frame));
        ++sent;
        bytes += size;
    }
}

void PreConnectBuffer::discard() {
    m_isFlushed = true;
    const auto dropped = m_frames.size();
    m_frames.clear();
    if (dropped > 0) qCInfo(lcPreConnect) << "Discarded" << dropped << "pre-connect frames";
}

PreConnectBuffer::Sender PreConnectBuffer::streamSender(AudioFrameSink& sink, std::function<void(qsizetype)> onSent) {
    return [&sink, onSent = std::move(onSent)](QByteArray frame) -> QCoro::Task<void> {
        if (onSent) onSent(frame.size());
        sink.enqueueNewAudio(frame, true);
        co_return;
    };
}

} // namespace vesk
