#include "VeskKit/Service/AudioSequenceRange.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

nlohmann::json AudioSequenceRange::toJson() const {
    return nlohmann::json{{"first", first}, {"last", last}};
}

AudioSequenceRange AudioSequenceRange::fromJson(const nlohmann::json& object) {
    return {requireUInt64(object, "first"), requireUInt64(object, "last")};
}

} // namespace vesk
