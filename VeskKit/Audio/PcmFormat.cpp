#include "VeskKit/Audio/PcmFormat.h"

#include <QtEndian>

#include <cstring>

namespace vesk {

QByteArray PcmFormat::wavHeader(std::int64_t pcmBytes) {
    const auto size = static_cast<quint32>(std::clamp<std::int64_t>(pcmBytes, 0, maxWavPayloadBytes));
    QByteArray header(wavHeaderBytes, '\0');
    char* p = header.data();
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFF", 4);
    put32(4, 36 + size);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1); // integer PCM
    put16(22, channelCount);
    put32(24, sampleRate);
    put32(28, sampleRate * channelCount * bytesPerSample);
    put16(32, channelCount * bytesPerSample);
    put16(34, bytesPerSample * 8);
    std::memcpy(p + 36, "data", 4);
    put32(40, size);
    return header;
}

} // namespace vesk
