// Stream server messages: a text frame as UTF-8 bytes and as text.
#include "FuzzSupport.h"
#include "VeskKit/Service/ServerMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray frame = vesk::fuzz::bytes(data, size);
    (void)vesk::ServerMessageDecoder::decode(frame);
    (void)vesk::ServerMessageDecoder::decode(QString::fromUtf8(frame));
    return 0;
}
