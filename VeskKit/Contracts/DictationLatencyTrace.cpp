#include "VeskKit/Contracts/DictationLatencyTrace.h"

#include "VeskKit/Core/Time.h"
#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <tuple>

namespace vesk {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t clampToCap(std::int64_t value, std::int64_t cap) {
    return std::min(std::max<std::int64_t>(value, 0), std::max<std::int64_t>(cap, 0));
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInt64Max : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t spanDuration(std::int64_t startMs, std::int64_t endMs) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(endMs, startMs, &difference)) return endMs > startMs ? kInt64Max : 0;
    return std::max<std::int64_t>(difference, 0);
}

std::map<QString, std::int64_t> overlay(std::map<QString, std::int64_t> own,
                                        const std::map<QString, std::int64_t>& late) {
    for (const auto& [name, value] : late) own[name] = value;
    return own;
}

} // namespace

// MARK: LatencyTraceSpan

LatencyTraceSpan::LatencyTraceSpan(QString name, std::int64_t startMs, std::int64_t endMs, QString status)
    : name(std::move(name)),
      startMs(startMs),
      endMs(endMs),
      durationMs(spanDuration(startMs, endMs)),
      status(std::move(status)) {}

nlohmann::json LatencyTraceSpan::toJson() const {
    return {{"name", name}, {"start_ms", startMs}, {"end_ms", endMs}, {"duration_ms", durationMs}, {"status", status}};
}

// MARK: Late state

struct DictationLatencyTraceLateState::WaitSlot {
    std::coroutine_handle<> handle;
    QPointer<QObject> context;
    bool result = false;
};

namespace {

using WaitSlot = DictationLatencyTraceLateState::WaitSlot;

// Always queued to the awaiting thread, so a wait never resumes inside the
// call that ended it (a mark, a timer, a cancellation).
void finishWait(const std::shared_ptr<WaitSlot>& slot, bool result) {
    slot->result = result;
    const auto handle = slot->handle;
    if (slot->context) {
        QMetaObject::invokeMethod(slot->context.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
        handle.resume();
    }
}

QPointer<QObject> awaitingThreadContext() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) return dispatcher;
    return QCoreApplication::instance();
}

} // namespace

struct DictationLatencyTraceLateState::WaitAwaiter {
    std::shared_ptr<DictationLatencyTraceLateState> state;
    QSet<QString> names;
    Duration timeout;
    Clock& clock;
    CancellationToken token;
    std::shared_ptr<WaitSlot> slot = std::make_shared<WaitSlot>();
    CancellationRegistration registration;

    WaitAwaiter(std::shared_ptr<DictationLatencyTraceLateState> state, QSet<QString> names, Duration timeout,
                Clock& clock, CancellationToken token)
        : state(std::move(state)), names(std::move(names)), timeout(timeout), clock(clock), token(std::move(token)) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        slot->handle = handle;
        slot->context = awaitingThreadContext();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state->m_mutex);
            for (const QString& name : names) {
                if (state->m_marks.contains(name)) {
                    slot->result = true;
                    return false;
                }
            }
            id = state->m_nextWaiterID++;
            state->m_waiters.emplace(id, Waiter{names, slot, {}});
        }
        if (token.isCancelled() && state->takeWaiter(id)) {
            slot->result = false;
            return false;
        }

        std::weak_ptr<DictationLatencyTraceLateState> weak = state;
        auto expire = [weak, id] {
            if (auto alive = weak.lock()) {
                if (auto waiter = alive->takeWaiter(id)) finishWait(waiter->slot, false);
            }
        };
        registration = token.onCancel(expire);
        TimerHandle timer = clock.schedule(timeout, expire);
        bool attached = false;
        {
            std::lock_guard lock(state->m_mutex);
            if (auto it = state->m_waiters.find(id); it != state->m_waiters.end()) {
                it->second.timeout = timer;
                attached = true;
            }
        }
        // Already woken or cancelled between registering and here.
        if (!attached) timer.cancel();
        return true;
    }

    bool await_resume() {
        registration.reset();
        return slot->result;
    }
};

void DictationLatencyTraceLateState::mark(const QString& name, std::int64_t value) {
    std::vector<Waiter> woken;
    {
        std::lock_guard lock(m_mutex);
        m_marks[name] = value;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->second.names.contains(name)) {
                woken.push_back(std::move(it->second));
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& waiter : woken) {
        waiter.timeout.cancel();
        finishWait(waiter.slot, true);
    }
}

void DictationLatencyTraceLateState::incrementCount(const QString& name, std::int64_t cap) {
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(name);
    const std::int64_t old = it == m_counts.end() ? 0 : it->second;
    m_counts[name] = clampToCap(saturatingAdd(old, 1), cap);
}

void DictationLatencyTraceLateState::setCount(const QString& name, std::int64_t value, std::int64_t cap) {
    std::lock_guard lock(m_mutex);
    m_counts[name] = clampToCap(value, cap);
}

QCoro::Task<bool> DictationLatencyTraceLateState::waitForMarks(QSet<QString> names, Duration timeout, Clock& clock,
                                                               CancellationToken token) {
    if (names.isEmpty()) co_return false;
    co_return co_await WaitAwaiter{shared_from_this(), std::move(names), timeout, clock, std::move(token)};
}

std::optional<DictationLatencyTraceLateState::Waiter> DictationLatencyTraceLateState::takeWaiter(std::uint64_t id) {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_waiters.find(id);
        if (it == m_waiters.end()) return std::nullopt;
        waiter = std::move(it->second);
        m_waiters.erase(it);
    }
    waiter->timeout.cancel();
    return waiter;
}

std::map<QString, std::int64_t> DictationLatencyTraceLateState::marks() const {
    std::lock_guard lock(m_mutex);
    return m_marks;
}

std::map<QString, std::int64_t> DictationLatencyTraceLateState::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

// MARK: DictationLatencyTrace

DictationLatencyTrace::DictationLatencyTrace(Params params)
    : traceID(std::move(params.traceID)),
      clientRootSpanID(std::move(params.clientRootSpanID)),
      logicalTakeID(params.logicalTakeID.value_or(traceID)),
      launchID(std::move(params.launchID)),
      clientTakeID(std::move(params.clientTakeID)),
      flow(std::move(params.flow)),
      clientStartWallMs(params.clientStartWallMs),
      baseMonotonicMs(params.baseMonotonicMs),
      clientPlatform(std::move(params.clientPlatform)),
      clientVersion(std::move(params.clientVersion)),
      osVersion(std::move(params.osVersion)),
      appBundleID(std::move(params.appBundleID)),
      targetApp(std::move(params.targetApp)),
      languageCode(std::move(params.languageCode)),
      incognito(params.incognito),
      stringMetadata(ClientTelemetryIdentity::cachedStringMetadata()),
      m_lateState(std::make_shared<DictationLatencyTraceLateState>()) {
    stringMetadata[QStringLiteral("launch_id")] = launchID;
    stringMetadata[QStringLiteral("logical_take_id")] = logicalTakeID;
}

std::int64_t DictationLatencyTrace::relativeMs(double timeMs) const {
    const double rounded = roundHalfAwayFromZero(timeMs - baseMonotonicMs);
    if (!(rounded > 0)) return 0; // negative, zero or NaN
    if (rounded >= 9.2e18) return kInt64Max;
    return static_cast<std::int64_t>(rounded);
}

void DictationLatencyTrace::mark(const QString& name, double timeMs) {
    marks[name] = relativeMs(timeMs);
}

void DictationLatencyTrace::setCount(const QString& name, std::int64_t value) {
    counts[name] = std::max<std::int64_t>(value, 0);
}

void DictationLatencyTrace::incrementCount(const QString& name, std::int64_t delta) {
    auto it = counts.find(name);
    const std::int64_t old = it == counts.end() ? 0 : it->second;
    counts[name] = std::max<std::int64_t>(saturatingAdd(old, delta), 0);
}

void DictationLatencyTrace::addSpan(const QString& name, const QString& startMark, const QString& endMark,
                                    const QString& status) {
    auto start = marks.find(startMark);
    auto end = marks.find(endMark);
    if (start == marks.end() || end == marks.end()) return;
    spans.emplace_back(name, start->second, end->second, status);
}

void DictationLatencyTrace::markLate(const QString& name, double timeMs) const {
    m_lateState->mark(name, relativeMs(timeMs));
}

void DictationLatencyTrace::incrementLateCount(const QString& name, std::int64_t cap) const {
    m_lateState->incrementCount(name, cap);
}

void DictationLatencyTrace::setLateCount(const QString& name, std::int64_t value, std::int64_t cap) const {
    m_lateState->setCount(name, value, cap);
}

std::map<QString, std::int64_t> DictationLatencyTrace::resolvedMarks() const {
    return overlay(marks, m_lateState->marks());
}

std::map<QString, std::int64_t> DictationLatencyTrace::resolvedCounts() const {
    return overlay(counts, m_lateState->counts());
}

std::optional<std::int64_t> DictationLatencyTrace::wallClockMs(const QString& mark) const {
    const auto resolved = resolvedMarks();
    auto it = resolved.find(mark);
    if (it == resolved.end()) return std::nullopt;
    return saturatingAdd(clientStartWallMs, it->second);
}

std::optional<std::int64_t> DictationLatencyTrace::duration(const QString& startMark, const QString& endMark) const {
    const auto resolved = resolvedMarks();
    auto start = resolved.find(startMark);
    auto end = resolved.find(endMark);
    if (start == resolved.end() || end == resolved.end() || end->second < start->second) return std::nullopt;
    return end->second - start->second;
}

std::optional<LatencyTraceSpan> DictationLatencyTrace::span(const QString& name, const QString& startMark,
                                                            const QString& endMark, const QString& status) const {
    const auto resolved = resolvedMarks();
    auto start = resolved.find(startMark);
    auto end = resolved.find(endMark);
    if (start == resolved.end() || end == resolved.end()) return std::nullopt;
    return LatencyTraceSpan(name, start->second, end->second, status);
}

QCoro::Task<bool> DictationLatencyTrace::waitForMarks(QSet<QString> names, Duration timeout, Clock& clock,
                                                      CancellationToken token) const {
    for (const QString& name : names) {
        if (marks.contains(name)) co_return true;
    }
    // Held by the frame: the wait outlives this copy if it has to.
    auto lateState = m_lateState;
    co_return co_await lateState->waitForMarks(std::move(names), timeout, clock, std::move(token));
}

bool DictationLatencyTrace::operator==(const DictationLatencyTrace& other) const {
    auto fields = [](const DictationLatencyTrace& t) {
        return std::tie(t.traceID, t.clientRootSpanID, t.logicalTakeID, t.launchID, t.clientTakeID, t.flow,
                        t.clientStartWallMs, t.baseMonotonicMs, t.sessionID, t.requestID, t.clientPlatform,
                        t.clientVersion, t.osVersion, t.appBundleID, t.targetApp, t.languageCode,
                        t.billableWordCount, t.isReplay, t.attempt, t.parentTraceID, t.incognito);
    };
    return fields(*this) == fields(other) && resolvedMarks() == other.resolvedMarks() &&
           resolvedCounts() == other.resolvedCounts() && spans == other.spans &&
           stringMetadata == other.stringMetadata;
}

} // namespace vesk
