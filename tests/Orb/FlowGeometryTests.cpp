#include "FlowEngineSupport.h"

#include <cmath>
#include <limits>

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

TEST(FlowGeometry, SatellitesStayAtTheirNominalCornersAtRest) {
    const FlowFrame frame;
    EXPECT_EQ(frame.satellitePlacement(-35, 18.75, 27.5, frame.satSideLiveSize(), -35, 18.75, 27.5),
              (FlowFrame::Point{-35, 18.75}));
    EXPECT_EQ(frame.satellitePlacement(69.5, 18.75, 27.5, frame.satRightLiveSize(), 69.5, 18.75, 27.5),
              (FlowFrame::Point{69.5, 18.75}));
    EXPECT_EQ(frame.satellitePlacement(19.5, 68, 23, std::nullopt, 19.5, 68, 23), (FlowFrame::Point{19.5, 68}));

    // A satellite centred on the orb's nominal centre does not divide by zero.
    FlowFrame open;
    open.exp = 1;
    const auto centred = open.satellitePlacement(17.25, 18.75, 27.5, 18.5, 17.25, 18.75, 27.5);
    EXPECT_TRUE(std::isfinite(centred.x) && std::isfinite(centred.y));

    // Flipped: the bottom satellite mirrors exactly about y = 1.5.
    FlowFrame flipped;
    flipped.flipY = true;
    EXPECT_EQ(flipped.satellitePlacement(19.5, 68, 23, std::nullopt, 19.5, 68, 23).y, 3 - 68 - 23);
    EXPECT_DOUBLE_EQ(flipped.hintDropY(), FlowFrame().hintDropY());
}

TEST(FlowGeometry, SatelliteSizes) {
    FlowFrame frame;
    EXPECT_EQ(frame.satSideLiveSize(), 27.5);
    frame.exp = 1;
    EXPECT_EQ(frame.satSideLiveSize(), 18.5);
    EXPECT_EQ(frame.satSideLiveIconSize(), 12.5);
    frame.settings.orbSize = OrbSize::mini;
    EXPECT_EQ(frame.satSideLiveSize(), 18.5);
    frame.settings.orbSize = OrbSize::pill;
    frame.settings.pillScale = 2;
    frame.exp = 0;
    EXPECT_EQ(frame.satSideLiveSize(), 37);
    frame.satCopyKeyVisual = true;
    EXPECT_EQ(frame.satCopyRest(), 1);
    EXPECT_EQ(frame.satRightLiveSize(), 37);
}

TEST(FlowGeometry, HitTestOrderAndThresholds) {
    OrbBoxV3::setOn(false);
    FlowFrame frame;
    EXPECT_EQ(frame.interactiveTarget(0, 1.5), HoverTarget::orb);
    EXPECT_EQ(frame.interactiveTarget(0, 40), std::nullopt);
    EXPECT_FALSE(frame.isInteractive(500, 500));

    // A faint right satellite is not hit; a visible one wins over the orb.
    frame.satCancelInteractive = true;
    frame.satCancelOpacity = 0.08;
    const double cx = 69.5 - 31 + 13.75;
    const double cy = 18.75 + 13.75;
    EXPECT_EQ(frame.interactiveTarget(cx, cy), std::nullopt);
    frame.satCancelOpacity = 1;
    EXPECT_EQ(frame.interactiveTarget(cx, cy), HoverTarget::satCancel);
    frame.satCancelInteractive = false;
    frame.satBottomInteractive = true;
    EXPECT_EQ(frame.interactiveTarget(cx, cy), HoverTarget::satSettings);

    // The pane wins over the satellites.
    frame.satEditShown = true;
    frame.satEditOpacity = 1;
    const double ex = -35 - 31 + 13.75;
    EXPECT_EQ(frame.interactiveTarget(ex, cy), HoverTarget::satEdit);
    frame.paneOpacity = 1;
    EXPECT_EQ(frame.interactiveTarget(-45, cy), HoverTarget::pane);

    // A stale menu position without items is skipped.
    FlowFrame menu;
    menu.orbMenuTop = -20;
    menu.orbMenuCenterX = 0;
    EXPECT_EQ(menu.interactiveTarget(0, -15), std::nullopt);
    menu.orbMenuItems = {OrbMenuItem::openVesk};
    EXPECT_EQ(menu.interactiveTarget(0, -15), HoverTarget::menu);

    FlowFrame hint;
    hint.hintInteractive = true;
    EXPECT_EQ(hint.interactiveTarget(0, hint.hintDropY() + 5), HoverTarget::hint);
    EXPECT_EQ(hint.interactiveTarget(0, 1.5), HoverTarget::orb);
}

TEST(FlowGeometry, BoxContentPillSignAndMenuPlacement) {
    FlowFrame frame;
    frame.txInteractive = true;
    frame.txWrapWidth = 322;
    frame.boxH = 300;
    const double top = frame.drop + frame.orbHeight + 3;
    EXPECT_TRUE(frame.isOverBoxContent(0, top + 53));
    EXPECT_FALSE(frame.isOverBoxContent(0, top + 52));
    EXPECT_FALSE(frame.isOverBoxContent(0, top + frame.boxH - 55));

    FlowFrame sign;
    sign.pillSign = PillSign::mic;
    const double signX = sign.orbWidth / 2 - 8 - 3;
    EXPECT_TRUE(sign.isOverPillSign(signX, 1.5));
    sign.expanded = true;
    EXPECT_FALSE(sign.isOverPillSign(signX, 1.5));

    const FlowFrame rest;
    const auto below = rest.orbMenuPlacement(3, {-1000, 1000, -1000, 1000});
    EXPECT_EQ(below, (FlowFrame::MenuPlacement{0, -6 + 15 + 10}));
    // A room shorter than the menu: the lower limit loses.
    const auto cramped = rest.orbMenuPlacement(3, {-1000, 1000, 0, 50});
    EXPECT_EQ(cramped.top, 50 - OrbPanelMenuMetrics::height(3));
    // The right edge pushes the menu left.
    EXPECT_EQ(rest.orbMenuPlacement(1, {-1000, 50, -1000, 1000}).centerX, -38);
    EXPECT_EQ(rest.orbMenuPlacement(1, {-1000, 100, -1000, 1000}).centerX, 0);
}

TEST_F(FlowEngineTest, MaxiBoxTargets) {
    OrbBoxV3::setOn(true);
    EXPECT_EQ(FlowEngine::maxiBoxTarget(400, 100), (FlowEngine::Box{420, 108}));
    EXPECT_EQ(FlowEngine::maxiBoxTarget(2000, 1200), (FlowEngine::Box{640, 760}));
    EXPECT_EQ(FlowEngine::maxiBoxTarget(1512, 982), (FlowEngine::Box{640, 760}));
    OrbBoxV3::setOn(false);
    EXPECT_EQ(FlowEngine::maxiBoxTarget(1512, 982), (FlowEngine::Box{756, 736.5}));
    EXPECT_EQ(FlowEngine::maxiBoxTarget(3024, 1964), (FlowEngine::Box{840, 800}));
    EXPECT_EQ(FlowEngine::maxiBoxTarget(1000, 982).w, 500);
}

TEST_F(FlowEngineTest, PillSizesAndHitTest) {
    FlowSettings settings;
    settings.orbSize = OrbSize::pill;
    settings.pillScale = 1.5;
    store.saveSettings(settings);
    auto pill = makeScripted();
    EXPECT_EQ(pill->pillRestSize(), (FlowEngine::Size{58.5, 22.5, 11.25}));
    settings.orbSize = OrbSize::mini;
    store.saveSettings(settings);
    auto mini = makeScripted();
    EXPECT_EQ(mini->wokenSize(), (FlowEngine::Size{46.7, 46.7, 23.35}));

    store.saveSettings(FlowSettings());
    auto engine = makeScripted();
    // The rest shape spans x ±19.5 and y -6…9; its edge counts.
    EXPECT_TRUE(engine->onPill(19.5, 1.5, 0));
    EXPECT_FALSE(engine->onPill(21, 1.5, 0));
    EXPECT_TRUE(engine->onPill(21, 1.5, 2));
    EXPECT_TRUE(engine->onPill(0, 9, 0));
    EXPECT_FALSE(engine->onPill(std::numeric_limits<double>::quiet_NaN(), 1.5, 3));

    // Entering needs the pill itself; staying allows the pad of 3.
    engine->mouseMoved(21, 1.5, true);
    EXPECT_FALSE(engine->orbNear());
    engine->mouseMoved(0, 1.5, true);
    EXPECT_TRUE(engine->orbNear());
    EXPECT_TRUE(engine->hovered());
    engine->mouseMoved(21.5, 1.5, true);
    EXPECT_TRUE(engine->orbNear());
    engine->mouseMoved(30, 1.5, true);
    EXPECT_FALSE(engine->orbNear());
    EXPECT_FALSE(engine->hovered());
}
