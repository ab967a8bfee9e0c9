// decodeJson, its typed readers, strict number text, and the promise that
// whatever decodes encodes and decodes again to the same value.
#include "FuzzSupport.h"
#include "VeskKit/Core/Json.h"

using nlohmann::json;

namespace {

void readEveryWay(const json& value) {
    using vesk::JsonDecodeError;
    const auto attempt = [](auto read) {
        try {
            read();
        } catch (const JsonDecodeError&) {
        }
    };
    attempt([&] { (void)vesk::asString(value, "v"); });
    attempt([&] { (void)vesk::asBool(value, "v"); });
    attempt([&] { (void)vesk::asInt64(value, "v"); });
    attempt([&] { (void)vesk::asUInt64(value, "v"); });
    attempt([&] { (void)vesk::asInt(value, "v"); });
    attempt([&] { (void)vesk::asDouble(value, "v"); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = vesk::fuzz::bytes(data, size);
    (void)vesk::decodeJsonOrDiscarded(text);
    (void)vesk::parseInt64Strict(QString::fromUtf8(text));
    (void)vesk::parseDoubleStrict(QString::fromUtf8(text));
    json value;
    try {
        value = vesk::decodeJson(text);
    } catch (const vesk::JsonDecodeError&) {
        return 0;
    }
    readEveryWay(value);
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            readEveryWay(it.value());
            try {
                (void)vesk::optionalString(value, it.key());
                (void)vesk::optionalObject(value, it.key());
            } catch (const vesk::JsonDecodeError&) {
            }
        }
    } else if (value.is_array()) {
        for (const auto& element : value) readEveryWay(element);
    }
    for (const bool escapeSlashes : {true, false}) {
        const QByteArray encoded = vesk::encodeJson(value, {.pretty = !escapeSlashes, .escapeSlashes = escapeSlashes});
        vesk::fuzz::check(vesk::decodeJson(encoded) == value);
    }
    return 0;
}
