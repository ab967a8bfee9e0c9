#include "Platform/Clock.h"

#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

QObject* mainContext() {
    return QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
}

// The waits of a readback schedule: each wake must land on its own deadline.
constexpr Duration readbackWaits[] = {80ms, 80ms, 120ms, 200ms, 320ms};

struct Wake {
    Duration at;      // uptime at the wake, from the worker's start
    bool sawReaction; // whether the main thread's reaction had run by then
};

} // namespace

// A worker moving time by its own sleeps (auto-advance) stops at every timer
// of the main thread and lets it run before going on, whether the timer was
// set by the main thread or by the worker itself for the main thread.
TEST(ManualClockCausality, AutoAdvancingWorkerLetsOtherThreadsTimersRunFirst) {
    for (const bool setByWorker : {false, true}) {
        SCOPED_TRACE(setByWorker ? "set by the worker" : "set by the main thread");
        ManualClock clock;
        clock.setAutoAdvance(true);
        const auto start = clock.uptime();
        std::atomic<bool> reacted{false};
        std::atomic<bool> reactedOnMain{false};
        auto reaction = [&] {
            reactedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            reacted = true;
        };
        if (!setByWorker) clock.scheduleOn(mainContext(), 50ms, reaction);
        std::vector<Wake> wakes;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            if (setByWorker) clock.scheduleOn(mainContext(), 50ms, reaction);
            for (const auto wait : readbackWaits) {
                EXPECT_TRUE(clock.sleepBlocking(wait));
                wakes.push_back({clock.uptime() - start, reacted.load()});
            }
            done = true;
        });
        ASSERT_TRUE(vesk::test::pumpUntil([&] { return done.load(); }));
        worker.join();
        ASSERT_EQ(wakes.size(), 5u);
        const Duration expected[] = {80ms, 160ms, 280ms, 480ms, 800ms};
        for (std::size_t i = 0; i < wakes.size(); ++i) {
            EXPECT_EQ(wakes[i].at, expected[i]) << "wake " << i;
            EXPECT_TRUE(wakes[i].sawReaction) << "wake " << i;
        }
        EXPECT_TRUE(reactedOnMain.load());
    }
}

// The main thread moving time in steps that do not divide the waits still
// wakes a sleeping worker exactly at its deadline, and holds time while the
// worker acts until it sleeps again.
TEST(ManualClockCausality, MainThreadStepsWakeAWorkerExactlyAtItsDeadlines) {
    ManualClock clock;
    std::vector<Duration> wakes;
    std::vector<Duration> seenAfterActing;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Join the clock first, so no step passes between reading the time
        // and going to sleep.
        clock.sleepBlocking(0ms);
        for (const auto wait : readbackWaits) {
            const auto from = clock.uptime();
            EXPECT_TRUE(clock.sleepBlocking(wait));
            wakes.push_back(clock.uptime() - from);
            // Real work takes real time; the clock must not move meanwhile.
            std::this_thread::sleep_for(2ms);
            seenAfterActing.push_back(clock.uptime() - from);
        }
        done = true;
    });
    while (!done.load()) clock.advance(7ms);
    worker.join();
    ASSERT_EQ(wakes.size(), 5u);
    for (std::size_t i = 0; i < wakes.size(); ++i) {
        EXPECT_EQ(wakes[i], readbackWaits[i]) << "wake " << i;
        EXPECT_EQ(seenAfterActing[i], readbackWaits[i]) << "wake " << i;
    }
}

// Two threads that move time in turn never wait on each other: a thread
// waiting for its turn runs the timers handed to it.
TEST(ManualClockCausality, ThreadsMovingTimeInTurnDoNotDeadlock) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    std::atomic<int> mainTimers{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            clock.scheduleOn(mainContext(), 1ms, [&] { ++mainTimers; });
            clock.sleepBlocking(2ms);
        }
        done = true;
    });
    while (!done.load()) clock.advance(1ms);
    worker.join();
    clock.advance(10ms);
    EXPECT_EQ(mainTimers.load(), 50);
}

// A timer whose thread's context is gone is dropped, and a cancelled one is
// never handed over.
TEST(ManualClockCausality, TimersOfAContextThatIsGoneAreDropped) {
    ManualClock clock;
    auto thread = std::make_unique<QThread>();
    thread->start();
    auto* context = new QObject;
    context->moveToThread(thread.get());
    int ran = 0;
    const auto cancelled = clock.scheduleOn(context, 5ms, [&] { ++ran; });
    cancelled.cancel();
    clock.scheduleOn(context, 10ms, [&] { ++ran; });
    // The context goes away with its queued work before the timer is due.
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    clock.advance(20ms);
    EXPECT_EQ(ran, 0);
    thread->quit();
    thread->wait();
}
