#pragma once

// How many processors the machine has for parallel work: the count of
// performance cores where the system reports one ("hw.perflevel0.physicalcpu"
// on machines with performance levels) and the active processor count.
// Injectable so that callers sized by it can be tested on any machine.

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::platform {

struct ProcessorCountReading {
    // None when the system has no such value or it cannot be read.
    std::function<std::optional<std::int64_t>()> performanceCores;
    std::function<std::int64_t()> activeProcessors;

    // This machine. Linux has no performance levels, so only the active count answers.
    static ProcessorCountReading system();
};

// The performance-core count; when it is unreadable or not positive, the
// active processor count, at least 1.
std::int64_t performanceCoreCount(const ProcessorCountReading& reading);

} // namespace vesk::platform
