#include "Orb/Engine/FlowFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::app;

TEST(FlowFrame, RestingFramesAreEqualUntilAnyFieldDiffers) {
    EXPECT_EQ(FlowFrame(), FlowFrame());

    FlowFrame last;
    last.settings.sounds = false;
    EXPECT_NE(last, FlowFrame());

    FlowFrame nan;
    nan.now = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan == nan);

    FlowFrame negativeZero;
    negativeZero.exp = -0.0;
    EXPECT_EQ(negativeZero, FlowFrame());

    FlowFrame tinted;
    tinted.satEditTint = SatTint::green(0, 0, 0, 0, 0);
    EXPECT_NE(tinted, FlowFrame());
    EXPECT_NE(SatTint::green(1, 2, 3, 4, 5), SatTint::blue(1, 2, 3, 4, 5));

    FlowFrame emptyBundle;
    emptyBundle.selectionPillAppBundleID = QString();
    EXPECT_NE(emptyBundle, FlowFrame());
}

TEST(FlowFrame, ScrollCommandsAndLineOrderCount) {
    FlowFrame a;
    FlowFrame b;
    a.scrollCommand = ScrollCommand{1, ScrollCommand::Top{}};
    b.scrollCommand = ScrollCommand{2, ScrollCommand::Top{}};
    EXPECT_NE(a, b);
    b.scrollCommand = ScrollCommand{1, ScrollCommand::Top{}};
    EXPECT_EQ(a, b);
    b.scrollCommand = ScrollCommand{1, ScrollCommand::HeyVeskTurn{QStringLiteral("t1")}};
    EXPECT_NE(a, b);

    a.txLines = {TxLine::plain(QStringLiteral("one")), TxLine::plain(QStringLiteral("two"))};
    b = a;
    EXPECT_EQ(a, b);
    std::swap(b.txLines[0], b.txLines[1]);
    EXPECT_NE(a, b);
}

TEST(FlowFrame, RestingValuesAndDerivedValues) {
    const FlowFrame frame;
    EXPECT_EQ(frame.hint.text, QStringLiteral("tap / hold to talk"));
    EXPECT_TRUE(frame.hint.showsKey);
    EXPECT_EQ(frame.editComboLabel, QStringLiteral("\u2303"));
    EXPECT_EQ(frame.glowColor, (GlowColor{214, 220, 230}));
    EXPECT_EQ(frame.boxW, 322);
    EXPECT_TRUE(frame.inverted);
    EXPECT_TRUE(frame.txWrapClips);
    EXPECT_EQ(frame.settings, FlowSettings());

    struct Case {
        std::optional<double> visual;
        double scale;
    };
    for (const Case& c : {Case{std::nullopt, 0.4}, Case{0.3, 0.7}, Case{0.6, 1.0}, Case{0.9, 1.0}, Case{-0.1, 0.4}}) {
        FlowFrame f;
        f.satExpandVisualOpacity = c.visual;
        EXPECT_NEAR(f.effectiveSatExpandScale(), c.scale, 1e-12);
    }
    FlowFrame plainExpand;
    plainExpand.satExpandOpacity = 0.2;
    EXPECT_EQ(plainExpand.effectiveSatExpandOpacity(), 0.2);
    FlowFrame overridden;
    overridden.satExpandOpacity = 0.2;
    overridden.satExpandVisualOpacity = 0.8;
    EXPECT_EQ(overridden.effectiveSatExpandOpacity(), 0.8);

    for (FlowPhase phase : flowPhase::allCases()) {
        FlowFrame f;
        f.phase = phase;
        const bool listens = phase == FlowPhase::listening || phase == FlowPhase::editListen;
        EXPECT_EQ(f.micWarmingUp(), listens) << rawValue(phase).toStdString();
        f.micLive = true;
        EXPECT_FALSE(f.micWarmingUp());
    }
}
