#include "FlowEngineSupport.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowSatelliteTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
    }
    // Long enough for every fade to settle.
    FlowFrame settle(double ms = 2000) { return runTo(*engine, engine->now() + ms); }

    std::unique_ptr<FlowEngine> engine;
};

TEST_F(FlowSatelliteTest, SettingsAndExpandSatellitesBySituation) {
    struct Case {
        const char* name;
        std::function<void(FlowEngine&)> arrange;
        double settings;
        double expand;
        bool editShown;
    };
    const std::vector<Case> cases{
        {"closed orb", [](FlowEngine&) {}, 0, 0, false},
        {"listening", [](FlowEngine& e) { e.startListening(); }, 0.32, 0.32, false},
        {"listening into a known application",
         [](FlowEngine& e) {
             e.setTakeHostApp(QStringLiteral("com.example.notes"));
             e.startListening();
         },
         0.32, 0.32, false},
        {"hovered while listening",
         [](FlowEngine& e) {
             e.startListening();
             e.updateHover(HoverTarget::satSettings);
         },
         1, 0.32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = makeScripted();
        c.arrange(*engine);
        const FlowFrame frame = settle();
        EXPECT_NEAR(frame.satSettingsOpacity, c.settings, 0.01);
        EXPECT_NEAR(frame.satExpandOpacity, c.expand, 0.01);
        EXPECT_EQ(frame.satEditShown, c.editShown);
    }

    // While a take writes into a known application the edit satellite's
    // place carries that application at full opacity.
    engine = makeScripted();
    engine->setTakeHostApp(QStringLiteral("com.example.notes"));
    engine->startListening();
    const FlowFrame frame = settle();
    EXPECT_EQ(frame.satEditAppBundleID, QStringLiteral("com.example.notes"));
    EXPECT_NEAR(frame.satEditOpacity, 1, 0.01);
    EXPECT_TRUE(frame.satCancelInteractive);
}

TEST_F(FlowSatelliteTest, ManualCopyKeyOutlivesItsWindowOnHoverAndAsAGhost) {
    FlowSettings settings = engine->settings();
    settings.orbSize = OrbSize::pill; // the kept text waits behind the pill's copy key
    engine->apply(settings);
    engine->revealCommitForManualCopy(ManualCopyReason::noTarget, QStringLiteral("kept text"), false);
    FlowFrame frame = settle(100);
    ASSERT_TRUE(frame.satManualCopy);
    const double until = engine->manualCopySatUntil();

    engine->updateHover(HoverTarget::satCancel);
    frame = runTo(*engine, until + 500);
    EXPECT_TRUE(frame.satManualCopy); // kept past its window while the pointer rests on it
    engine->updateHover(std::nullopt);
    frame = runTo(*engine, engine->manualCopySatUntil() + 16);
    EXPECT_FALSE(frame.satManualCopy);
    EXPECT_TRUE(frame.satCopyKeyVisual); // the ghost fades with the cancel satellite
    frame = settle(3000);
    EXPECT_FALSE(frame.satCopyKeyVisual);
}

} // namespace
