// Legacy token-service answers: a session grant, an error, a confirmation.
#include "FuzzSupport.h"
#include "VeskKit/Auth/GoTrueModels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = vesk::fuzz::bytes(data, size);
    const auto attempt = [](auto decode) {
        try {
            decode();
        } catch (const vesk::GoTrueDecodeError&) {
        }
    };
    attempt([&] { (void)vesk::GoTrueSession::decode(body); });
    attempt([&] { (void)vesk::GoTrueError::decode(body); });
    attempt([&] { (void)vesk::GoTrueConfirmEnvelope::decode(body); });
    return 0;
}
