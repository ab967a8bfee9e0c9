#include "App/Environment/RuntimeTicker.h"
#include "Orb/Core/FlowStore.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace vesk::app {
namespace {

class RuntimeTickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 120);
        window.show();
        ASSERT_TRUE(test::pumpUntil([&] { return window.isExposed(); }));
    }

    // The application changes state; the ticker hears it one turn later.
    void setState(Qt::ApplicationState next) {
        state = next;
        emit qGuiApp->applicationStateChanged(next);
        settle();
    }
    void settle() { test::pumpUntil([] { return false; }, std::chrono::milliseconds(30)); }

    Qt::ApplicationState state = Qt::ApplicationActive;
    MemoryFlowStore store;
    ManualClock clock;
    FlowRuntime runtime{store, false, clock};
    QWindow window;
    RuntimeTicker ticker{[this] { return state; }};
};

TEST_F(RuntimeTickerTest, TheLinkFollowsWhetherTheWindowCanBeSeen) {
    runtime.keepAlive();
    ticker.setRuntime(&runtime);
    EXPECT_FALSE(runtime.displayLinkAlive()); // not in a window yet
    ticker.setWindow(&window);
    const platform::DisplayLinkView* view = ticker.view();
    EXPECT_EQ(runtime.linkView(), view);
    EXPECT_TRUE(runtime.displayLinkAlive());

    struct Step {
        const char* name;
        std::function<void()> change;
        bool linked;
    };
    const std::vector<Step> steps{
        {"inactive application", [&] { setState(Qt::ApplicationInactive); }, false},
        {"active again", [&] { setState(Qt::ApplicationActive); }, true},
        {"hidden application", [&] { setState(Qt::ApplicationHidden); }, false},
        {"back", [&] { setState(Qt::ApplicationActive); }, true},
        {"hidden window",
         [&] {
             window.hide();
             settle();
         },
         false},
        {"shown window",
         [&] {
             window.show();
             test::pumpUntil([&] { return window.isExposed(); });
             settle();
         },
         true},
        {"left its window",
         [&] {
             ticker.setWindow(nullptr);
             settle();
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(runtime.displayLinkAlive(), step.linked);
        EXPECT_EQ(runtime.linkView() == view, step.linked);
    }
}

TEST_F(RuntimeTickerTest, ModesClaimAndReleaseOnlyWhatIsTheirs) {
    ticker.setWindow(&window);
    ticker.setAlwaysTick(true);
    ticker.setRuntime(&runtime);
    EXPECT_TRUE(runtime.orbWantsTick());
    EXPECT_TRUE(runtime.displayLinkAlive());

    // From always to offered: the claim goes, the runtime decides.
    ticker.setAlwaysTick(false);
    EXPECT_FALSE(runtime.orbWantsTick());
    EXPECT_EQ(runtime.linkView(), ticker.view());

    // A runtime hosted elsewhere keeps its link when this ticker gives it up.
    QWindow other;
    other.resize(50, 50);
    other.show();
    ASSERT_TRUE(test::pumpUntil([&] { return other.isExposed(); }));
    ticker.setRuntime(nullptr);
    setState(Qt::ApplicationInactive);
    platform::QtDisplayLinkView otherView(&other);
    runtime.start(&otherView);
    ticker.setRuntime(&runtime);
    EXPECT_EQ(runtime.linkView(), &otherView);
    EXPECT_TRUE(runtime.displayLinkAlive());
}

} // namespace
} // namespace vesk::app
