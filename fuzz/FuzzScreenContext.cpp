// A screen context as edit requests and evidence records embed it, and the
// promise that what reads back writes JSON that reads back alike.
#include "FuzzSupport.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

using vesk::JsonDecodeError;
using vesk::JsonEncodingError;
using vesk::MergedScreenContext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MergedScreenContext context;
    try {
        context = MergedScreenContext::fromJson(vesk::decodeJson(vesk::fuzz::bytes(data, size)));
    } catch (const JsonDecodeError&) {
        return 0;
    }
    QByteArray text;
    try {
        text = vesk::encodeJson(context.toJson());
    } catch (const JsonEncodingError&) {
        return 0; // a number the writer refuses (an infinite confidence): the whole message is refused
    }
    const auto again = MergedScreenContext::fromJson(vesk::decodeJson(text));
    vesk::fuzz::check(vesk::encodeJson(again.toJson()) == text);
    return 0;
}
