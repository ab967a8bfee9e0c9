#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vesk {

// The "org.chromium.web-custom-data" pasteboard flavour: a map from type
// string to value string in Chromium's pickle layout.
class ChromiumWebCustomData {
public:
    ChromiumWebCustomData() = delete;

    static constexpr const char* pasteboardType = "org.chromium.web-custom-data";

    // Nothing when a read fails or bytes are left over; a type that occurs
    // twice keeps its last value.
    static std::optional<std::map<QString, QString>> decode(const QByteArray& data);
    // Entries in ascending order of their types.
    static QByteArray encode(const std::map<QString, QString>& entries);
};

} // namespace vesk
