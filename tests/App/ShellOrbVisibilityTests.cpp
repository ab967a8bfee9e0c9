#include "App/Shell/OrbVisibilityWiring.h"
#include "VeskKit/Core/Time.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;

TEST(ShellOrbVisibility, SavedChoiceAndItsFallback) {
    struct Case {
        std::optional<platform::DefaultsValue> visibility;
        std::optional<platform::DefaultsValue> visible;
        OrbVisibility saved;
    };
    const Case cases[]{
        {std::nullopt, std::nullopt, OrbVisibility::show}, // first launch
        {std::nullopt, false, OrbVisibility::hide},
        {std::nullopt, true, OrbVisibility::show},
        {std::nullopt, QString("false"), OrbVisibility::show}, // not a Bool
        {QString("auto"), false, OrbVisibility::auto_},         // the newer key wins
        {QString("sometimes"), false, OrbVisibility::hide},     // not a raw value: the older flag
        {qint64(2), std::nullopt, OrbVisibility::show},
    };
    for (const auto& c : cases) {
        platform::InMemoryUserDefaults defaults;
        if (c.visibility) defaults.setValue(OrbDefaultsKeys::veskOrbVisibility, *c.visibility);
        if (c.visible) defaults.setValue(OrbDefaultsKeys::veskOrbVisible, *c.visible);
        EXPECT_EQ(orbVisibilityWiring::saved(defaults), c.saved);
    }
}

class ShellOrbVisibilityWiring : public ::testing::Test {
protected:
    OrbVisibilityWiring make() {
        return OrbVisibilityWiring(
            defaults, clock,
            OrbVisibilityWiring::Orb{
                [this] { return phase; }, [this] { return shown; }, [this] { return parked; },
                [this] { return expanded; },
                [this](bool prompt, int ticks) { rest = {prompt, ticks}; },
                [this](OrbVisibility v) {
                    applied.push_back(v);
                    shown = v == OrbVisibility::show;
                }},
            [this] { return eligible; }, [this] { return boxV3; });
    }

    ManualClock clock;
    platform::InMemoryUserDefaults defaults;
    FlowPhase phase = FlowPhase::rest;
    bool shown = true;
    bool parked = true;
    bool expanded = false;
    bool eligible = true;
    bool boxV3 = false;
    std::pair<bool, int> rest{};
    std::vector<OrbVisibility> applied;
};

TEST_F(ShellOrbVisibilityWiring, HideWhileATakeRunsWaitsForRest) {
    auto wiring = make();
    phase = FlowPhase::listening;
    wiring.setOrbVisibility(OrbVisibility::hide);
    EXPECT_EQ(defaults.string(OrbDefaultsKeys::veskOrbVisibility), QStringLiteral("hide"));
    EXPECT_EQ(defaults.boolValue(OrbDefaultsKeys::veskOrbVisible), false);
    EXPECT_TRUE(applied.empty()); // the take keeps its orb
    phase = FlowPhase::idle;
    wiring.reevaluate();
    EXPECT_EQ(applied, std::vector<OrbVisibility>{OrbVisibility::hide});
    EXPECT_EQ(rest, (std::pair<bool, int>{false, 48}));
}

TEST_F(ShellOrbVisibilityWiring, IneligibleOrbHidesOnlyAfterTheConfirmation) {
    auto wiring = make();
    eligible = false;
    wiring.reevaluate();
    wiring.reevaluate(); // one confirmation at a time
    clock.advance(2499ms);
    EXPECT_TRUE(applied.empty());
    clock.advance(1ms);
    EXPECT_EQ(applied, std::vector<OrbVisibility>{OrbVisibility::hide});

    // Eligible again in between: the pending hide is dropped.
    applied.clear();
    wiring.reevaluate();
    clock.advance(1s);
    eligible = true;
    wiring.reevaluate();
    clock.advance(5s);
    EXPECT_EQ(applied, std::vector<OrbVisibility>{OrbVisibility::show});
}

TEST_F(ShellOrbVisibilityWiring, AutoRevealsForATakeAndHidesAtRest) {
    auto wiring = make();
    wiring.setOrbVisibility(OrbVisibility::auto_);
    EXPECT_EQ(applied.back(), OrbVisibility::hide); // parked at rest, not expanded
    EXPECT_EQ(rest, (std::pair<bool, int>{true, 8}));
    wiring.revealOrbForTake();
    EXPECT_EQ(applied.back(), OrbVisibility::show);
    wiring.setOnboardingSuppression(true);
    const auto before = applied.size();
    wiring.revealOrbForTake();
    EXPECT_EQ(applied.size(), before);

    wiring.setOnboardingSuppression(false);
    wiring.setOrbVisibility(OrbVisibility::show);
    const auto shownCount = applied.size();
    wiring.revealOrbForTake(); // only auto reveals
    EXPECT_EQ(applied.size(), shownCount);
}

TEST_F(ShellOrbVisibilityWiring, HideForAnHourEndsWhenTheUserChooses) {
    boxV3 = true;
    defaults.setDouble(orbVisibilityWiring::hiddenUntilKey, toReferenceSeconds(clock.now().addSecs(600)));
    EXPECT_EQ(orbVisibilityWiring::effective(defaults, clock.now(), true), OrbVisibility::auto_);
    EXPECT_EQ(orbVisibilityWiring::effective(defaults, clock.now(), false), OrbVisibility::show);
    auto wiring = make();
    wiring.setOrbVisibility(OrbVisibility::show);
    EXPECT_FALSE(defaults.contains(orbVisibilityWiring::hiddenUntilKey));
    EXPECT_EQ(orbVisibilityWiring::effective(defaults, clock.now(), true), OrbVisibility::show);
}
