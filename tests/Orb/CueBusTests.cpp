#include "Orb/Runtime/CueBus.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::app;

namespace {

struct CueBusFixture : ::testing::Test {
    ManualClock clock;
    std::shared_ptr<NoopEarconPlayer> earcons = std::make_shared<NoopEarconPlayer>();
    std::shared_ptr<NoopHapticPlayer> haptics = std::make_shared<NoopHapticPlayer>();
    CueBus bus{clock, earcons, haptics};
    std::vector<std::function<void()>> deferred;
    std::vector<EarconID> sounds;

    // Records every sound through a player of the test's own.
    struct RecordingEarcons final : EarconPlayer {
        std::vector<EarconID>* out;
        explicit RecordingEarcons(std::vector<EarconID>* out) : out(out) {}
        void play(EarconID id) override { out->push_back(id); }
    };

    void SetUp() override {
        bus.earcons = std::make_shared<RecordingEarcons>(&sounds);
        bus.scheduleStartEarcon = [this](std::function<void()> work) { deferred.push_back(std::move(work)); };
    }
    void runDeferred() {
        auto work = std::move(deferred);
        deferred.clear();
        for (auto& item : work)
            item();
    }
    static CueEvent event(CueEventKind kind, FlowPhase to, bool silent = false) {
        return CueEvent{kind, FlowPhase::idle, to, silent};
    }
};

TEST_F(CueBusFixture, EarconAndHapticDecisionsFollowSettingsPhaseAndCatalogue) {
    struct Case {
        const char* name;
        CueEvent event;
        bool sounds;
        bool haptics;
        std::vector<EarconID> earcons;
        std::vector<HapticCueID> patterns;
    };
    const std::vector<Case> cases{
        {"silent plays nothing", event(CueEventKind::done, FlowPhase::done, true), true, true, {}, {}},
        {"sounds off keeps the haptic", event(CueEventKind::done, FlowPhase::done), false, true, {},
         {HapticCueID::success}},
        {"haptics off keeps the sound", event(CueEventKind::done, FlowPhase::done), true, false,
         {EarconID::complete}, {}},
        {"complete waits for a calm phase", event(CueEventKind::done, FlowPhase::listening), true, true, {},
         {HapticCueID::success}},
        {"soften waits for a calm phase", event(CueEventKind::waiting, FlowPhase::listening), true, true, {},
         {HapticCueID::softRetry}},
        {"soften in idle", event(CueEventKind::waiting, FlowPhase::idle), true, true, {EarconID::soften},
         {HapticCueID::softRetry}},
        {"cancel confirmation in a busy phase", event(CueEventKind::cancelConfirmation, FlowPhase::processing), true,
         true, {EarconID::blocked}, {}},
        {"stop plays in a busy phase", event(CueEventKind::processing, FlowPhase::processing), true, true,
         {EarconID::stop}, {HapticCueID::stopListening}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CueBus fresh{clock, nullptr, nullptr};
        std::vector<EarconID> played;
        auto patterns = std::make_shared<NoopHapticPlayer>();
        fresh.earcons = std::make_shared<RecordingEarcons>(&played);
        fresh.haptics = patterns;
        fresh.soundsEnabled = [&] { return c.sounds; };
        fresh.hapticsEnabled = [&] { return c.haptics; };
        fresh.publish(c.event);
        EXPECT_EQ(played, c.earcons);
        EXPECT_EQ(patterns->played, c.patterns);
        ASSERT_TRUE(fresh.last().has_value());
        EXPECT_EQ(*fresh.last(), c.event);
    }
}

TEST_F(CueBusFixture, KindsWithoutASoundStayQuietInACalmPhase) {
    for (CueEventKind kind : {CueEventKind::idle, CueEventKind::cancelled, CueEventKind::saved, CueEventKind::copied,
                              CueEventKind::acting, CueEventKind::confirming, CueEventKind::searchThinking,
                              CueEventKind::noTarget, CueEventKind::error, CueEventKind::discoveredItem}) {
        bus.publish(event(kind, FlowPhase::idle));
        clock.advance(1s);
    }
    runDeferred();
    EXPECT_TRUE(sounds.empty());
}

TEST_F(CueBusFixture, RepeatLimitIsPerIdentifierOnMonotonicTime) {
    std::vector<CueEvent> seen;
    QObject::connect(&bus, &CueBus::events, [&](const CueEvent& e) { seen.push_back(e); });

    bus.publish(event(CueEventKind::done, FlowPhase::done));
    clock.advance(200ms);
    bus.publish(event(CueEventKind::done, FlowPhase::done)); // inside the limit: quiet
    clock.advance(100ms);
    bus.publish(event(CueEventKind::done, FlowPhase::done)); // 0.3 s after the first: plays
    EXPECT_EQ(sounds, (std::vector<EarconID>{EarconID::complete, EarconID::complete}));
    EXPECT_EQ(haptics->played, (std::vector<HapticCueID>{HapticCueID::success, HapticCueID::success}));
    EXPECT_EQ(seen.size(), 3u); // suppressed sounds are still published

    // A wall clock set back an hour changes nothing: the limit runs on uptime.
    sounds.clear();
    clock.advance(300ms);
    clock.shiftWallTime(-3600s);
    bus.publish(event(CueEventKind::done, FlowPhase::done));
    EXPECT_EQ(sounds, std::vector<EarconID>{EarconID::complete});

    // Different identifiers do not hold each other back.
    sounds.clear();
    clock.advance(1s);
    bus.publish(event(CueEventKind::listening, FlowPhase::listening));
    clock.advance(100ms);
    bus.publish(event(CueEventKind::processing, FlowPhase::processing));
    runDeferred();
    EXPECT_EQ(sounds, (std::vector<EarconID>{EarconID::stop, EarconID::start}));
}

TEST_F(CueBusFixture, StartEarconIsDeferredAndPlaysOnThePlayerOfItsMoment) {
    bus.earcons = earcons;
    for (int i = 0; i < 3; ++i) {
        bus.publish(event(CueEventKind::listening, FlowPhase::listening));
        EXPECT_EQ(earcons->playCount, i); // not inside publish
        runDeferred();
        clock.advance(300ms);
    }
    EXPECT_EQ(earcons->playCount, 3);
    EXPECT_EQ(earcons->lastPlayed, EarconID::start);
    EXPECT_EQ(haptics->played, std::vector<HapticCueID>(3, HapticCueID::startListening));

    bus.publish(event(CueEventKind::listening, FlowPhase::listening));
    bus.earcons = std::make_shared<NoopEarconPlayer>(); // replaced before the turn runs
    runDeferred();
    EXPECT_EQ(earcons->playCount, 4);
}

TEST(MarkOverride, HoldsNinetyIdleTicksAndVanishesForGoodOnAnyOtherState) {
    MarkOverride override;
    override.arm(CueEventKind::done); // not an arming kind
    EXPECT_EQ(override.tick(ZeebMarkState::idle), ZeebMarkState::idle);

    override.arm(CueEventKind::error);
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(override.tick(ZeebMarkState::idle), ZeebMarkState::error) << i;
    EXPECT_EQ(override.tick(ZeebMarkState::idle), ZeebMarkState::idle);
    EXPECT_FALSE(override.state);

    override.arm(CueEventKind::error);
    for (int i = 0; i < 10; ++i)
        override.tick(ZeebMarkState::idle);
    EXPECT_EQ(override.tick(ZeebMarkState::listening), ZeebMarkState::listening);
    EXPECT_EQ(override.tick(ZeebMarkState::idle), ZeebMarkState::idle);

    override.arm(CueEventKind::acting);
    override.tick(ZeebMarkState::idle);
    override.arm(CueEventKind::noTarget); // replaces and restarts the count
    EXPECT_EQ(override.frames, 90);
    EXPECT_EQ(override.tick(ZeebMarkState::idle), ZeebMarkState::waiting);

    const std::vector<std::pair<CueEventKind, ZeebMarkState>> table{
        {CueEventKind::acting, ZeebMarkState::acting},          {CueEventKind::confirming, ZeebMarkState::confirming},
        {CueEventKind::error, ZeebMarkState::error},            {CueEventKind::waiting, ZeebMarkState::waiting},
        {CueEventKind::noTarget, ZeebMarkState::waiting},       {CueEventKind::languageMismatch, ZeebMarkState::waiting},
        {CueEventKind::recoveredRaw, ZeebMarkState::waiting},
    };
    for (auto [kind, state] : table) {
        MarkOverride fresh;
        fresh.arm(kind);
        EXPECT_EQ(fresh.tick(ZeebMarkState::idle), state) << rawValue(kind).toStdString();
    }
}

} // namespace
