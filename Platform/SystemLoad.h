#pragma once

#include <optional>

namespace vesk::platform {

// The host's cumulative CPU tick counters: busy is user + system + nice,
// total adds idle.
struct CpuLoadCounters {
    double busy = 0;
    double total = 0;
    bool operator==(const CpuLoadCounters&) const = default;
};

class SystemLoad {
public:
    virtual ~SystemLoad() = default;
    // Nothing when the counters cannot be read.
    virtual std::optional<CpuLoadCounters> sample() = 0;
};

} // namespace vesk::platform
