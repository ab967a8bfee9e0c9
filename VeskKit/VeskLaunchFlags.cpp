#include "VeskKit/VeskLaunchFlags.h"

namespace vesk {

bool VeskLaunchFlags::axProbe(const platform::LaunchEnvironment& launch) {
    return launch.hasArgument(axProbeArgument);
}

bool VeskLaunchFlags::axProbe() {
    static const bool value = axProbe(platform::LaunchEnvironment::fromProcess());
    return value;
}

} // namespace vesk
