#pragma once

#include <QString>

#include <optional>

namespace vesk {

// The home of the program's persistent files.
class PersistenceController {
public:
    // The user's application-support folder (the generic data location,
    // ~/.local/share), created when missing; the temporary folder when it
    // cannot be had. Stores derive their own folders from it. Never fails.
    static QString supportDirectoryURL();

    // Points supportDirectoryURL() somewhere else (tests); std::nullopt goes
    // back to the standard location.
    static void setSupportDirectoryOverride(std::optional<QString> path);
};

} // namespace vesk
