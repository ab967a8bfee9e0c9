#include "VeskKit/Diagnostics/StallSuspectSignpost.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Intervals stamped on a manual clock; uptime starts at 1000 s.
struct Fixture : ::testing::Test {
    ManualClock clock;
    void SetUp() override {
        StallSuspectSignpost::setClock(&clock);
        StallSuspectSignpost::clearRecordedIntervals();
    }
    void TearDown() override {
        StallSuspectSignpost::clearRecordedIntervals();
        StallSuspectSignpost::setClock(nullptr);
    }
    void run(const char* name, std::chrono::milliseconds length) {
        StallSuspectSignpost::interval(name, [&] { clock.advance(length); });
    }
};

using StallSuspectSignpostTest = Fixture;

} // namespace

TEST_F(StallSuspectSignpostTest, OnlyCanonicalMainThreadIntervalsAreSuspects) {
    for (const char* name : {"sync.reconcileConflict", "sync.epochReset", "history.delete", "ax.editableTarget.capture",
                             "Persist.save"})
        run(name, 100ms);
    std::thread([] { StallSuspectSignpost::interval("persist.save", [] {}); }).join();
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(0, 2000), std::nullopt);

    const int value = StallSuspectSignpost::interval("ax.readback", [&] {
        clock.advance(50ms);
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(0, 2000), "ax_readback");
}

TEST_F(StallSuspectSignpostTest, GreatestOverlapWinsAndTheOlderOnATie) {
    run("persist.save", 100ms);       // 1000.0 - 1000.1
    run("history.save", 100ms);       // 1000.1 - 1000.2
    run("pasteboard.restore", 300ms); // 1000.2 - 1000.5
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(1000.05, 1000.35), "pasteboard_restore");
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(1000.05, 1000.15), "persist_save");       // tie: older
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(1000.5, 1001), std::nullopt);             // touching only
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(999, 999.5), std::nullopt);
}

TEST_F(StallSuspectSignpostTest, ThrowingBodyIsStillRecordedAndTheErrorPassesThrough) {
    EXPECT_THROW(StallSuspectSignpost::interval("sync.mergeRemote",
                                                [&] {
                                                    clock.advance(10ms);
                                                    throw std::runtime_error("merge failed");
                                                }),
                 std::runtime_error);
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(0, 2000), "sync_merge_remote");
}

TEST_F(StallSuspectSignpostTest, KeepsTheLast32Intervals) {
    run("ownership.pass", 10ms); // the first: 1000.00 - 1000.01
    clock.advance(1s);
    for (int i = 0; i < StallSuspectSignpost::recordCapacity; ++i) run("sync.fetchPending", 1ms);
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(1000, 1000.01), std::nullopt);
    EXPECT_EQ(StallSuspectSignpost::mainThreadSuspect(1000, 1002), "sync_fetch_pending");
}
