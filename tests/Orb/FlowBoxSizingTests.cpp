#include "FlowEngineSupport.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowBoxSizingTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
        engine->setExpanded(true);
    }
    std::unique_ptr<FlowEngine> engine;
};

TEST_F(FlowBoxSizingTest, FitTargetsWithinTheCeilingOfEachGeneration) {
    struct Case {
        bool v3;
        double w;
        double h;
        double expectW;
        double expectH;
    };
    for (const Case& c : {Case{false, 500.4, 200.5, 500, 201}, Case{false, 1000, 1000, 640, 360},
                          Case{true, 1000, 1000, 420, 440}, Case{true, 100, 50, 420, 108}}) {
        OrbBoxV3::setOn(c.v3);
        engine = makeScripted();
        engine->setExpanded(true);
        engine->fitBoxToContent(c.w, c.h);
        FlowFrame frame = engine->step(16);
        EXPECT_EQ(frame.boxWTarget, c.expectW) << c.v3 << " " << c.w;
        EXPECT_EQ(frame.boxHTarget, c.expectH) << c.v3 << " " << c.h;
    }
}

TEST_F(FlowBoxSizingTest, MaxiAndRoomOnScreen) {
    // Older box, content that fits: the maxi button does nothing.
    engine->fitBoxToContent(300, 200);
    engine->maxiClick();
    EXPECT_FALSE(engine->boxMaxi());

    engine->fitBoxToContent(300, 900);
    EXPECT_TRUE(engine->maxiHasScope());
    engine->maxiClick();
    ASSERT_TRUE(engine->boxMaxi());
    const FlowEngine::Box granted = FlowEngine::maxiBoxTarget(1512, 982); // the screen is unknown
    EXPECT_EQ(engine->maxiGrantedSize(), granted);
    EXPECT_EQ(engine->step(16).boxHTarget, std::min(900.0, granted.h));

    engine->setAvailableBox(FlowEngine::Box{500, 400});
    EXPECT_EQ(engine->step(32).boxHTarget, 400);
    engine->maxiClick();
    EXPECT_FALSE(engine->boxMaxi());
    EXPECT_EQ(engine->normalCeiling(), (FlowEngine::Box{500, 360}));
}

TEST_F(FlowBoxSizingTest, ACompactConversationOnlyGrows) {
    HeyVeskConversationPresentation conversation;
    conversation.sessionID = QStringLiteral("s1");
    engine->setHeyVeskConversation(conversation, true);
    engine->fitBoxToContent(400, 150);
    engine->fitBoxToContent(300, 200);
    const FlowFrame frame = engine->step(16);
    EXPECT_EQ(frame.boxWTarget, 400);
    EXPECT_EQ(frame.boxHTarget, 200);
}

TEST_F(FlowBoxSizingTest, BoxMenuTogglesAndTheOrbMenuReplacesIt) {
    engine->toggleBoxMenu();
    EXPECT_EQ(engine->step(16).boxMenuItems.front(), OrbBoxMenuItem::openInHistory);
    engine->toggleBoxMenu();
    EXPECT_TRUE(engine->step(32).boxMenuItems.empty());
    engine->toggleBoxMenu();
    engine->openOrbMenu({OrbMenuItem::openVesk, OrbMenuItem::orbSettings}, 12, 40);
    const FlowFrame frame = engine->step(48);
    EXPECT_TRUE(frame.boxMenuItems.empty());
    EXPECT_EQ(frame.orbMenuItems.size(), 2u);
    EXPECT_EQ(frame.orbMenuCenterX, 12);
    engine->closeBoxClick();
    EXPECT_FALSE(engine->expanded());
}

} // namespace
