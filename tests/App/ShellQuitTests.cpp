#include "App/Shell/ApplicationQuit.h"
#include "Platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;

namespace {

// The software-update controller's side of a quit, as the test sets it.
class ScriptedUpdateCenter final : public UpdateQuitCenter {
public:
    void noteQuitArrived() override { ++quitsArrived; }
    bool handlerInvoked() const override { return relaunching; }
    bool earlierQuitsMayArrive() const override { return earlierQuits; }
    bool quitCameFromAnotherApp() const override { return fromAnotherApp; }
    bool restartIsAutomatic() const override { return automatic; }
    bool automaticQuitStillFits() const override { return stillFits; }
    bool quitArrivedDuringTake() override { return !automatic; }

    int quitsArrived = 0;
    bool relaunching = false;
    bool earlierQuits = false;
    bool fromAnotherApp = false;
    bool automatic = false;
    bool stillFits = true;
};

// A drain step that never ends unless cancelled.
QCoro::Task<void> hangs(Clock& clock, CancellationToken token) { co_await clock.sleep(std::chrono::hours(1), token); }

} // namespace

class ShellQuit : public ::testing::Test {
protected:
    ShellQuit() {
        hooks.runningTests = [] { return false; };
        hooks.diskImageInstallInProgress = [] { return false; };
        hooks.takeIsRunning = [this] { return takeRunning; };
        hooks.pendingHistoryDeletes = [] { return false; };
        hooks.hotkeyInFlight = [this] { return hotkeys; };
        hooks.closeHotkeyIfIdle = [this] {
            if (hotkeys > 0) return false;
            hotkeysClosed = true;
            return true;
        };
        hooks.probePendingWork = [this] { return pending; };
        hooks.cancelTakeForQuit = [this] { ++takeCancels; };
        hooks.drain = [this](bool, bool update, CancellationToken token) -> QCoro::Task<void> {
            drainedAsUpdate = update;
            if (drainHangs) return hangs(clock, token);
            return finishesAfter(clock, drainTime, token);
        };
        hooks.replyToTerminate = [this](bool ok) { replies.push_back({ok, clock.uptime()}); };
        hooks.terminate = [this] { ++terminations; };
        hooks.resumeAfterCancelledTermination = [] {};
        hooks.recordEvidence = [this](QString name, QVariantMap) { evidence << name; };
    }

    static QCoro::Task<void> finishesAfter(Clock& clock, Duration d, CancellationToken token) {
        co_await clock.sleep(d, token);
    }

    QStringList events(const QString& prefix) const {
        QStringList found;
        for (const auto& e : bus.recent(50))
            if (e.label.startsWith(prefix)) found.prepend(e.label + " " + e.detail.value_or(QString()));
        return found;
    }

    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    ScriptedUpdateCenter center;
    ApplicationQuit::Hooks hooks;
    bool takeRunning = false;
    int hotkeys = 0;
    bool hotkeysClosed = false;
    bool pending = false;
    bool drainHangs = false;
    Duration drainTime = 10ms;
    bool drainedAsUpdate = false;
    int takeCancels = 0;
    int terminations = 0;
    std::vector<std::pair<bool, Duration>> replies;
    QStringList evidence;
};

TEST_F(ShellQuit, DrainDeadlinesAndExactlyOneReply) {
    struct Case {
        bool pending;
        bool hangs;
        Duration replyAfter;
    };
    const Case cases[]{
        {false, false, 10ms},  // idle, the drain ends first
        {false, true, 200ms},  // idle, cut off at 0.2 s
        {true, false, 10ms},   // pending, the drain ends first
        {true, true, 3000ms},  // pending, cut off at 3 s
    };
    for (const auto& c : cases) {
        replies.clear();
        pending = c.pending;
        drainHangs = c.hangs;
        ApplicationQuit quit(hooks, center, bus, clock);
        const Duration start = clock.uptime();
        EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
        EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later); // a second request starts nothing
        clock.advance(c.replyAfter - 1ms);
        EXPECT_TRUE(replies.empty());
        clock.advance(1ms);
        clock.advance(5s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(replies[0].first); // an ordinary quit is always authorized
        EXPECT_EQ(replies[0].second - start, c.replyAfter);
    }
    EXPECT_EQ(takeCancels, 2);
    EXPECT_EQ(events("app.willTerminate"),
              (QStringList{"app.willTerminate drain=false", "app.willTerminate drain=false",
                           "app.willTerminate drain=true", "app.willTerminate drain=true"}));
    EXPECT_EQ(evidence.count("termination_requested"), 4);
    EXPECT_EQ(evidence.count("termination_authorized"), 4);
}

TEST_F(ShellQuit, TestHostAndSelfInstallQuitAtOnce) {
    hooks.diskImageInstallInProgress = [] { return true; };
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::now);
    EXPECT_FALSE(quit.terminationDrainStarted());
    EXPECT_FALSE(quit.lastWindowClosedQuits());
}

TEST_F(ShellQuit, UpdateRelaunchIsHeldWhileATakeRunsAndRetried) {
    center.relaunching = true;
    takeRunning = true;
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::cancel);
    EXPECT_TRUE(quit.updateQuitAfterTake());
    EXPECT_EQ(events("update.quitHeldForTake"), QStringList{"update.quitHeldForTake schema_version=1"});
    EXPECT_FALSE(quit.terminationDrainStarted());

    clock.advance(4s);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0); // still held

    takeRunning = false;
    clock.advance(2s);
    ASSERT_TRUE(test::pumpUntil([&] { return terminations == 1; }));

    // The terminate comes back as a request: now it drains as an update quit.
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
    clock.advance(1s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].first);
    EXPECT_TRUE(drainedAsUpdate);
    EXPECT_TRUE(hotkeysClosed);
}

TEST_F(ShellQuit, AutomaticRestartDuringATakeIsGivenBack) {
    center.relaunching = true;
    center.automatic = true;
    takeRunning = true;
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::cancel);
    EXPECT_FALSE(quit.updateQuitAfterTake());
    takeRunning = false;
    clock.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);
}

TEST_F(ShellQuit, UpdateQuitDeclinedWhenAHotkeyPressArrivesDuringTheDrain) {
    center.relaunching = true;
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::later);
    hotkeys = 1;
    clock.advance(100ms);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].first);
    EXPECT_FALSE(hotkeysClosed);
    EXPECT_FALSE(quit.terminationDrainStarted());
    EXPECT_TRUE(quit.updateQuitAfterTake()); // held again
    EXPECT_TRUE(evidence.contains("termination_declined"));

    hotkeys = 0;
    clock.advance(2s);
    ASSERT_TRUE(test::pumpUntil([&] { return terminations == 1; }));
}

TEST_F(ShellQuit, LateQuitFromAnotherAppDuringATakeIsDeclinedWithoutRetry) {
    center.earlierQuits = true;
    center.fromAnotherApp = true;
    takeRunning = true;
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::cancel);
    EXPECT_FALSE(quit.updateQuitAfterTake());
    EXPECT_EQ(events("update.lateQuitDeclined").size(), 1);
}

TEST_F(ShellQuit, RegisteredPageFlushHoldsAnUpdateQuit) {
    center.relaunching = true;
    const QUuid token = QuitPendingWork::shared().add([]() -> QCoro::Task<void> { co_return; });
    ApplicationQuit quit(hooks, center, bus, clock);
    EXPECT_EQ(quit.shouldTerminate(), TerminateReply::cancel);
    QuitPendingWork::shared().remove(token);
    EXPECT_TRUE(QuitPendingWork::shared().isEmpty());
}
