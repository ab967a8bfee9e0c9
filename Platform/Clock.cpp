#include "Platform/Clock.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace vesk {

namespace {

// The object that delivers work to the calling thread's event loop.
QObject* currentThreadContext() {
    return QAbstractEventDispatcher::instance(QThread::currentThread());
}

bool isCurrentThread(QObject* context) {
    return context && context->thread() == QThread::currentThread();
}

struct SleepState {
    std::coroutine_handle<> handle;
    std::atomic<bool> done{false};
    bool cancelled = false;
    TimerHandle timer;
    CancellationRegistration registration;
};

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Duration delay, CancellationToken token)
        : m_clock(clock), m_delay(delay), m_token(std::move(token)), m_state(std::make_shared<SleepState>()) {}

    bool await_ready() const noexcept { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        QObject* context = currentThreadContext();
        m_state->timer = m_clock.schedule(m_delay, [state = m_state] {
            if (!state->done.exchange(true)) state->handle.resume();
        });
        // Cancellation may come from any thread, even from inside this call:
        // resumption is always posted so the frame is never resumed while
        // await_suspend is still on the stack.
        m_state->registration = m_token.onCancel([state = m_state, context = QPointer<QObject>(context)] {
            if (state->done.exchange(true)) return;
            state->timer.cancel();
            state->cancelled = true;
            if (context) {
                QMetaObject::invokeMethod(context.data(), [state] { state->handle.resume(); }, Qt::QueuedConnection);
            } else {
                state->handle.resume();
            }
        });
    }

    void await_resume() {
        m_state->registration.reset();
        if (m_state->cancelled || m_token.isCancelled()) {
            m_state->timer.cancel();
            throw CancellationError();
        }
    }

private:
    Clock& m_clock;
    Duration m_delay;
    CancellationToken m_token;
    std::shared_ptr<SleepState> m_state;
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay, CancellationToken token) {
    co_await SleepAwaiter(*this, delay, std::move(token));
}

QCoro::Task<void> Clock::sleepUntil(Duration uptimeDeadline, CancellationToken token) {
    co_await SleepAwaiter(*this, std::max(Duration::zero(), uptimeDeadline - uptime()), std::move(token));
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

// MARK: SystemClock

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

Duration SystemClock::uptime() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

TimerHandle Clock::schedule(Duration delay, std::function<void()> fn) {
    return scheduleOn(currentThreadContext(), delay, std::move(fn));
}

TimerHandle SystemClock::scheduleOn(QObject* context, Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto start = [this, cancelled, fn = std::move(fn)](Duration remaining) mutable {
        // Round up so a timer never fires before its deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(remaining, Duration::zero()));
        QTimer::singleShot(ms, Qt::PreciseTimer, currentThreadContext(), [cancelled, fn = std::move(fn)] {
            if (!cancelled->load()) fn();
        });
    };
    if (!context || isCurrentThread(context)) {
        start(delay);
    } else {
        // The timer is set on the other thread; its deadline still counts from now.
        const auto deadline = uptime() + delay;
        QMetaObject::invokeMethod(
            context, [this, deadline, start = std::move(start)]() mutable { start(deadline - uptime()); },
            Qt::QueuedConnection);
    }
    return TimerHandle(cancelled);
}

bool SystemClock::sleepBlocking(Duration delay, const CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    auto registration = token.onCancel([&] {
        std::lock_guard lock(mutex);
        cancelled = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait_for(lock, delay, [&] { return cancelled; });
    return !cancelled;
}

// MARK: ManualClock

struct ManualClock::Core {
    std::mutex mutex;
    std::condition_variable changed;
};

struct ManualClock::Sleeper {
    Duration deadline;
    std::uint64_t seq;
    std::thread::id thread;
    bool woken = false;
    bool cancelled = false;
};

// A timer handed to its own thread: run by that thread's event loop or by
// the thread itself while it waits inside the clock, whichever comes first.
struct ManualClock::Delivery {
    std::function<void()> fn;
    QThread* thread = nullptr;
    std::shared_ptr<Core> core;
    std::atomic<bool> claimed{false};
    bool done = false; // guarded by core->mutex

    void run() {
        if (claimed.exchange(true)) return;
        fn();
        finish();
    }
    void drop() {
        if (!claimed.exchange(true)) finish();
    }
    void finish() {
        std::lock_guard lock(core->mutex);
        done = true;
        core->changed.notify_all();
    }
};

namespace {

// Posted to the owner's event loop; a loop that goes away without running it
// releases the thread waiting for it.
struct DeliveryTicket {
    std::function<void()> drop;
    ~DeliveryTicket() {
        if (drop) drop();
    }
};

} // namespace

ManualClock::ManualClock(QDateTime wallStart, Duration uptimeStart)
    : m_core(std::make_shared<Core>()),
      m_mutex(m_core->mutex),
      m_changed(m_core->changed),
      m_wallStart(std::move(wallStart)),
      m_uptimeStart(uptimeStart),
      m_now(uptimeStart) {}

ManualClock::~ManualClock() {
    // A dropped callback may own objects whose destructors schedule again:
    // release them outside the lock until none is left.
    for (;;) {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(m_mutex);
            entries.swap(m_entries);
        }
        if (entries.empty()) break;
    }
}

QDateTime ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_uptimeStart + m_wallShift);
    return m_wallStart.addMSecs(elapsed.count());
}

Duration ManualClock::uptime() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

TimerHandle ManualClock::scheduleOn(QObject* context, Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{m_now + std::max(delay, Duration::zero()), m_seq++, std::move(fn),
                              QPointer<QObject>(context), context != nullptr, cancelled});
    m_changed.notify_all();
    return TimerHandle(cancelled);
}

void ManualClock::runHandedOffLocked(std::unique_lock<std::mutex>& lock) {
    auto* self = QThread::currentThread();
    // Running one unlocks the clock, so more may arrive meanwhile.
    for (;;) {
        std::vector<std::shared_ptr<Delivery>> mine;
        std::erase_if(m_handedOff, [&](const std::shared_ptr<Delivery>& d) {
            if (d->thread != self) return false;
            mine.push_back(d);
            return true;
        });
        if (mine.empty()) return;
        lock.unlock();
        for (const auto& delivery : mine) delivery->run();
        lock.lock();
    }
}

bool ManualClock::waitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                             std::optional<std::chrono::milliseconds> limit) {
    const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        runHandedOffLocked(lock);
        if (done()) return true;
        if (!limit) {
            m_changed.wait(lock);
        } else if (m_changed.wait_until(lock, until) == std::cv_status::timeout) {
            runHandedOffLocked(lock);
            return done();
        }
    }
}

void ManualClock::becomeMoverLocked(std::unique_lock<std::mutex>& lock) {
    const auto self = std::this_thread::get_id();
    // Entering the clock ends this thread's turn after a wake-up.
    std::erase(m_running, self);
    m_changed.notify_all();
    waitLocked(lock, [&] { return !m_mover || *m_mover == self; }, std::nullopt);
    m_mover = self;
    ++m_moverDepth;
}

void ManualClock::stopMovingLocked() {
    if (--m_moverDepth == 0) m_mover.reset();
    m_changed.notify_all();
}

bool ManualClock::sleepBlocking(Duration delay, const CancellationToken& token) {
    if (token.isCancelled()) return false;
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->thread = std::this_thread::get_id();
    auto registration = token.onCancel([core = m_core, sleeper] {
        std::lock_guard lock(core->mutex);
        sleeper->cancelled = true;
        core->changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    std::erase(m_running, sleeper->thread);
    sleeper->deadline = m_now + std::max(delay, Duration::zero());
    sleeper->seq = m_seq++;
    m_sleepers.push_back(sleeper);
    m_changed.notify_all();
    for (;;) {
        runHandedOffLocked(lock);
        if (sleeper->woken || sleeper->cancelled) break;
        // The thread already moving time (a timer it runs sleeps) can only
        // wake itself.
        if ((m_autoAdvance && !m_mover) || m_mover == sleeper->thread) {
            m_mover = sleeper->thread;
            ++m_moverDepth;
            moveLocked(lock, sleeper->deadline, sleeper.get());
            stopMovingLocked();
            continue;
        }
        m_changed.wait(lock);
    }
    std::erase(m_sleepers, sleeper);
    return !sleeper->cancelled || sleeper->woken;
}

void ManualClock::pruneCancelledLocked() const {
    std::erase_if(m_entries, [](const Entry& e) { return e.cancelled->load(); });
}

void ManualClock::advance(Duration delta) {
    std::unique_lock lock(m_mutex);
    becomeMoverLocked(lock);
    moveLocked(lock, m_now + std::max(delta, Duration::zero()), nullptr);
    stopMovingLocked();
}

void ManualClock::advanceTo(Duration target) {
    std::unique_lock lock(m_mutex);
    becomeMoverLocked(lock);
    moveLocked(lock, target, nullptr);
    stopMovingLocked();
}

void ManualClock::moveLocked(std::unique_lock<std::mutex>& lock, Duration target, const Sleeper* own) {
    for (;;) {
        pruneCancelledLocked();
        auto entry = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.seq < b.seq;
        });
        std::shared_ptr<Sleeper> sleeper;
        for (const auto& s : m_sleepers) {
            if (s->woken || s->cancelled) continue;
            if (!sleeper || s->deadline < sleeper->deadline ||
                (s->deadline == sleeper->deadline && s->seq < sleeper->seq)) {
                sleeper = s;
            }
        }
        const bool hasEntry = entry != m_entries.end() && entry->deadline <= target;
        const bool hasSleeper = sleeper && sleeper->deadline <= target;
        if (!hasEntry && !hasSleeper) {
            m_now = std::max(m_now, target);
            m_changed.notify_all();
            return;
        }
        if (hasSleeper && (!hasEntry || sleeper->deadline < entry->deadline ||
                           (sleeper->deadline == entry->deadline && sleeper->seq < entry->seq))) {
            m_now = std::max(m_now, sleeper->deadline);
            sleeper->woken = true;
            m_changed.notify_all();
            if (sleeper.get() == own) return;
            // Time stands while the woken thread acts on what it sees now.
            const auto thread = sleeper->thread;
            m_running.push_back(thread);
            const bool settled = waitLocked(
                lock, [&] { return std::find(m_running.begin(), m_running.end(), thread) == m_running.end(); },
                settleLimit);
            if (!settled) std::erase(m_running, thread);
            continue;
        }
        Entry due = std::move(*entry);
        m_entries.erase(entry);
        m_now = std::max(m_now, due.deadline);
        m_changed.notify_all();
        if (due.cancelled->load()) continue;
        auto fn = [fn = std::move(due.fn), cancelled = due.cancelled] {
            if (!cancelled->load()) fn();
        };
        QObject* context = due.context.data();
        // The thread's loop that owned the timer is gone, and the timer with it.
        if (due.bound && !context) continue;
        if (!context || isCurrentThread(context)) {
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        auto delivery = std::make_shared<Delivery>();
        delivery->fn = std::move(fn);
        delivery->thread = context->thread();
        delivery->core = m_core;
        m_handedOff.push_back(delivery);
        m_changed.notify_all(); // the owner may be waiting inside the clock
        auto ticket = std::make_shared<DeliveryTicket>();
        ticket->drop = [weak = std::weak_ptr<Delivery>(delivery)] {
            if (auto d = weak.lock()) d->drop();
        };
        QMetaObject::invokeMethod(context, [delivery, ticket] { delivery->run(); }, Qt::QueuedConnection);
        // Time stands until the owner has run it.
        if (!waitLocked(lock, [&] { return delivery->done; }, handOffLimit)) {
            qWarning("ManualClock: a timer handed to another thread did not run in time; moving on");
        }
        std::erase(m_handedOff, delivery);
    }
}

bool ManualClock::advanceToNextTimer() {
    const auto next = nextDeadline();
    if (!next) return false;
    advanceTo(*next);
    return true;
}

std::optional<Duration> ManualClock::nextDeadline() const {
    std::lock_guard lock(m_mutex);
    pruneCancelledLocked();
    std::optional<Duration> best;
    for (const auto& e : m_entries) {
        if (!best || e.deadline < *best) best = e.deadline;
    }
    return best;
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(m_mutex);
    pruneCancelledLocked();
    return m_entries.size();
}

void ManualClock::setAutoAdvance(bool on) {
    std::lock_guard lock(m_mutex);
    m_autoAdvance = on;
}

void ManualClock::shiftWallTime(Duration delta) {
    std::lock_guard lock(m_mutex);
    m_wallShift += delta;
}

} // namespace vesk
