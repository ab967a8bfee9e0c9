// REST answers: the lenient value readers, the server's error code of a
// refused request, remote flags and the flag cache file.
#include "FuzzSupport.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Flags/FeatureFlag.h"
#include "VeskKit/Flags/FeatureFlagCache.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskRESTClient.h"

using nlohmann::json;
using vesk::VeskRESTClient;

namespace {

void readLeniently(const json* value) {
    (void)VeskRESTClient::intValue(value);
    (void)VeskRESTClient::doubleValue(value);
    (void)VeskRESTClient::boolValue(value);
    (void)VeskRESTClient::firstString({value, nullptr});
    (void)VeskRESTClient::stringArray(value);
    (void)VeskRESTClient::stringMap(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = vesk::fuzz::bytes(data, size);
    const auto refusal = std::make_exception_ptr(vesk::RESTError::httpStatus(400, QString::fromUtf8(body)));
    (void)vesk::RESTRequestTelemetry::serverErrorCode(refusal);
    const json document = vesk::decodeJsonOrDiscarded(body);
    if (document.is_discarded()) return 0;
    readLeniently(&document);
    if (document.is_object() || document.is_array())
        for (const auto& value : document) readLeniently(&value);
    try {
        (void)vesk::FeatureFlagSet::fromJson(document);
    } catch (const vesk::JsonDecodeError&) {
    }
    try {
        (void)vesk::FeatureFlagCache::fromJson(document);
    } catch (const vesk::JsonDecodeError&) {
    }
    return 0;
}
