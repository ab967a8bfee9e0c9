#include "VeskKit/Contracts/DictationLatencyTrace.h"

#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

DictationLatencyTrace makeTrace(std::optional<QString> logicalTakeID = std::nullopt) {
    return DictationLatencyTrace({
        .traceID = "trace-1",
        .clientRootSpanID = "span-1",
        .logicalTakeID = std::move(logicalTakeID),
        .launchID = "launch-1",
        .clientTakeID = QString("take-1"),
        .flow = "dictation_intent",
        .clientStartWallMs = 1'700'000'000'000,
        .baseMonotonicMs = 5000,
        .clientPlatform = "linux",
        .clientVersion = "0.1.0",
    });
}

// A wait started now whose answer lands in `result` once it ends.
struct Wait {
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();

    explicit Wait(QCoro::Task<bool> task) {
        [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), result);
    }
    // Delivers queued wake-ups, then reports.
    std::optional<bool> settle() const {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return *result;
    }
};

} // namespace

TEST(DictationLatencyTrace, CreationSeedsIdentifiersAndMetadata) {
    const auto trace = makeTrace();
    EXPECT_EQ(trace.logicalTakeID, "trace-1");
    EXPECT_TRUE(trace.marks.empty() && trace.counts.empty() && trace.spans.empty());
    EXPECT_FALSE(trace.sessionID || trace.requestID || trace.billableWordCount || trace.isReplay || trace.attempt ||
                 trace.parentTraceID);

    auto expected = ClientTelemetryIdentity::cachedStringMetadata();
    expected["launch_id"] = "launch-1"; // over the process's own launch id
    expected["logical_take_id"] = "trace-1";
    EXPECT_EQ(trace.stringMetadata, expected);

    EXPECT_EQ(makeTrace(QString("logical-9")).stringMetadata.at("logical_take_id"), "logical-9");
}

TEST(DictationLatencyTrace, MarksAreRoundedMillisecondsSinceTheBaseNeverNegative) {
    auto trace = makeTrace();
    const std::vector<std::pair<double, std::int64_t>> cases{
        {5012.5, 13}, {5012.4, 12}, {4960, 0}, {4999.5, 0}, {5000, 0}, {5000.5, 1}};
    for (const auto& [time, relative] : cases) EXPECT_EQ(trace.relativeMs(time), relative) << time;

    trace.mark("stop", 5100);
    trace.mark("stop", 5200);
    EXPECT_EQ(trace.marks.at("stop"), 200);
}

TEST(DictationLatencyTrace, CountersClampAtZeroAndLateCountersAtTheirCap) {
    auto trace = makeTrace();
    trace.setCount("frames", -3);
    EXPECT_EQ(trace.counts.at("frames"), 0);
    trace.setCount("retries", 4);
    trace.incrementCount("retries", -10);
    EXPECT_EQ(trace.counts.at("retries"), 0);
    trace.incrementCount("segments");
    trace.incrementCount("segments", 2);
    EXPECT_EQ(trace.counts.at("segments"), 3);

    for (int i = 0; i < 25; ++i) trace.incrementLateCount("guard_checks", 20);
    trace.incrementLateCount("never", -1);
    trace.incrementLateCount("at_zero_cap", 0);
    const std::vector<std::tuple<QString, std::int64_t, std::int64_t, std::int64_t>> sets{
        {"wait_ms", 15000, 10000, 10000}, {"negative", -5, 10, 0}, {"capless", 7, -2, 0}, {"plain", 7, 10, 7}};
    for (const auto& [name, value, cap, stored] : sets) trace.setLateCount(name, value, cap);

    const auto counts = trace.resolvedCounts();
    EXPECT_EQ(counts.at("guard_checks"), 20);
    EXPECT_EQ(counts.at("never"), 0);
    EXPECT_EQ(counts.at("at_zero_cap"), 0);
    for (const auto& [name, value, cap, stored] : sets) EXPECT_EQ(counts.at(name), stored) << name.toStdString();
    EXPECT_EQ(counts.at("segments"), 3);
}

TEST(DictationLatencyTrace, SpansAndQueriesReadOwnOrResolvedMarks) {
    auto trace = makeTrace();
    trace.mark("start", 5100);
    trace.mark("early_end", 5050);
    trace.markLate("late_end", 5400);

    trace.addSpan("late", "start", "late_end", "ok"); // the late mark is not consulted
    EXPECT_TRUE(trace.spans.empty());
    EXPECT_EQ(trace.span("late", "start", "late_end", "ok"), LatencyTraceSpan("late", 100, 400, "ok"));

    trace.addSpan("backwards", "start", "early_end", "ok");
    ASSERT_EQ(trace.spans.size(), 1u);
    EXPECT_EQ(trace.spans[0].startMs, 100);
    EXPECT_EQ(trace.spans[0].endMs, 50);
    EXPECT_EQ(trace.spans[0].durationMs, 0);
    EXPECT_EQ(trace.span("s", "start", "missing", "ok"), std::nullopt);

    EXPECT_EQ(trace.duration("start", "late_end"), 300);
    EXPECT_EQ(trace.duration("start", "early_end"), std::nullopt);
    EXPECT_EQ(trace.duration("start", "start"), 0);
    EXPECT_EQ(trace.duration("start", "missing"), std::nullopt);

    trace.mark("shared", 5100);
    trace.markLate("shared", 5150);
    EXPECT_EQ(trace.resolvedMarks().at("shared"), 150);
    EXPECT_EQ(trace.wallClockMs("shared"), trace.clientStartWallMs + 150);
    EXPECT_EQ(trace.wallClockMs("missing"), std::nullopt);
}

TEST(DictationLatencyTrace, SpanEncodesAllFiveKeysAlways) {
    EXPECT_EQ(LatencyTraceSpan("ws_open", 10, 4, "").toJson(),
              nlohmann::json({{"name", "ws_open"}, {"start_ms", 10}, {"end_ms", 4}, {"duration_ms", 0}, {"status", ""}}));
    EXPECT_EQ(LatencyTraceSpan("ws_open", 10, 42, "ok").toJson().at("duration_ms"), 32);
}

TEST(DictationLatencyTrace, CopiesShareOnlyTheLateState) {
    const auto original = makeTrace();
    auto copy = original;
    copy.markLate("ui_done_presented", 5300);
    copy.setLateCount("paste_checks", 2, 10);
    EXPECT_EQ(original.resolvedMarks().at("ui_done_presented"), 300);
    EXPECT_EQ(original.resolvedCounts().at("paste_checks"), 2);
    EXPECT_EQ(copy, original);

    copy.mark("paste_done", 5400);
    EXPECT_FALSE(original.resolvedMarks().contains("paste_done"));
    EXPECT_NE(copy, original);

    auto unrelated = makeTrace(); // equal fields, its own late state
    EXPECT_NE(unrelated, original);
    unrelated.markLate("ui_done_presented", 5300);
    unrelated.setLateCount("paste_checks", 2, 10);
    EXPECT_EQ(unrelated, original);
}

TEST(DictationLatencyTraceWait, AnswersAtOnceWithoutSuspendingWhenItCan) {
    ManualClock clock;
    auto trace = makeTrace();
    trace.mark("own", 5010);
    trace.markLate("late", 5020);

    EXPECT_EQ(Wait(trace.waitForMarks({}, 5s, clock)).result->value_or(true), false);
    EXPECT_EQ(*Wait(trace.waitForMarks({"own", "other"}, 5s, clock)).result, true);
    EXPECT_EQ(*Wait(trace.waitForMarks({"late"}, 5s, clock)).result, true);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(DictationLatencyTraceWait, AMarkWakesEveryWaiterOnItsNamesAndCancelsTheirTimeouts) {
    ManualClock clock;
    auto trace = makeTrace();
    const auto holder = trace; // a copy held elsewhere records the late mark
    Wait a1(trace.waitForMarks({"a"}, 5s, clock));
    Wait a2(trace.waitForMarks({"a", "c"}, 5s, clock));
    Wait b(trace.waitForMarks({"b"}, 5s, clock));
    EXPECT_EQ(clock.pendingTimers(), 3u);

    trace.mark("a", 5100); // an own mark after the wait began does not end it
    EXPECT_EQ(a1.settle(), std::nullopt);

    holder.markLate("a", 5100);
    EXPECT_EQ(a1.settle(), true);
    EXPECT_EQ(a2.settle(), true);
    EXPECT_EQ(b.settle(), std::nullopt);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    holder.markLate("a", 5200); // a second mark keeps the later value
    EXPECT_EQ(trace.resolvedMarks().at("a"), 200);

    clock.advance(5s);
    EXPECT_EQ(b.settle(), false);
}

TEST(DictationLatencyTraceWait, TimesOutOnTheClockAndIgnoresLaterMarks) {
    ManualClock clock;
    auto trace = makeTrace();
    Wait wait(trace.waitForMarks({"ui_done_presented"}, 5s, clock));
    clock.advance(4999ms);
    EXPECT_EQ(wait.settle(), std::nullopt);
    clock.advance(1ms);
    EXPECT_EQ(wait.settle(), false);

    trace.markLate("ui_done_presented", 6000);
    EXPECT_EQ(wait.settle(), false);
    EXPECT_EQ(trace.resolvedMarks().at("ui_done_presented"), 1000);
}

TEST(DictationLatencyTraceWait, CancellationAnswersFalseAlsoBeforeRegistration) {
    ManualClock clock;
    auto trace = makeTrace();

    CancellationSource running;
    Wait wait(trace.waitForMarks({"a"}, 5s, clock, running.token()));
    running.cancel();
    EXPECT_EQ(wait.settle(), false);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    CancellationSource early;
    early.cancel();
    Wait cancelledFirst(trace.waitForMarks({"a"}, 5s, clock, early.token()));
    EXPECT_EQ(cancelledFirst.settle(), false);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // The ended waits are gone: a mark and the clock touch nothing.
    trace.markLate("a", 5100);
    clock.advance(10s);
    EXPECT_EQ(wait.settle(), false);
}

TEST(DictationLatencyTraceWait, AMarkFromAnotherThreadWakesTheWaiterOnItsOwnThread) {
    ManualClock clock;
    auto trace = makeTrace();
    auto resumedOn = std::make_shared<std::optional<std::thread::id>>();
    auto answer = std::make_shared<bool>(false);
    [](QCoro::Task<bool> wait, std::shared_ptr<bool> out,
       std::shared_ptr<std::optional<std::thread::id>> where) -> QCoro::Task<void> {
        *out = co_await std::move(wait);
        *where = std::this_thread::get_id();
    }(trace.waitForMarks({"paste_done"}, 5s, clock), answer, resumedOn);

    std::thread([trace] { trace.markLate("paste_done", 5050); }).join();
    QCoreApplication::processEvents();
    ASSERT_TRUE(resumedOn->has_value());
    EXPECT_EQ(**resumedOn, std::this_thread::get_id());
    EXPECT_TRUE(*answer);
}
