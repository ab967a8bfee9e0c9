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

void runOn(QObject* context, std::function<void()> fn) {
    if (!context || isCurrentThread(context)) {
        fn();
    } else {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }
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

TimerHandle SystemClock::schedule(Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Round up so a timer never fires before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    QTimer::singleShot(ms, Qt::PreciseTimer, currentThreadContext(), [cancelled, fn = std::move(fn)] {
        if (!cancelled->load()) fn();
    });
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

ManualClock::ManualClock(QDateTime wallStart, Duration uptimeStart)
    : m_wallStart(std::move(wallStart)), m_uptimeStart(uptimeStart), m_now(uptimeStart) {}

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

TimerHandle ManualClock::schedule(Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{m_now + std::max(delay, Duration::zero()), m_seq++, std::move(fn),
                              QPointer<QObject>(currentThreadContext()), cancelled});
    return TimerHandle(cancelled);
}

bool ManualClock::sleepBlocking(Duration delay, const CancellationToken& token) {
    Duration deadline;
    bool autoAdvance;
    {
        std::lock_guard lock(m_mutex);
        deadline = m_now + std::max(delay, Duration::zero());
        autoAdvance = m_autoAdvance;
    }
    if (token.isCancelled()) return false;
    if (autoAdvance) {
        advanceTo(deadline);
        return !token.isCancelled();
    }
    bool cancelled = false;
    auto registration = token.onCancel([&] {
        std::lock_guard lock(m_mutex);
        cancelled = true;
        m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return cancelled || m_now >= deadline; });
    return !cancelled;
}

void ManualClock::pruneCancelledLocked() const {
    std::erase_if(m_entries, [](const Entry& e) { return e.cancelled->load(); });
}

void ManualClock::advance(Duration delta) {
    advanceTo(uptime() + std::max(delta, Duration::zero()));
}

void ManualClock::advanceTo(Duration target) {
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            pruneCancelledLocked();
            auto it = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.seq < b.seq;
            });
            if (it == m_entries.end() || it->deadline > target) {
                m_now = std::max(m_now, target);
                m_changed.notify_all();
                return;
            }
            entry = std::move(*it);
            m_entries.erase(it);
            m_now = std::max(m_now, entry.deadline);
            m_changed.notify_all();
        }
        if (entry.cancelled->load()) continue;
        runOn(entry.context.data(), [fn = std::move(entry.fn), cancelled = entry.cancelled] {
            if (!cancelled->load()) fn();
        });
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
