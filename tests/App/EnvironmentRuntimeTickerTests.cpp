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
    FlowRuntime runtime{store};
    QWindow window;
    RuntimeTicker ticker{[this] { return state; }};
};

TEST_F(RuntimeTickerTest, TheLinkFollowsWhetherTheWindowCanBeSeen) {
    runtime.orbWantsTick = true;
    ticker.setRuntime(&runtime);
    EXPECT_FALSE(runtime.hasDisplayLink()); // not in a window yet
    ticker.setWindow(&window);
    EXPECT_EQ(runtime.linkView, &window);
    EXPECT_TRUE(runtime.hasDisplayLink());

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
        EXPECT_EQ(runtime.hasDisplayLink(), step.linked);
        EXPECT_EQ(runtime.linkView == &window, step.linked);
    }
}

TEST_F(RuntimeTickerTest, ModesClaimAndReleaseOnlyWhatIsTheirs) {
    ticker.setWindow(&window);
    ticker.setAlwaysTick(true);
    ticker.setRuntime(&runtime);
    EXPECT_TRUE(runtime.orbWantsTick);
    EXPECT_TRUE(runtime.hasDisplayLink());

    // From always to offered: the claim goes, the runtime decides.
    ticker.setAlwaysTick(false);
    EXPECT_FALSE(runtime.orbWantsTick);
    EXPECT_EQ(runtime.linkView, &window);
    EXPECT_FALSE(runtime.hasDisplayLink());

    // A runtime hosted elsewhere keeps its link when this ticker gives it up.
    QWindow other;
    other.resize(50, 50);
    other.show();
    ASSERT_TRUE(test::pumpUntil([&] { return other.isExposed(); }));
    ticker.setRuntime(nullptr);
    setState(Qt::ApplicationInactive);
    runtime.start(&other);
    ticker.setRuntime(&runtime);
    EXPECT_EQ(runtime.linkView, &other);
    EXPECT_TRUE(runtime.hasDisplayLink());
}

} // namespace
} // namespace vesk::app
