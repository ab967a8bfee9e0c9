#pragma once

#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// Checks from the bus's take lifecycle events that every take generation
// that starts ends exactly once, and counts starts, ends by outcome,
// cancellations and forced recoveries as bus counters. A generation started
// twice, or ended when it was not open, goes to the violation hook.
class TakeTraceMonitor {
public:
    static constexpr int streamBuffer = 64;
    static constexpr std::size_t maxOpenGenerations = 256;

    static TakeTraceMonitor& shared();

    explicit TakeTraceMonitor(AppEventBus& bus);
    ~TakeTraceMonitor();
    TakeTraceMonitor(const TakeTraceMonitor&) = delete;
    TakeTraceMonitor& operator=(const TakeTraceMonitor&) = delete;

    // Subscribes on the calling thread's event loop; twice subscribes once.
    void start();
    // Ends the subscription and forgets the open generations.
    void stop();
    bool isStarted() const;

    // Called on the subscription task; by default does nothing.
    void setOnViolation(std::function<void(const QString&)> hook);

    // One event, as the subscription delivers it.
    void handle(const AppEvent& event);

    // The decimal run right after the first "gen=", when there is one.
    static std::optional<std::int64_t> generation(const QString& detail);
    // The text after the first "outcome=" up to whitespace; "unknown" when
    // missing or empty.
    static QString outcome(const QString& detail);

private:
    struct Core;
    static void handleWith(const std::weak_ptr<Core>& core, const AppEvent& event);
    std::shared_ptr<Core> m_core;
};

} // namespace vesk
