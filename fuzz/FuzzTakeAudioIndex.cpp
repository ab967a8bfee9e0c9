// The retained-audio index file: an array of entries.
#include "FuzzSupport.h"
#include "VeskKit/Audio/TakeAudioStoreTypes.h"
#include "VeskKit/Core/Json.h"

using Entry = vesk::TakeAudioStoreTypes::IndexEntry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document = vesk::decodeJsonOrDiscarded(vesk::fuzz::bytes(data, size));
    if (!document.is_array()) return 0;
    for (const auto& element : document) {
        try {
            const Entry entry = Entry::fromJson(element);
            (void)entry.resolvedLifecycleState();
            (void)entry.toJson();
        } catch (const vesk::JsonDecodeError&) {
        }
    }
    return 0;
}
