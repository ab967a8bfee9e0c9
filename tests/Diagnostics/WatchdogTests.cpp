#include "VeskKit/Diagnostics/MainThreadWatchdog.h"
#include "VeskKit/Diagnostics/StallSuspectSignpost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};

    std::vector<AppEvent> events(const QString& label) const {
        std::vector<AppEvent> out;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity))
            if (e.label == label) out.insert(out.begin(), e);
        return out;
    }
    std::int64_t counter(const QString& name) const {
        const auto all = bus.counters();
        const auto it = all.find(name);
        return it == all.end() ? 0 : it->second;
    }
};

} // namespace

TEST(MainThreadWatchdog, ThresholdBurstsAndCounters) {
    Fixture f;
    MainThreadWatchdog watchdog(f.bus, f.defaults, f.clock);
    StallSuspectSignpost::clearRecordedIntervals();
    watchdog.landBeat(10.0, 10.25); // exactly the threshold: not a stall
    EXPECT_EQ(f.counter("main.stall"), 0);
    watchdog.landBeat(20.0, 20.251);
    ASSERT_EQ(f.events("main.stall").size(), 1u);
    EXPECT_EQ(f.events("main.stall")[0].detail, "251ms");
    EXPECT_EQ(f.events("main.stall")[0].category, AppEvent::Category::mainThread);
    EXPECT_EQ(f.events("main.stall")[0].severity, AppEvent::Severity::warning);

    // One 2 s stall: the beats queued behind it land together and are the same stall.
    for (int i = 0; i < 20; ++i) watchdog.landBeat(30.0 + i * 0.1, 32.0);
    EXPECT_EQ(f.events("main.stall").size(), 2u);
    EXPECT_EQ(f.events("main.stall")[1].detail, "2000ms");
    EXPECT_EQ(f.counter("main.stall"), 2);
    EXPECT_EQ(f.counter("main.stall.500ms"), 1);
    EXPECT_EQ(f.counter("main.stall.1s"), 1);
}

TEST(MainThreadWatchdog, StormLimitPublishesTwentyPerMinute) {
    Fixture f;
    MainThreadWatchdog watchdog(f.bus, f.defaults, f.clock);
    for (int i = 0; i < 21; ++i) watchdog.landBeat(100.0 + i, 100.3 + i); // landings 100.3 ... 120.3
    EXPECT_EQ(f.counter("main.stall"), 21);
    EXPECT_EQ(f.events("main.stall").size(), 20u);
    // Unpublished stalls fill the window too: with 100.3 gone it would still
    // hold 21, so events resume once two have left.
    watchdog.landBeat(161.0, 161.31);
    EXPECT_EQ(f.events("main.stall").size(), 21u);
}

TEST(MainThreadWatchdog, SamplesEachOutstandingBeatOnceAndTenPerMinute) {
    Fixture f;
    MainThreadWatchdog watchdog(f.bus, f.defaults, f.clock);
    EXPECT_FALSE(watchdog.claimSample(5.0)); // nothing outstanding
    watchdog.beginBeat(1.0);
    watchdog.beginBeat(1.1); // the older beat keeps its place
    EXPECT_FALSE(watchdog.claimSample(1.2));
    EXPECT_TRUE(watchdog.claimSample(1.2001));
    EXPECT_FALSE(watchdog.claimSample(3.0));
    watchdog.landBeat(1.0, 3.0);

    for (int i = 1; i < 10; ++i) {
        watchdog.beginBeat(10.0 + i);
        EXPECT_TRUE(watchdog.claimSample(10.5 + i)) << i;
        watchdog.landBeat(10.0 + i, 10.6 + i);
    }
    watchdog.beginBeat(30.0);
    EXPECT_FALSE(watchdog.claimSample(30.5)); // the 11th within a minute
    EXPECT_TRUE(watchdog.claimSample(62.0));  // the first has left the window
}

TEST(MainThreadWatchdog, BacktraceSwitchAndPacing) {
    Fixture f;
    MainThreadWatchdog fromDefaults(f.bus, f.defaults, f.clock);
    EXPECT_TRUE(fromDefaults.backtracesEnabled());
    f.defaults->setBool(MainThreadWatchdog::stallBacktraceDefaultsKey, false);
    EXPECT_FALSE(fromDefaults.backtracesEnabled());
    f.defaults->setString(MainThreadWatchdog::stallBacktraceDefaultsKey, "false");
    EXPECT_TRUE(fromDefaults.backtracesEnabled());
    MainThreadWatchdog::Configuration on;
    on.stallBacktraceEnabled = true;
    f.defaults->setBool(MainThreadWatchdog::stallBacktraceDefaultsKey, false);
    EXPECT_TRUE(MainThreadWatchdog(f.bus, f.defaults, f.clock, on).backtracesEnabled());

    const double idleAt = std::chrono::duration<double>(f.clock.uptime()).count();
    EXPECT_EQ(fromDefaults.nextWaitSeconds(idleAt), 0.1); // busy at first
    fromDefaults.setBusy(false);
    EXPECT_EQ(fromDefaults.nextWaitSeconds(idleAt + 4.9), 0.1);
    EXPECT_EQ(fromDefaults.nextWaitSeconds(idleAt + 5.0), 1.0);
    fromDefaults.setBusy(true);
    EXPECT_EQ(fromDefaults.nextWaitSeconds(idleAt + 9.0), 0.1);
}

// The one real-time test: the watchdog's own thread measures a real block of
// the main thread inside a suspect interval.
TEST(MainThreadWatchdog, ForcedTwoSecondBlockIsOneStallWithItsSuspect) {
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus(defaults, Clock::system());
    StallSuspectSignpost::setClock(nullptr);
    StallSuspectSignpost::clearRecordedIntervals();
    MainThreadWatchdog::Configuration configuration;
    configuration.stallBacktraceEnabled = true;
    MainThreadWatchdog watchdog(bus, defaults, Clock::system(), configuration);

    auto pump = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
    };
    watchdog.start();
    watchdog.start(); // one thread only
    pump(300);
    StallSuspectSignpost::interval("persist.save", [] { std::this_thread::sleep_for(2s); });
    pump(400);
    watchdog.stop();

    std::vector<AppEvent> suspectStalls;
    std::vector<AppEvent> backtraces;
    for (const auto& e : bus.recent(AppEventBus::ringCapacity)) {
        if (e.label == "main.stall" && e.detail && e.detail->endsWith(" suspect=persist_save")) suspectStalls.push_back(e);
        if (e.label == "main.stall.backtrace") backtraces.push_back(e);
    }
    ASSERT_EQ(suspectStalls.size(), 1u);
    const auto match = QRegularExpression(QStringLiteral("^(\\d+)ms suspect=persist_save$")).match(*suspectStalls[0].detail);
    ASSERT_TRUE(match.hasMatch()) << suspectStalls[0].detail->toStdString();
    EXPECT_GT(match.captured(1).toLongLong(), 1000);
    EXPECT_EQ(bus.counters()["main.stall.1s"], 1);
    // The blocked main thread was sampled; each frame is named or an address.
    ASSERT_GE(backtraces.size(), 1u);
    EXPECT_FALSE(backtraces[0].detail.value_or(QString()).isEmpty());
}

namespace {

std::atomic<bool> g_unwinderEntered{false};
std::atomic<bool> g_unwinderReleased{false};

// An unwinder that hangs, as one walking a corrupt stack might. Runs in the
// signal handler on the main thread.
int stuckUnwinder(void**, int) {
    g_unwinderEntered.store(true);
    while (!g_unwinderReleased.load()) {
    }
    return 0;
}

} // namespace

// A real-time test: the main thread is held inside the capture handler until
// the watchdog has shown it moved on without the sample.
TEST(MainThreadWatchdog, AStuckUnwinderCannotHangTheWatchdog) {
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus(defaults, Clock::system());
    StallSuspectSignpost::setClock(nullptr);
    MainThreadWatchdog::Configuration configuration;
    configuration.stallBacktraceEnabled = true;
    MainThreadWatchdog watchdog(bus, defaults, Clock::system(), configuration);
    std::atomic<int> beatsAfterEntry{0};
    watchdog.setOnBeatPosted([&](double) {
        if (g_unwinderEntered.load()) beatsAfterEntry.fetch_add(1);
    });
    auto pump = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
    };
    auto backtraces = [&bus] {
        int count = 0;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity)) count += e.label == "main.stall.backtrace";
        return count;
    };

    MainThreadWatchdog::setUnwinder(&stuckUnwinder);
    std::atomic<bool> movedOn{false};
    std::thread releaser([&] {
        QElapsedTimer timer;
        timer.start();
        while (!g_unwinderEntered.load() && timer.elapsed() < 5000) std::this_thread::sleep_for(5ms);
        // Two beats posted while the handler still hangs: the watchdog gave
        // up on the sample and went on.
        while (beatsAfterEntry.load() < 2 && timer.elapsed() < 5000) std::this_thread::sleep_for(5ms);
        movedOn.store(beatsAfterEntry.load() >= 2);
        g_unwinderReleased.store(true);
    });
    watchdog.start();
    pump(300);
    std::this_thread::sleep_for(1s); // the stall; the handler interrupts it
    releaser.join();
    pump(300);
    EXPECT_TRUE(g_unwinderEntered.load());
    EXPECT_TRUE(movedOn.load());
    EXPECT_EQ(backtraces(), 0);

    // The late answer is cleared away and the next stall is sampled again.
    MainThreadWatchdog::setUnwinder(nullptr);
    std::this_thread::sleep_for(1s);
    pump(400);
    watchdog.stop();
    EXPECT_GE(backtraces(), 1);
}
