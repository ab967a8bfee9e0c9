#include "App/Shell/AppAppearance.h"
#include "Platform/Linux/PortalAppearance.h"
#include "Platform/Sim/SimAppearance.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using platform::ColorScheme;

TEST(ShellAppearance, StoredChoiceDecidesTheForcedSchemeAndTheOrbPage) {
    struct Case {
        std::optional<platform::DefaultsValue> stored;
        std::optional<ColorScheme> forced;
        PageStyle pageOnLight;
        PageStyle pageOnDark;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, PageStyle::light, PageStyle::dark},
        {QString("system"), std::nullopt, PageStyle::light, PageStyle::dark},
        {QString("dark"), ColorScheme::dark, PageStyle::dark, PageStyle::dark},
        {QString("light"), ColorScheme::light, PageStyle::light, PageStyle::light},
        {QString("Dark"), std::nullopt, PageStyle::light, PageStyle::dark},  // unknown text is "system"
        {qint64(1), std::nullopt, PageStyle::light, PageStyle::dark},        // another kind as well
    };
    for (const auto& c : cases) {
        platform::InMemoryUserDefaults defaults;
        if (c.stored) defaults.setValue(appAppearance::defaultsKey, *c.stored);
        EXPECT_EQ(appAppearance::currentOverride(defaults), c.forced);
        EXPECT_EQ(appAppearance::currentOrbPage(defaults, ColorScheme::light), c.pageOnLight);
        EXPECT_EQ(appAppearance::currentOrbPage(defaults, ColorScheme::dark), c.pageOnDark);
    }
    for (AppAppearance choice : appAppearance::allCases()) EXPECT_EQ(fromRaw<AppAppearance>(rawValue(choice)), choice);
}

TEST(ShellAppearance, LightThemeTakesOnlyTheCanonColours) {
    const VDS::Theme base = VDS::light();
    const VDS::Canon& canon = VDS::Canon::light();
    const VDS::Theme theme = resolveVeskTheme(ColorScheme::light, false);

    VDS::Theme expected = base;
    expected.paper = canon.canvas;
    expected.legGreen = canon.accent;
    expected.brandInk = canon.inkPrimary;
    expected.stateListening = canon.stateListening;
    expected.stateProcessing = canon.stateProcessing;
    expected.stateSpeaking = canon.stateSettled;
    expected.stateWaiting = canon.annotation;
    expected.stateError = canon.stateError;
    expected.danger = canon.stateError;
    EXPECT_EQ(theme, expected);
    EXPECT_EQ(theme.fg1, base.fg1);
    EXPECT_EQ(theme.fg4, base.fg4);

    const VDS::Theme incognito = resolveVeskTheme(ColorScheme::light, true);
    VDS::Theme darker = theme;
    darker.paper = canon.canvas.mixedTowardBlack(0.14);
    darker.paper2 = base.paper2.mixedTowardBlack(0.12);
    darker.warmTint = base.warmTint.mixedTowardBlack(0.10);
    EXPECT_EQ(incognito, darker);
    EXPECT_NE(incognito.paper, theme.paper);
}

TEST(ShellAppearance, DarkThemeOverridesItsSurfacesAndBorders) {
    const VDS::Theme theme = resolveVeskTheme(ColorScheme::dark, false);
    EXPECT_EQ(theme.paper, VDS::Canon::dark().canvas);
    EXPECT_EQ(theme.paper2, VDS::Canon::dark().surface1);
    EXPECT_EQ(theme.warmTint, (VDS::RGB{64, 73, 72}));
    EXPECT_EQ(theme.border2, (VDS::RGB{58, 58, 60}));
    EXPECT_EQ(theme.stateIdleBg, (VDS::RGB{38, 39, 40}));
    EXPECT_EQ(theme.fgInverse, VDS::dark().fgInverse);
    EXPECT_EQ(theme.rankGold, VDS::dark().rankGold);
}

TEST(ShellAppearance, MixingTowardBlackRoundsHalfAwayAndClamps) {
    const VDS::RGB colour{255, 101, 1};
    EXPECT_EQ(colour.mixedTowardBlack(0), colour);
    EXPECT_EQ(colour.mixedTowardBlack(-1), colour);
    EXPECT_EQ(colour.mixedTowardBlack(2), (VDS::RGB{0, 0, 0}));
    EXPECT_EQ(colour.mixedTowardBlack(0.5), (VDS::RGB{128, 51, 1})); // 127.5, 50.5 and 0.5 round up
}

TEST(ShellAppearance, PortalValuesAndTheSimulatedDesktop) {
    EXPECT_EQ(platform::PortalAppearance::schemeFromPortalValue(QVariant(1u)), ColorScheme::dark);
    EXPECT_EQ(platform::PortalAppearance::schemeFromPortalValue(QVariant(2u)), ColorScheme::light);
    EXPECT_EQ(platform::PortalAppearance::schemeFromPortalValue(QVariant(0u)), ColorScheme::light);
    EXPECT_EQ(platform::PortalAppearance::schemeFromPortalValue(QVariant(QString("1"))), ColorScheme::light);
    EXPECT_EQ(platform::PortalAppearance::schemeFromPortalValue(QVariant::fromValue(QDBusVariant(QVariant(1u)))),
              ColorScheme::dark);

    platform::SimAppearance appearance;
    int changes = 0;
    QObject::connect(&appearance, &platform::Appearance::changed, [&changes] { ++changes; });
    appearance.setColorScheme(ColorScheme::dark);
    appearance.setColorScheme(ColorScheme::dark);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
}

TEST(ShellAppearance, PortalWithoutASessionBusStaysLight) {
    platform::PortalAppearance appearance(QDBusConnection(QStringLiteral("none")));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
}
