#include "VeskKit/Service/AddressedAudioFrame.h"

#include "VeskKit/Service/ClientError.h"

#include <QtEndian>

#include <cstring>

namespace vesk {

QByteArray AddressedAudioFrame::payload(std::uint64_t sequence, const QByteArray& data,
                                        const std::optional<QUuid>& takeID, std::uint32_t socketGeneration) {
    if (!takeID) throw ClientError::serverError("ADDRESSED_TAKE_ID_MISSING");
    if (data.size() != pcmBytes) throw ClientError::serverError("INVALID_ADDRESSED_FRAME");
    QByteArray out(wireBytes, Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, "VAF1", 4);
    const QByteArray uuid = takeID->toRfc4122();
    std::memcpy(p + 4, uuid.constData(), 16);
    qToBigEndian<quint32>(socketGeneration, p + 20);
    qToBigEndian<quint64>(sequence, p + 24);
    p[32] = 0x00;
    p[33] = 0x01;
    std::memcpy(p + 34, data.constData(), pcmBytes);
    return out;
}

} // namespace vesk
