#pragma once

#include <QLatin1String>

namespace vesk {

// Switches the second-generation paste behaviour on. Set from the remote
// flag by the application, read cheaply from any thread; not persisted, so
// every process starts with it off.
class PastePolicy {
public:
    static constexpr QLatin1String flagName{"macos_paste_v2"};

    static bool v2Enabled();
    static void apply(bool v2Enabled);
    static void resetForTesting();
};

} // namespace vesk
