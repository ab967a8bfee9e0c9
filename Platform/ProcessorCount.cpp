#include "Platform/ProcessorCount.h"

#include <unistd.h>

#include <algorithm>

namespace vesk::platform {

ProcessorCountReading ProcessorCountReading::system() {
    return {[] { return std::optional<std::int64_t>(); },
            [] { return std::int64_t(::sysconf(_SC_NPROCESSORS_ONLN)); }};
}

std::int64_t performanceCoreCount(const ProcessorCountReading& reading) {
    if (reading.performanceCores) {
        if (const auto cores = reading.performanceCores(); cores && *cores > 0) return *cores;
    }
    const std::int64_t active = reading.activeProcessors ? reading.activeProcessors() : 1;
    return std::max<std::int64_t>(1, active);
}

} // namespace vesk::platform
