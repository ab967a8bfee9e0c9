#pragma once

#include "Platform/Cancellation.h"

#include <QDateTime>
#include <QPointer>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesk {

using Duration = std::chrono::nanoseconds;

// A scheduled callback; cancel() guarantees it will not run if it has not
// started yet. Dropping the handle does not cancel.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : m_cancelled(std::move(cancelled)) {}
    void cancel() const {
        if (m_cancelled) m_cancelled->store(true);
    }
    bool isCancelled() const { return m_cancelled && m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The one source of time in logic: wall time for stamps, monotonic uptime for
// deadlines and time-outs, timers and sleeps. Real in the program, manual in
// tests, so long waits are tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time in UTC. Only for stamps shown or stored; never for deadlines.
    virtual QDateTime now() const = 0;
    // Monotonic time since an arbitrary origin; deadlines compare against it.
    virtual Duration uptime() const = 0;

    // Runs `fn` once after `delay` on the calling thread's event loop.
    TimerHandle schedule(Duration delay, std::function<void()> fn);
    // Runs `fn` once after `delay` (counted from now, whichever thread calls)
    // on the event loop of `context`'s thread.
    virtual TimerHandle scheduleOn(QObject* context, Duration delay, std::function<void()> fn) = 0;

    // For worker threads (never the main thread): blocks for `delay`.
    // Returns false when the token was cancelled first.
    virtual bool sleepBlocking(Duration delay, const CancellationToken& token = {}) = 0;

    // Suspends the coroutine for `delay`; throws CancellationError as soon as
    // the token is cancelled. Resumes on the thread that awaited.
    QCoro::Task<void> sleep(Duration delay, CancellationToken token = {});
    QCoro::Task<void> sleepUntil(Duration uptimeDeadline, CancellationToken token = {});

    // The process-wide real clock, for the composition root.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    Duration uptime() const override;
    TimerHandle scheduleOn(QObject* context, Duration delay, std::function<void()> fn) override;
    bool sleepBlocking(Duration delay, const CancellationToken& token = {}) override;
};

// Time moves only when a test says so (or, with auto-advance, when a thread
// blocks on it), and it is causal across threads: one thread at a time moves
// it, item by item in deadline order (ties in the order they were set):
// - a timer of the moving thread runs inline; a timer of another thread is
//   handed to that thread and time stands until it has run;
// - a thread blocked in sleepBlocking wakes exactly at its deadline, and time
//   stands until it blocks on the clock again (or briefly, when it does not).
// A thread waiting inside the clock runs the timers handed to it, so two
// threads that move time in turn never wait for each other.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                         Duration uptimeStart = std::chrono::seconds(1000));
    ~ManualClock() override;

    QDateTime now() const override;
    Duration uptime() const override;
    TimerHandle scheduleOn(QObject* context, Duration delay, std::function<void()> fn) override;
    bool sleepBlocking(Duration delay, const CancellationToken& token = {}) override;

    void advance(Duration delta);
    void advanceTo(Duration uptimeTarget);
    // Jumps to the earliest pending timer and fires it; false when none.
    bool advanceToNextTimer();
    std::optional<Duration> nextDeadline() const;
    std::size_t pendingTimers() const;

    // When on, a blocking sleeper moves time to its own deadline instead of
    // waiting, so simulated latencies cost nothing in real time.
    void setAutoAdvance(bool on);
    // Moves wall time (a user changing the system clock) without touching uptime.
    void shiftWallTime(Duration delta);

    // Real time the mover waits for a thread that does not answer: another
    // thread's timer that is not run (its thread is blocked elsewhere), or a
    // woken sleeper that does not block on the clock again.
    static constexpr std::chrono::milliseconds handOffLimit{2000};
    static constexpr std::chrono::milliseconds settleLimit{50};

    struct Core;

private:
    struct Entry {
        Duration deadline;
        std::uint64_t seq;
        std::function<void()> fn;
        QPointer<QObject> context;
        bool bound; // to a context, which may have gone since
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    struct Sleeper;
    struct Delivery;
    void pruneCancelledLocked() const;
    void moveLocked(std::unique_lock<std::mutex>& lock, Duration target, const Sleeper* own);
    void becomeMoverLocked(std::unique_lock<std::mutex>& lock);
    void stopMovingLocked();
    void runHandedOffLocked(std::unique_lock<std::mutex>& lock);
    // Waits (running timers handed to this thread) until `done` or `limit`; false on the limit.
    bool waitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                    std::optional<std::chrono::milliseconds> limit);

    std::shared_ptr<Core> m_core;
    std::mutex& m_mutex;
    std::condition_variable& m_changed;
    QDateTime m_wallStart;
    Duration m_uptimeStart;
    Duration m_now;
    Duration m_wallShift{0};
    std::uint64_t m_seq = 0;
    bool m_autoAdvance = false;
    mutable std::vector<Entry> m_entries;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
    std::vector<std::shared_ptr<Delivery>> m_handedOff;
    std::optional<std::thread::id> m_mover;
    int m_moverDepth = 0;
    // Woken sleepers' threads that have not yet blocked on the clock again.
    std::vector<std::thread::id> m_running;
};

} // namespace vesk
