#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vesk::platform {

// The "org.chromium.web-custom-data" pasteboard flavour: a map from type
// string to value string in Chromium's pickle layout (payload size, entry
// count, then key and value as UTF-16 unit count, little-endian units and
// zero padding to 4 bytes). The one codec of the process: the simulated
// hosts copy and paste with it too.
class ChromiumWebCustomData {
public:
    ChromiumWebCustomData() = delete;

    static constexpr const char* pasteboardType = "org.chromium.web-custom-data";

    // Nothing when a read fails, the payload size is not the length minus 4,
    // padding is missing or bytes are left over; a type that occurs twice
    // keeps its last value; an unpaired surrogate becomes U+FFFD.
    static std::optional<std::map<QString, QString>> decode(const QByteArray& data);
    // Entries in ascending order of their types.
    static QByteArray encode(const std::map<QString, QString>& entries);
};

} // namespace vesk::platform
