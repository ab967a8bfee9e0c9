#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// The device and network facts attached to a failed take.
struct DictationFailureAttribution {
    std::optional<QString> netPath{};
    std::optional<bool> lowPower{};
    std::optional<QString> thermal{};
    std::optional<std::int64_t> batteryPct{};
    std::optional<bool> charging{};
    std::optional<std::int64_t> wsCloseCode{};
    std::optional<std::int64_t> urlErrorCode{};
    std::optional<bool> netPathSatisfied{};
    std::optional<bool> netPathExpensive{};
    std::optional<bool> netPathConstrained{};
    std::optional<std::int64_t> netPathAgeMs{};
    std::optional<std::int64_t> appUptimeMs{};
    std::optional<std::int64_t> wakeGeneration{};
    std::optional<std::int64_t> networkMonitorGeneration{};

    bool operator==(const DictationFailureAttribution&) const = default;
};

// Asked by the take driver when a take fails; never fails itself.
class DictationFailureAttributionProviding {
public:
    virtual ~DictationFailureAttributionProviding() = default;
    virtual DictationFailureAttribution capture() = 0;
};

} // namespace vesk
