// A stored settings value (a hand-edited file), and the promise that what
// reads back writes text that reads back alike. Dictionaries go through
// QDataStream, whose own round trip is not ours to promise.
#include "FuzzSupport.h"
#include "Platform/Linux/SettingsUserDefaults.h"

using vesk::platform::SettingsUserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = SettingsUserDefaults::decode(QString::fromUtf8(vesk::fuzz::bytes(data, size)));
    if (!value || std::holds_alternative<QVariantMap>(*value)) return 0;
    const QString text = SettingsUserDefaults::encode(*value);
    const auto again = SettingsUserDefaults::decode(text);
    vesk::fuzz::check(again && SettingsUserDefaults::encode(*again) == text);
    return 0;
}
