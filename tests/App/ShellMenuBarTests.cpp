#include "App/Shell/MenuBarController.h"
#include "App/Shell/MenuBarLogic.h"
#include "App/Shell/StatusMark.h"
#include "Platform/Clock.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/Sim/SimStatusBar.h"

#include "ShellSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;

TEST(ShellMenuBar, StateLabelsAndChipPhases) {
    struct Case {
        ZeebMarkState state;
        const char* label;
        ChipPhase phase;
    };
    const Case cases[]{
        {ZeebMarkState::idle, "idle", ChipPhase::resting},
        {ZeebMarkState::listening, "listening", ChipPhase::listening},
        {ZeebMarkState::processing, "transcribing", ChipPhase::polishing},
        {ZeebMarkState::editing, "editing", ChipPhase::waiting},
        {ZeebMarkState::speaking, "speaking", ChipPhase::done},
        {ZeebMarkState::done, "done", ChipPhase::done},
        {ZeebMarkState::error, "didn't catch that", ChipPhase::waiting},
        {ZeebMarkState::waiting, "waiting", ChipPhase::waiting},
        {ZeebMarkState::acting, "acting", ChipPhase::polishing},
        {ZeebMarkState::confirming, "confirm?", ChipPhase::waiting},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(menuStateLabel(c.state), QString::fromUtf8(c.label));
        EXPECT_EQ(menuChipPhase(c.state), c.phase);
    }
}

TEST(ShellMenuBar, RelativeTimeAtItsBoundaries) {
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    const std::pair<double, const char*> cases[]{
        {4.9, "now"}, {5, "5s"}, {59.9, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"},
        {86399, "23h"}, {86400, "1d"}, {604799, "6d"}, {-60, "now"},
    };
    for (const auto& [age, text] : cases)
        EXPECT_EQ(relativeTime::shortText(now.addMSecs(static_cast<qint64>(-age * 1000)), now), QString(text)) << age;
    const QString old = relativeTime::shortText(now.addSecs(-604800), now);
    EXPECT_EQ(old, QStringLiteral("3 Mar"));
}

TEST(ShellMenuBar, BreathingIsASineBetweenHalfAndFull) {
    EXPECT_DOUBLE_EQ(menuBar::breathingAlpha(ZeebMarkState::listening, 0, false), 0.775);
    EXPECT_NEAR(menuBar::breathingAlpha(ZeebMarkState::listening, 0.05, false), 0.819, 0.001);
    EXPECT_NEAR(menuBar::breathingAlpha(ZeebMarkState::listening, 0.4, false), 1.0, 1e-9);
    EXPECT_NEAR(menuBar::breathingAlpha(ZeebMarkState::editing, 1.1 * 0.75, false), 0.55, 1e-9);
    EXPECT_NEAR(menuBar::breathingAlpha(ZeebMarkState::waiting, 1.7, false),
                menuBar::breathingAlpha(ZeebMarkState::waiting, 0.1, false), 1e-9);
    EXPECT_EQ(menuBar::breathingAlpha(ZeebMarkState::listening, 0.3, true), 1.0);
    EXPECT_EQ(menuBar::breathingAlpha(ZeebMarkState::done, 0.3, false), 1.0);
}

TEST(ShellMenuBar, PanelStaysInsideTheScreenAndBelowTheButton) {
    const QRectF screen(0, 0, 1000, 700);
    struct Case {
        QRectF button;
        double width;
        QPointF origin;
    };
    const Case cases[]{
        {QRectF(500, 0, 20, 24), 320, {350, 28}},   // centred under the button
        {QRectF(970, 0, 20, 24), 320, {672, 28}},   // right edge kept 8 inside
        {QRectF(0, 0, 20, 24), 320, {8, 28}},       // left edge kept 8 inside
        {QRectF(400, 0, 20, 24), 990, {2, 28}},     // too wide: the right margin wins
        {QRectF(500, 0, 21, 24), 320, {351, 28}},   // 350.5 rounds away from zero
    };
    for (const auto& c : cases) EXPECT_EQ(menuBar::panelOrigin(c.button, c.width, screen), c.origin);
    EXPECT_EQ(menuBar::panelOrigin(QRectF(-100, 0, 20, 24), 320, QRectF()), QPointF(-250, 28));
}

TEST(ShellMenuBar, RecolouringMovesOnlyGreenPixels) {
    QImage bitmap(5, 1, QImage::Format_RGBA8888);
    const QColor before[]{QColor(0, 200, 0, 0), QColor(90, 90, 90), QColor(100, 102, 100), QColor(20, 200, 40),
                          QColor(200, 20, 20)};
    for (int x = 0; x < 5; ++x) bitmap.setPixelColor(x, 0, before[x]);
    statusMark::recolourBird(bitmap, MarkRGB{255, 0, 0});
    EXPECT_EQ(bitmap.pixelColor(0, 0).alpha(), 0);         // transparent: left alone
    EXPECT_EQ(bitmap.pixelColor(1, 0), before[1]);         // grey
    EXPECT_EQ(bitmap.pixelColor(2, 0), before[2]);         // green lead below 2.2
    EXPECT_EQ(bitmap.pixelColor(4, 0), before[4]);         // red-led
    // Green by 160 (capped weight 1), brightness (200-44)/165: the target mix.
    const double t = 156.0 / 165.0;
    const double light = (1 + 0 * 0.22) * 255, dark = 0.88 * 255;
    EXPECT_EQ(bitmap.pixelColor(3, 0).red(), static_cast<int>(dark + t * (light - dark)));
    EXPECT_EQ(bitmap.pixelColor(3, 0).green(), static_cast<int>(0 + t * (0.22 * 255 - 0)));
}

TEST(ShellMenuBar, StatusIconFromLogoOrBird) {
    QImage logo(30, 30, QImage::Format_RGBA8888);
    logo.fill(QColor(20, 200, 40));
    const QImage idle = statusMark::statusIcon(ZeebMarkState::idle, 22, false, logo);
    EXPECT_EQ(idle.size(), QSize(66, 66));
    EXPECT_EQ(idle.pixelColor(30, 30), QColor(20, 200, 40));
    const QImage listening = statusMark::statusIcon(ZeebMarkState::listening, 22, false, logo);
    EXPECT_NE(listening.pixelColor(30, 30), QColor(20, 200, 40));
    EXPECT_NE(listening.pixelColor(30, 30), statusMark::statusIcon(ZeebMarkState::listening, 22, true, logo).pixelColor(30, 30));
    EXPECT_EQ(statusMark::statusIcon(ZeebMarkState::idle, 0.2, false, logo).size(), QSize(1, 1));

    const QImage bird = statusMark::statusIcon(ZeebMarkState::idle, 22, false, QImage());
    ASSERT_FALSE(bird.isNull());
    EXPECT_EQ(bird.height(), 66);
    const MarkRGB done = ZeebMarkEngine::stateColor(ZeebMarkState::done, false);
    bool inked = false;
    for (int y = 0; y < bird.height() && !inked; ++y)
        for (int x = 0; x < bird.width() && !inked; ++x) {
            const QColor c = bird.pixelColor(x, y);
            inked = c.alpha() == 255 && std::abs(c.red() - int(done.r)) <= 1 && std::abs(c.green() - int(done.g)) <= 1;
        }
    EXPECT_TRUE(inked);
    // No ink in the padding rows (8 % of the height).
    for (int x = 0; x < bird.width(); ++x) EXPECT_EQ(bird.pixelColor(x, 0).alpha(), 0);
}

class ShellMenuBarController : public ::testing::Test {
protected:
    ManualClock clock;
    platform::SimStatusBar bar;
    platform::SimAppearance appearance;
    platform::InMemoryUserDefaults defaults;
    NotificationCenter notifications;
    test::RecordingPopoverTakes takes{&clock};
    std::vector<bool> visibility;
    NotificationObservation observation = notifications.observe(
        QString::fromLatin1(menuBar::visibilityNotification),
        [this](const Notification& n) { visibility.push_back(n.userInfo.value("visible").toBool()); });
    MenuBarController controller{MenuBarController::Dependencies{
        bar, appearance, defaults, clock, notifications,
        [this] { return std::make_unique<MenuBarPopoverModel>(takes, clock, MenuBarPopoverModel::Actions{}); },
        QImage()}};
};

TEST_F(ShellMenuBarController, InstallShowsTheItemAndTheMarkFollowsTheState) {
    controller.install();
    auto* item = bar.item();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip(), QStringLiteral("Vesk \u2014 dictate, history & settings"));
    EXPECT_EQ(item->accessibleName(), QStringLiteral("vesk"));
    EXPECT_EQ(item->iconChanges(), 1);

    controller.setMarkState(ZeebMarkState::listening, false);
    controller.setMarkState(ZeebMarkState::listening, false);
    controller.setMarkState(ZeebMarkState::listening, true); // the inverted flag alone redraws nothing
    EXPECT_EQ(item->iconChanges(), 2);

    clock.advance(50ms);
    EXPECT_NEAR(item->opacity(), 0.819, 0.001);
    for (int i = 0; i < 40; ++i) {
        clock.advance(50ms);
        EXPECT_GE(item->opacity(), 0.55);
        EXPECT_LE(item->opacity(), 1.0);
    }
    controller.setMarkState(ZeebMarkState::done, false);
    EXPECT_EQ(item->opacity(), 1.0);
    clock.advance(200ms);
    EXPECT_EQ(item->opacity(), 1.0);

    controller.teardown();
    EXPECT_EQ(bar.item(), nullptr);
    EXPECT_FALSE(controller.isInstalled());
}

TEST_F(ShellMenuBarController, ReduceMotionKeepsTheMarkSteady) {
    appearance.setReduceMotion(true);
    controller.install();
    controller.setMarkState(ZeebMarkState::listening, false);
    clock.advance(500ms);
    EXPECT_EQ(bar.item()->opacity(), 1.0);
}

TEST_F(ShellMenuBarController, ToggleShowsAndHidesWithOneNotificationEach) {
    controller.install();
    bar.item()->click();
    EXPECT_TRUE(controller.isPanelVisible());
    EXPECT_TRUE(controller.content()->panelVisible());
    bar.item()->click();
    EXPECT_FALSE(controller.isPanelVisible());
    controller.togglePopover();
    controller.content()->dismiss(); // Escape or a link in the content
    controller.content()->dismiss();
    EXPECT_EQ(visibility, (std::vector<bool>{true, false, true, false}));
    controller.teardown();
    controller.togglePopover(); // a no-op once torn down
    EXPECT_EQ(visibility.size(), 4u);
}

TEST_F(ShellMenuBarController, NoStatusAreaMeansNoMenuBar) {
    bar.setAvailable(false);
    controller.install();
    EXPECT_FALSE(controller.isInstalled());
    controller.togglePopover();
    EXPECT_TRUE(visibility.empty());
}
