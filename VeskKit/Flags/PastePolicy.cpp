#include "VeskKit/Flags/PastePolicy.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<bool> g_v2Enabled{false};
}

bool PastePolicy::v2Enabled() {
    return g_v2Enabled.load();
}

void PastePolicy::apply(bool v2Enabled) {
    g_v2Enabled.store(v2Enabled);
}

void PastePolicy::resetForTesting() {
    g_v2Enabled.store(false);
}

} // namespace vesk
