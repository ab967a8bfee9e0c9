#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEvent.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

namespace detail {
struct AppEventChannel;
struct AppEventBusState;
} // namespace detail

// One subscription to the bus: every event published after it was opened,
// through a buffer that keeps the newest events when the consumer falls
// behind. It lasts until the consumer ends it (cancel(), a cancelled wait
// in next(), or destruction); the bus never ends it.
class AppEventStream {
public:
    AppEventStream() = default;
    explicit AppEventStream(std::shared_ptr<detail::AppEventChannel> channel);
    AppEventStream(AppEventStream&&) noexcept = default;
    AppEventStream& operator=(AppEventStream&& other) noexcept;
    AppEventStream(const AppEventStream&) = delete;
    AppEventStream& operator=(const AppEventStream&) = delete;
    ~AppEventStream();

    // The oldest buffered event, waiting for one when none is buffered; no
    // value once the subscription has ended. Cancelling `token` ends the
    // subscription. Resumes on the awaiting thread. One consumer at a time.
    QCoro::Task<std::optional<AppEvent>> next(CancellationToken token = {});
    // The oldest buffered event without waiting.
    std::optional<AppEvent> tryNext();
    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::AppEventChannel> m_channel;
};

// The process-wide channel of diagnostic events and named counters. Each
// event is logged (category "EventBus"), kept in a ring of the newest 1024
// and handed to every live subscription. Counters are kept in memory and
// reach user defaults in one write per five-second burst, so they survive
// relaunches. Every operation may be called from any thread and never
// blocks on a subscriber.
class AppEventBus {
public:
    static constexpr int ringCapacity = 1024;
    static constexpr int defaultStreamBuffer = 64;
    static constexpr std::chrono::seconds counterFlushDelay{5};
    static inline const QString countersKey = QStringLiteral("vesk.diagnostics.counters");

    // The one bus of the process, over the standard user defaults and the
    // system clock.
    static AppEventBus& shared();

    AppEventBus(std::shared_ptr<platform::UserDefaults> defaults, Clock& clock);
    ~AppEventBus();
    AppEventBus(const AppEventBus&) = delete;
    AppEventBus& operator=(const AppEventBus&) = delete;

    void publish(const AppEvent& event);
    // Stamped now on the bus's clock.
    void publish(AppEvent::Category category, AppEvent::Severity severity, const QString& label,
                 const std::optional<QString>& detail = std::nullopt);

    // The newest `count` events, newest first.
    std::vector<AppEvent> recent(int count) const;
    // A buffer below one counts as one.
    AppEventStream stream(int buffer = defaultStreamBuffer);
    // Events that subscriber buffers discarded to make room for newer ones.
    std::int64_t droppedEventCount() const;

    void incrementCounter(const QString& name);
    std::map<QString, std::int64_t> counters() const;
    // Writes the counters now (the quit path calls this).
    void flushCounters();

private:
    void scheduleFlush();

    std::shared_ptr<detail::AppEventBusState> m_state;
};

} // namespace vesk
