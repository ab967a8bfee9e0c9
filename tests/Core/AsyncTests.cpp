#include "Platform/Clock.h"
#include "VeskKit/Core/Async.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace vesk;

namespace {

void pumpEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(ManualClock, SleepersWakeInDeadlineOrderWithoutRealWaiting) {
    ManualClock clock;
    std::vector<int> order;
    auto sleeper = [&](Duration d, int id) -> QCoro::Task<void> {
        co_await clock.sleep(d);
        order.push_back(id);
    };
    auto a = sleeper(900s, 1);
    auto b = sleeper(5ms, 2);
    auto c = sleeper(900s, 3); // same deadline as a: scheduling order breaks the tie
    auto d = sleeper(2500ms, 4);

    clock.advance(2499ms);
    EXPECT_EQ(order, std::vector<int>({2}));
    clock.advance(1ms);
    EXPECT_EQ(order, std::vector<int>({2, 4}));
    clock.advance(1h);
    EXPECT_EQ(order, std::vector<int>({2, 4, 1, 3}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, WallTimeFollowsUptimeAndCanJumpAlone) {
    ManualClock clock;
    const auto wall = clock.now();
    const auto up = clock.uptime();
    clock.advance(90s);
    EXPECT_EQ(clock.now(), wall.addSecs(90));
    EXPECT_EQ(clock.uptime(), up + 90s);
    clock.shiftWallTime(-1h); // the user sets the clock back: deadlines do not move
    EXPECT_EQ(clock.now(), wall.addSecs(90 - 3600));
    EXPECT_EQ(clock.uptime(), up + 90s);
}

TEST(ManualClock, CancelledSleepThrowsEarlyAndExactlyOnce) {
    ManualClock clock;
    CancellationSource source;
    int resumed = 0;
    bool threwCancellation = false;
    // Lambda coroutines stay named: their captures live in the closure.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await clock.sleep(900s, source.token());
        } catch (const CancellationError&) {
            threwCancellation = true;
        }
        ++resumed;
    };
    auto task = body();
    source.cancel();
    pumpEvents();
    EXPECT_TRUE(threwCancellation);
    EXPECT_EQ(resumed, 1);
    clock.advance(901s); // the cancelled timer must not resume the frame again
    pumpEvents();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Already cancelled: no suspension at all.
    bool threw = false;
    auto againBody = [&]() -> QCoro::Task<void> {
        try {
            co_await clock.sleep(1s, source.token());
        } catch (const CancellationError&) {
            threw = true;
        }
    };
    auto again = againBody();
    EXPECT_TRUE(threw);
}

TEST(ManualClock, BlockingSleepOnWorkerWaitsForAdvanceOrAutoAdvances) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread worker([&] {
        EXPECT_TRUE(clock.sleepBlocking(250ms));
        woke = true;
    });
    const auto limit = clock.uptime() + 1h;
    while (!woke && clock.uptime() < limit) {
        clock.advance(50ms);
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(woke);

    clock.setAutoAdvance(true);
    const auto before = clock.uptime();
    std::thread auto_worker([&] { EXPECT_TRUE(clock.sleepBlocking(10s)); });
    auto_worker.join();
    EXPECT_EQ(clock.uptime(), before + 10s);

    clock.setAutoAdvance(false);
    CancellationSource source;
    std::thread cancelled_worker([&] { EXPECT_FALSE(clock.sleepBlocking(1h, source.token())); });
    source.cancel();
    cancelled_worker.join();
}

TEST(ManualClock, TimerFromAnotherThreadRunsOnItsOwnThread) {
    ManualClock clock;
    QThread thread;
    thread.start();
    QObject receiver;
    receiver.moveToThread(&thread);
    std::atomic<QThread*> ranOn{nullptr};
    QMetaObject::invokeMethod(&receiver, [&] {
        clock.schedule(1s, [&] { ranOn = QThread::currentThread(); });
    }, Qt::BlockingQueuedConnection);
    clock.advance(1s);
    for (int i = 0; i < 200 && !ranOn; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ranOn.load(), &thread);
    thread.quit();
    thread.wait();
}

// A dropped callback can own an object whose destructor schedules again on
// the same clock (a capture source detaching from its engine): the clock's
// own end must release those too, without touching freed storage.
TEST(ManualClock, CallbacksDroppedWithTheClockMayScheduleAgain) {
    struct Reschedules {
        ManualClock& clock;
        int& released;
        int depth;
        Reschedules(ManualClock& clock, int& released, int depth) : clock(clock), released(released), depth(depth) {}
        ~Reschedules() {
            ++released;
            if (depth > 0) clock.schedule(1s, [next = std::make_shared<Reschedules>(clock, released, depth - 1)] {});
        }
    };
    int released = 0;
    auto clock = std::make_unique<ManualClock>();
    for (int i = 0; i < 8; ++i) // enough to make the timer list grow while it is released
        clock->schedule(1s, [r = std::make_shared<Reschedules>(*clock, released, 2)] {});
    clock.reset();
    EXPECT_EQ(released, 8 * 3);
}

TEST(SystemClock, SleepAndCancellation) {
    SystemClock clock;
    const auto start = clock.uptime();
    test::runSync(clock.sleep(20ms));
    EXPECT_GE(clock.uptime() - start, 20ms);

    CancellationSource source;
    clock.schedule(5ms, [&] { source.cancel(); });
    EXPECT_THROW(test::runSync(clock.sleep(1h, source.token())), CancellationError);
}

TEST(TaskHandle, CancelStopsTheBodyAtItsNextWait) {
    ManualClock clock;
    int steps = 0;
    auto handle = spawn([&](CancellationToken token) -> QCoro::Task<void> {
        for (;;) {
            co_await clock.sleep(1s, token);
            ++steps;
        }
    });
    clock.advance(3s);
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(handle.isFinished());
    handle.cancel();
    pumpEvents();
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.error(), nullptr);
    clock.advance(10s);
    EXPECT_EQ(steps, 3);
}

TEST(TaskHandle, FinishedIsAwaitableAndErrorsAreKept) {
    ManualClock clock;
    auto handle = spawn([&](CancellationToken token) -> QCoro::Task<void> {
        co_await clock.sleep(1s, token);
        throw std::runtime_error("boom");
    });
    bool awaited = false;
    auto waiterBody = [&]() -> QCoro::Task<void> {
        co_await handle.finished();
        awaited = true;
    };
    auto waiter = waiterBody();
    clock.advance(1s);
    EXPECT_TRUE(awaited);
    ASSERT_NE(handle.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(handle.error()), std::runtime_error);
}

TEST(Workers, BlockingWorkRunsOffTheMainThreadAndResumesOnIt) {
    QThread* main = QThread::currentThread();
    QThread* workerThread = nullptr;
    auto task = [&]() -> QCoro::Task<int> {
        const int v = co_await runOnWorker([&] {
            workerThread = QThread::currentThread();
            return 41;
        });
        EXPECT_EQ(QThread::currentThread(), main);
        co_return v + 1;
    };
    EXPECT_EQ(test::runSync(task()), 42);
    EXPECT_NE(workerThread, main);
    EXPECT_TRUE(isMainThread());

    auto failing = []() -> QCoro::Task<void> {
        co_await runOnWorker([] { throw std::invalid_argument("bad"); });
    };
    EXPECT_THROW(test::runSync(failing()), std::invalid_argument);
}

TEST(SerialExecutor, KeepsSubmissionOrderOnOneThread) {
    SerialExecutor executor(QStringLiteral("dev.tarnel.vesk.test-serial"));
    std::vector<int> order;
    std::set<QThread*> threads;
    for (int i = 0; i < 200; ++i) {
        executor.post([&, i] {
            order.push_back(i);
            threads.insert(QThread::currentThread());
        });
    }
    auto last = [&]() -> QCoro::Task<int> {
        co_return co_await executor.run([&] { return static_cast<int>(order.size()); });
    };
    EXPECT_EQ(test::runSync(last()), 200);
    executor.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.count(QThread::currentThread()));
}
