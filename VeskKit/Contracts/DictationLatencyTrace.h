#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Core/Json.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

// One named interval between two milestones of a trace, in milliseconds
// since the trace's base.
struct LatencyTraceSpan {
    QString name{};
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t durationMs = 0; // end - start, never below 0
    QString status{};

    LatencyTraceSpan() = default;
    LatencyTraceSpan(QString name, std::int64_t startMs, std::int64_t endMs, QString status);

    bool operator==(const LatencyTraceSpan&) const = default;

    // "name", "start_ms", "end_ms", "duration_ms", "status", always all five.
    nlohmann::json toJson() const;
};

// The shared, thread-safe companion of one latency trace: milestones and
// counters recorded after the trace was copied to several holders, and waits
// for such milestones. Only the trace creates and uses it.
class DictationLatencyTraceLateState : public std::enable_shared_from_this<DictationLatencyTraceLateState> {
public:
    void mark(const QString& name, std::int64_t value);
    void incrementCount(const QString& name, std::int64_t cap);
    void setCount(const QString& name, std::int64_t value, std::int64_t cap);

    // True as soon as one of `names` is marked (at once when one already
    // is); false for an empty set, when `timeout` passes on `clock` first or
    // when `token` is cancelled. Ends exactly once, whichever comes first,
    // and resumes on the awaiting thread.
    QCoro::Task<bool> waitForMarks(QSet<QString> names, Duration timeout, Clock& clock, CancellationToken token = {});

    std::map<QString, std::int64_t> marks() const;
    std::map<QString, std::int64_t> counts() const;

    struct WaitSlot;

private:
    struct Waiter {
        QSet<QString> names{};
        std::shared_ptr<WaitSlot> slot{};
        TimerHandle timeout{};
    };
    struct WaitAwaiter;

    // Whoever takes a waiter out of the map is the one who ends its wait.
    std::optional<Waiter> takeWaiter(std::uint64_t id);

    mutable std::mutex m_mutex;
    std::map<QString, std::int64_t> m_marks;
    std::map<QString, std::int64_t> m_counts;
    std::map<std::uint64_t, Waiter> m_waiters;
    std::uint64_t m_nextWaiterID = 1;
};

// How long the steps of one take took: milestones (milliseconds since the
// trace's base, on the monotonic clock), counters and spans. A value: each
// holder records into its own copy with mark/setCount/incrementCount/addSpan,
// while the late operations record into one state that every copy of the
// trace shares, and the resolved views see both.
class DictationLatencyTrace {
public:
    struct Params {
        QString traceID{};
        QString clientRootSpanID{};
        std::optional<QString> logicalTakeID{}; // traceID when absent
        QString launchID{};
        std::optional<QString> clientTakeID{};
        QString flow{};
        std::int64_t clientStartWallMs = 0;
        double baseMonotonicMs = 0;
        QString clientPlatform{};
        QString clientVersion{};
        std::optional<QString> osVersion{};
        std::optional<QString> appBundleID{};
        std::optional<QString> targetApp{};
        std::optional<QString> languageCode{};
        bool incognito = false;
    };

    // The string metadata starts from the process's cached metadata, with
    // "launch_id" and "logical_take_id" set over it.
    explicit DictationLatencyTrace(Params params);

    QString traceID{};
    QString clientRootSpanID{};
    QString logicalTakeID{};
    QString launchID{};
    std::optional<QString> clientTakeID{};
    QString flow{};
    std::int64_t clientStartWallMs = 0;
    double baseMonotonicMs = 0;
    std::optional<QString> sessionID{};
    std::optional<QString> requestID{};
    QString clientPlatform{};
    QString clientVersion{};
    std::optional<QString> osVersion{};
    std::optional<QString> appBundleID{};
    std::optional<QString> targetApp{};
    std::optional<QString> languageCode{};
    std::optional<std::int64_t> billableWordCount{};
    std::optional<bool> isReplay{};
    std::optional<std::int64_t> attempt{};
    std::optional<QString> parentTraceID{};
    bool incognito = false;
    std::map<QString, std::int64_t> marks{};
    std::map<QString, std::int64_t> counts{};
    std::vector<LatencyTraceSpan> spans{};
    std::map<QString, QString> stringMetadata{};

    // Recording into this copy. Times are readings of the clock that
    // `baseMonotonicMs` came from, in milliseconds.
    void mark(const QString& name, double timeMs);
    void setCount(const QString& name, std::int64_t value);
    void incrementCount(const QString& name, std::int64_t delta = 1);
    // Only from this copy's own marks; nothing when either is missing.
    void addSpan(const QString& name, const QString& startMark, const QString& endMark, const QString& status);

    // Recording into the state every copy shares.
    void markLate(const QString& name, double timeMs) const;
    void incrementLateCount(const QString& name, std::int64_t cap) const;
    void setLateCount(const QString& name, std::int64_t value, std::int64_t cap) const;

    // Milliseconds since the base, rounded half away from zero, never below 0.
    std::int64_t relativeMs(double timeMs) const;
    // Own values with the late ones laid over them.
    std::map<QString, std::int64_t> resolvedMarks() const;
    std::map<QString, std::int64_t> resolvedCounts() const;
    std::optional<std::int64_t> wallClockMs(const QString& mark) const;
    // Absent when a mark is missing or the end lies before the start.
    std::optional<std::int64_t> duration(const QString& startMark, const QString& endMark) const;
    // From the resolved marks; not added to `spans`.
    std::optional<LatencyTraceSpan> span(const QString& name, const QString& startMark, const QString& endMark,
                                         const QString& status) const;
    // True at once when this copy holds one of `names`; otherwise waits for
    // a late mark of one of them (later `mark` calls do not end the wait).
    QCoro::Task<bool> waitForMarks(QSet<QString> names, Duration timeout, Clock& clock,
                                   CancellationToken token = {}) const;

    // Fields, resolved views, spans and metadata; not the identity of the
    // shared state.
    bool operator==(const DictationLatencyTrace& other) const;

private:
    std::shared_ptr<DictationLatencyTraceLateState> m_lateState;
};

} // namespace vesk
