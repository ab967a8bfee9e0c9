#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Models/OrbDesignTokens.h"

#include <gtest/gtest.h>

using namespace vesk::app;

TEST(OrbDesignTokens, PillMetricsFontsAndToasts) {
    const DS::Geometry::Pill unit{1};
    EXPECT_EQ(unit.pillPoppedBodyW(0), 57);
    EXPECT_EQ(unit.pillPoppedBodyW(1), 30);
    EXPECT_EQ(unit.pillPoppedBodyW(0.5), 43.5);
    FlowSettings settings;
    settings.pillScale = 1.5;
    EXPECT_EQ(DS::Geometry::Pill::forSettings(settings).pillTakeH(), 18); // the scale counts only for the pill
    settings.orbSize = OrbSize::pill;
    EXPECT_EQ(DS::Geometry::Pill::forSettings(settings).pillTakeH(), 27);

    EXPECT_EQ(DS::Toast::buttonFill(true, false), DS::Toast::buttonFill(false, false));
    EXPECT_NE(DS::Toast::buttonFill(true, true), DS::Toast::buttonFill(false, true));

    using W = DS::Fonts::Weight;
    EXPECT_EQ(DS::Fonts::display(W::medium), QStringLiteral("PlusJakartaSans-Regular_SemiBold"));
    EXPECT_EQ(DS::Fonts::display(W::regular), QStringLiteral("PlusJakartaSans-Regular_Medium"));
    const bool v3 = OrbBoxV3::isOn();
    OrbBoxV3::setOn(true);
    EXPECT_EQ(DS::Fonts::reading(W::bold), QStringLiteral("Matter-SemiBold"));
    OrbBoxV3::setOn(false);
    EXPECT_EQ(DS::Fonts::reading(W::bold), QStringLiteral("PlusJakartaSans-Regular_Bold"));
    OrbBoxV3::setOn(v3);

    EXPECT_FALSE(DS::Orb::of(OrbStyle::mist).invert);
    EXPECT_EQ(DS::Page::of(PageStyle::dark).glow.glowBlur, 60);
}
