#pragma once

#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Workspace.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vesk {

class AppEventBus;

// Which process holds secure keyboard input at the moment of a paste, for
// how long it has been seen holding it, and whether it is the paste's own
// target. It only observes: the paste goes ahead whatever it reports.
class SecureInputOwner {
public:
    struct Observation {
        std::optional<std::int32_t> holderPID;
        std::optional<QString> holderBundleID;
        std::optional<QString> targetBundleID;
        bool holderIsTarget = false;
        std::int64_t holdSeconds = 0;
        bool operator==(const Observation&) const = default;
    };
    using ObservationSink = std::function<void(const Observation&)>;

    SecureInputOwner(platform::Input& input, platform::Workspace& workspace, AppEventBus& bus);

    // `now` is the uptime of the observation. With a holder it logs,
    // publishes "paste.secureInputObserved", counts and tells the sink.
    Observation observe(const std::optional<QString>& targetBundleID, std::optional<std::int32_t> targetPID,
                        Duration now);

    // Replaces the sink (none removes it); it is called on the observing thread.
    void setOnObservation(ObservationSink sink);

    static bool matches(std::optional<std::int32_t> holder, std::optional<std::int32_t> targetPID,
                        const std::optional<QString>& holderBundleID, const std::optional<QString>& targetBundleID);

private:
    std::int64_t holdSeconds(std::optional<std::int32_t> holder, Duration now);

    platform::Input& m_input;
    platform::Workspace& m_workspace;
    AppEventBus& m_bus;
    std::mutex m_holdLock;
    std::int32_t m_heldPID = 0;
    std::optional<Duration> m_firstSeen;
    std::mutex m_sinkLock;
    ObservationSink m_sink;
};

} // namespace vesk
