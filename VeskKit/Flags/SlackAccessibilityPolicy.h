#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace vesk {

// Forbids accessibility writes (selection changes, whole-field probes after a
// write) into the Slack desktop application while its remote flag is on.
// Read from any thread; not persisted, so every process starts with it off.
class SlackAccessibilityPolicy {
public:
    static constexpr QLatin1String flagName{"macos_slack_no_ax_writes"};
    static constexpr QLatin1String slackBundleID{"com.tinyspeck.slackmacgap"};

    static bool noWritesEnabled();
    static void apply(bool noWritesEnabled);
    static void resetForTesting();

    // True only when the switch is on and the bundle identifier, trimmed of
    // white space, is Slack's exactly (case-sensitive).
    static bool blocksWrites(const std::optional<QString>& bundleID, bool noWritesEnabled);
    // The same for the application owning `element`, with the current
    // switch. An element whose process cannot be told or has gone is not
    // blocked.
    static bool blocksWrites(const platform::AXElement& element, platform::Accessibility& accessibility,
                             platform::Workspace& workspace);
};

} // namespace vesk
