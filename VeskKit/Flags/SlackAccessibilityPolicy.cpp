#include "VeskKit/Flags/SlackAccessibilityPolicy.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<bool> g_noWritesEnabled{false};
}

bool SlackAccessibilityPolicy::noWritesEnabled() {
    return g_noWritesEnabled.load();
}

void SlackAccessibilityPolicy::apply(bool noWritesEnabled) {
    g_noWritesEnabled.store(noWritesEnabled);
}

void SlackAccessibilityPolicy::resetForTesting() {
    g_noWritesEnabled.store(false);
}

bool SlackAccessibilityPolicy::blocksWrites(const std::optional<QString>& bundleID, bool noWritesEnabled) {
    return noWritesEnabled && bundleID && bundleID->trimmed() == slackBundleID;
}

bool SlackAccessibilityPolicy::blocksWrites(const platform::AXElement& element, platform::Accessibility& accessibility,
                                            platform::Workspace& workspace) {
    if (!noWritesEnabled()) return false;
    const auto pid = accessibility.pid(element);
    if (!pid.ok() || pid.value <= 0) return false;
    const auto application = workspace.application(pid.value);
    if (!application || application->terminated) return false;
    return blocksWrites(application->bundleIdentifier, true);
}

} // namespace vesk
