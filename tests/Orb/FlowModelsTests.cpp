#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Models/FlowModels.h"
#include "Orb/Models/FlowSettings.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Core/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vesk::app;
using vesk::fromRaw;

TEST(FlowPhase, FollowsItsTable) {
    struct Row {
        FlowPhase phase;
        const char* raw;
        bool active;
        bool recording;
        ZeebMarkState mark;
    };
    const Row rows[] = {
        {FlowPhase::rest, "rest", false, false, ZeebMarkState::idle},
        {FlowPhase::idle, "idle", false, false, ZeebMarkState::idle},
        {FlowPhase::listening, "listening", true, true, ZeebMarkState::listening},
        {FlowPhase::processing, "processing", true, true, ZeebMarkState::processing},
        {FlowPhase::done, "done", true, false, ZeebMarkState::done},
        {FlowPhase::editListen, "editListen", true, true, ZeebMarkState::speaking},
        {FlowPhase::editProcess, "editProcess", true, true, ZeebMarkState::processing},
        {FlowPhase::editDone, "editDone", true, false, ZeebMarkState::done},
        {FlowPhase::actListen, "actListen", true, true, ZeebMarkState::acting},
        {FlowPhase::actProcess, "actProcess", true, true, ZeebMarkState::acting},
        {FlowPhase::actConfirm, "actConfirm", true, false, ZeebMarkState::confirming},
    };
    ASSERT_EQ(std::size(rows), flowPhase::allCases().size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(flowPhase::allCases()[i], row.phase);
        EXPECT_EQ(rawValue(row.phase), QString::fromLatin1(row.raw));
        EXPECT_EQ(fromRaw<FlowPhase>(QString::fromLatin1(row.raw)), row.phase);
        EXPECT_EQ(flowPhase::isActive(row.phase), row.active);
        EXPECT_EQ(flowPhase::isRecording(row.phase), row.recording);
        EXPECT_EQ(flowPhase::markState(row.phase), row.mark);
    }
    EXPECT_FALSE(fromRaw<FlowPhase>(u"Listening").has_value());
}

TEST(HoverTarget, CompanionsAreEverythingButOrbBoxAndHandle) {
    const char* raws[] = {"orb", "satEdit", "satCancel", "satSettings", "satExpand", "pane",
                          "hint", "box", "dragHandle", "field", "menu"};
    ASSERT_EQ(std::size(raws), hoverTarget::allCases().size());
    for (std::size_t i = 0; i < std::size(raws); ++i) {
        const HoverTarget target = hoverTarget::allCases()[i];
        EXPECT_EQ(rawValue(target), QString::fromLatin1(raws[i]));
        const bool companion = target != HoverTarget::orb && target != HoverTarget::box && target != HoverTarget::dragHandle;
        EXPECT_EQ(hoverTarget::isCompanion(target), companion) << raws[i];
    }
}

TEST(TranscriptValues, RawValuesAndEquality) {
    EXPECT_EQ(rawValue(TxStage::editPlain), QStringLiteral("stage-edit-plain"));
    EXPECT_EQ(fromRaw<TxStage>(u"stage-pasted"), TxStage::pasted);
    EXPECT_FALSE(fromRaw<TxStage>(u"done").has_value());
    EXPECT_EQ(rawValue(TxTokenKind::final_), QStringLiteral("final"));
    EXPECT_FALSE(fromRaw<TxTokenKind>(u"Final").has_value());

    const TakeSource withoutDiff{{QStringLiteral("a")}, {QStringLiteral("A")}, std::nullopt};
    const TakeSource emptyDiff{{QStringLiteral("a")}, {QStringLiteral("A")}, std::vector<TxTokenRow>{}};
    EXPECT_NE(withoutDiff, emptyDiff);
    EXPECT_EQ(TxLineRole::tokenRow({{TxTokenKind::same, QStringLiteral("x")}}),
              TxLineRole::tokenRow({{TxTokenKind::same, QStringLiteral("x")}}));
    EXPECT_NE(TxLineRole::tokenRow({}), TxLineRole::of(TxLineRole::Kind::plain));
    EXPECT_NE(HintContent(QStringLiteral("a"), true, HintAccent::idle, HintSeverity::info),
              HintContent(QStringLiteral("a"), true, HintAccent::edit, HintSeverity::info));
}

TEST(TranscriptValues, SnapshotNeedsBothStringMembers) {
    using vesk::decodeJson;
    EXPECT_EQ(TxSnapshot::fromJson(decodeJson(R"({"stage":"stage-done","payload":"[]","extra":1})")),
              (TxSnapshot{QStringLiteral("stage-done"), QStringLiteral("[]")}));
    EXPECT_THROW(TxSnapshot::fromJson(decodeJson(R"({"stage":"stage-done"})")), vesk::JsonDecodeError);
    EXPECT_THROW(TxSnapshot::fromJson(decodeJson(R"({"stage":"stage-done","payload":3})")), vesk::JsonDecodeError);
}

TEST(FlowSettings, DefaultsAndEveryFieldCounts) {
    const FlowSettings d;
    EXPECT_EQ(d.page, PageStyle::light);
    EXPECT_EQ(d.orb, OrbStyle::black);
    EXPECT_EQ(d.orbSize, OrbSize::normal);
    EXPECT_EQ(d.pillScale, 1.0);
    EXPECT_EQ(d.pillWave, PillWave::quiet);
    EXPECT_EQ(d.pillAccent, PillAccent::amber);
    EXPECT_FALSE(d.pillDimEdges);
    EXPECT_EQ(d.pillWaveSpeed, 24.0);
    EXPECT_TRUE(d.tooltips);
    EXPECT_EQ(d.defaultExpansion, DefaultExpansion::collapsed);
    EXPECT_FALSE(d.pasteVisibilityOpensBox);
    EXPECT_FALSE(d.movable);
    EXPECT_EQ(d.defaultPosition, DefaultPosition::top);
    EXPECT_FALSE(d.reduceMotion);
    EXPECT_TRUE(d.haptics);
    EXPECT_TRUE(d.sounds);

    const std::function<void(FlowSettings&)> changes[] = {
        [](FlowSettings& s) { s.page = PageStyle::dark; },
        [](FlowSettings& s) { s.orb = OrbStyle::mist; },
        [](FlowSettings& s) { s.orbSize = OrbSize::pill; },
        [](FlowSettings& s) { s.pillScale = 1.2; },
        [](FlowSettings& s) { s.pillWave = PillWave::today; },
        [](FlowSettings& s) { s.pillAccent = PillAccent::sky; },
        [](FlowSettings& s) { s.pillDimEdges = true; },
        [](FlowSettings& s) { s.pillWaveSpeed = 30; },
        [](FlowSettings& s) { s.tooltips = false; },
        [](FlowSettings& s) { s.defaultExpansion = DefaultExpansion::expanded; },
        [](FlowSettings& s) { s.pasteVisibilityOpensBox = true; },
        [](FlowSettings& s) { s.movable = true; },
        [](FlowSettings& s) { s.defaultPosition = DefaultPosition::bottom; },
        [](FlowSettings& s) { s.reduceMotion = true; },
        [](FlowSettings& s) { s.haptics = false; },
        [](FlowSettings& s) { s.sounds = false; },
    };
    for (const auto& change : changes) {
        FlowSettings s;
        change(s);
        EXPECT_NE(s, d);
    }
}

TEST(FlowSettings, AccentsLabelsAndVoiceHeight) {
    EXPECT_FALSE(pillAccent::rgb(PillAccent::amber).has_value());
    for (auto accent : pillAccent::allCases()) {
        EXPECT_EQ(pillAccent::rgb(accent).has_value(), accent != PillAccent::amber);
        EXPECT_EQ(fromRaw<PillAccent>(rawValue(accent)), accent);
    }
    EXPECT_EQ(pillAccent::label(PillAccent::amber), QStringLiteral("Amber (today)"));
    EXPECT_EQ(pillAccent::label(PillAccent::white), QStringLiteral("Off-white"));
    EXPECT_EQ(pillAccent::rgb(PillAccent::tomato), (pillAccent::RGB{252, 81, 48}));
    EXPECT_EQ(vesk::orbStylePref::label(OrbStyle::forest), QStringLiteral("forest"));

    struct Level {
        double raw;
        double height;
    };
    for (const Level l : {Level{0.35, std::sqrt(0.5)}, Level{0.175, 0}, Level{0.0, 0}, Level{-1, 0},
                          Level{std::nan(""), 0}, Level{0.525, 1}, Level{3, 1}}) {
        EXPECT_NEAR(pillVoice::height(l.raw), l.height, 1e-12) << l.raw;
    }
}

TEST(OrbBoxV3, LaunchDecidesAndTheFlagOnlyTurnsItOffOnce) {
    using vesk::platform::InMemoryUserDefaults;
    using vesk::platform::LaunchEnvironment;
    const LaunchEnvironment plainLaunch({QStringLiteral("Vesk")}, {});
    const LaunchEnvironment legacyLaunch({QStringLiteral("Vesk"), QStringLiteral("-VeskOrbBoxLegacy")}, {});
    InMemoryUserDefaults empty;
    InMemoryUserDefaults legacyDefaults;
    legacyDefaults.setBool(QStringLiteral("VeskOrbBoxLegacy"), true);

    EXPECT_TRUE(OrbBoxV3::defaultOn(plainLaunch, empty));
    EXPECT_FALSE(OrbBoxV3::defaultOn(legacyLaunch, empty));
    EXPECT_FALSE(OrbBoxV3::defaultOn(plainLaunch, legacyDefaults));
    EXPECT_TRUE(OrbBoxV3::defaultBoxSlidesAlone(plainLaunch, empty));
    EXPECT_FALSE(OrbBoxV3::defaultBoxSlidesAlone(
        LaunchEnvironment({QStringLiteral("Vesk"), QStringLiteral("-VeskOrbBoxShiftsWholeFlow")}, {}), empty));

    // Launched legacy: a true flag does not turn it on.
    OrbBoxV3::resetLaunchFlag();
    OrbBoxV3::configure(legacyLaunch, empty);
    OrbBoxV3::adoptLaunchFlag(true, true);
    EXPECT_FALSE(OrbBoxV3::isOn());

    OrbBoxV3::resetLaunchFlag();
    OrbBoxV3::configure(plainLaunch, empty);
    ASSERT_TRUE(OrbBoxV3::isOn());
    OrbBoxV3::adoptLaunchFlag(false, false); // not signed in: not adopted
    EXPECT_TRUE(OrbBoxV3::isOn());
    EXPECT_FALSE(OrbBoxV3::launchFlagAdopted());
    OrbBoxV3::adoptLaunchFlag(false, true);
    EXPECT_FALSE(OrbBoxV3::isOn());
    EXPECT_TRUE(OrbBoxV3::launchFlagAdopted());
    OrbBoxV3::setOn(true);
    OrbBoxV3::adoptLaunchFlag(false, true); // adopted already
    EXPECT_TRUE(OrbBoxV3::isOn());
    OrbBoxV3::resetLaunchFlag();
}

TEST(OrbMenus, ItemsFollowEdgeAndHideState) {
    using M = OrbMenuItem;
    EXPECT_EQ(orbMenuItem::items(true, false),
              (std::array<M, 5>{M::openVesk, M::openHistory, M::moveToTop, M::hideForAnHour, M::orbSettings}));
    EXPECT_EQ(orbMenuItem::items(false, true),
              (std::array<M, 5>{M::openVesk, M::openHistory, M::moveToBottom, M::showOrb, M::orbSettings}));
    EXPECT_EQ(orbMenuItem::title(M::hideForAnHour), QStringLiteral("Hide for an hour"));
    EXPECT_EQ(orbMenuItem::title(M::showOrb), QStringLiteral("Show the orb"));
    EXPECT_EQ(orbBoxMenuItem::title(OrbBoxMenuItem::copyOriginal), QStringLiteral("Copy original"));
    EXPECT_EQ(OrbBoxV3::flagName, QStringLiteral("macos_orb_box_v3"));
}
