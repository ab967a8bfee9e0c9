#include "FlowEngineSupport.h"

#include "Orb/Core/ZeebMarkEngine.h"
#include "support/TestSupport.h"

#include <QThread>

#include <atomic>
#include <cmath>

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowFrameFillTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
    }
    void configure(const std::function<void(FlowSettings&)>& change) {
        FlowSettings settings = engine->settings();
        change(settings);
        engine->apply(settings);
    }
    FlowFrame tick(double ms = 16) { return engine->step(engine->now() + ms); }

    std::unique_ptr<FlowEngine> engine;
};

TEST_F(FlowFrameFillTest, TheOrbWakesPastTheUpperThresholdAndSleepsBelowTheLowerOne) {
    engine->setExpanded(true);
    FlowFrame frame;
    double previousOpen = 0;
    while (engine->phase() == FlowPhase::rest) {
        previousOpen = engine->open();
        frame = tick();
        ASSERT_LT(engine->now(), 5000);
    }
    EXPECT_LE(previousOpen, 0.86);
    EXPECT_GT(frame.open, 0.86);
    EXPECT_EQ(frame.phase, FlowPhase::idle);
    EXPECT_NEAR(frame.markOpacity, (frame.open - 0.12) / 0.88, 1e-12);
    EXPECT_NEAR(frame.fillAlpha, 0.72 + 0.28 * frame.open, 1e-12);

    engine->setExpanded(false);
    engine->later(100000, [] {}); // pending timers are cleared by the sleep
    while (engine->phase() == FlowPhase::idle) {
        frame = tick();
        ASSERT_LT(engine->now(), 20000);
    }
    EXPECT_LT(frame.open, 0.04);
    EXPECT_EQ(frame.phase, FlowPhase::rest);
    EXPECT_FALSE(engine->needsRuntimeTicks());
}

TEST_F(FlowFrameFillTest, OpenTargetBySituation) {
    struct Case {
        const char* name;
        OrbSize size;
        bool allowed;
        bool expanded;
        bool listening;
        double open;
    };
    const std::vector<Case> cases{
        {"listening opens", OrbSize::normal, true, false, true, 1},
        {"expansion not allowed", OrbSize::normal, false, true, true, 0},
        {"pill listening stays closed", OrbSize::pill, true, false, true, 0},
        {"pill opens with its box", OrbSize::pill, true, true, false, 1},
        {"mini at rest", OrbSize::mini, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = makeScripted();
        configure([&](FlowSettings& s) {
            s.orbSize = c.size;
            s.reduceMotion = true; // jumps to the target in one tick
        });
        engine->setBoxExpansionAllowed(c.allowed);
        engine->setExpanded(c.expanded);
        if (c.listening)
            engine->startListening();
        const FlowFrame frame = tick();
        EXPECT_EQ(frame.open, c.open);
    }
}

TEST_F(FlowFrameFillTest, GlowPaletteFollowsThePageAndTheMark) {
    struct Case {
        PageStyle page;
        bool listening;
        GlowColor expected;
        double haloBlurPerOpen;
    };
    const MarkRGB listenDark = ZeebMarkEngine::stateColor(ZeebMarkState::listening, true);
    const std::vector<Case> cases{
        {PageStyle::light, false, GlowColor{116, 126, 142}, 1.15 * 40},
        {PageStyle::dark, false, GlowColor{214, 220, 230}, 1.15 * 60},
        {PageStyle::dark, true,
         GlowColor{std::round(listenDark.r), std::round(listenDark.g), std::round(listenDark.b)}, 1.15 * 60},
    };
    for (const Case& c : cases) {
        engine = makeScripted();
        configure([&](FlowSettings& s) {
            s.page = c.page;
            s.reduceMotion = true;
        });
        engine->setExpanded(true);
        if (c.listening)
            engine->startListening();
        const FlowFrame frame = tick();
        EXPECT_EQ(frame.glowColor, c.expected) << rawValue(c.page).toStdString();
        EXPECT_NEAR(frame.glowHalo.blur, c.haloBlurPerOpen * frame.open, 1e-9);
        EXPECT_EQ(frame.eyeOpen, c.listening ? 1.0 : 0.0);
    }
}

TEST_F(FlowFrameFillTest, BoxGeometryInBothGenerations) {
    const bool slidesAlone = OrbBoxV3::boxSlidesAlone();
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "third generation" : "older box");
        OrbBoxV3::setOn(v3);
        OrbBoxV3::setBoxSlidesAlone(true);
        engine = makeScripted();
        configure([](FlowSettings& s) { s.reduceMotion = true; });
        FlowFrame frame = tick();
        EXPECT_EQ(frame.boxW, v3 ? 420 : 322);
        EXPECT_EQ(frame.exp, 0);

        engine->setExpanded(true);
        engine->resize(1000, 359);
        engine->setEdgeRoom(100, 2000);
        frame = tick();
        const double width = v3 ? 420 : 640;
        EXPECT_EQ(frame.exp, 1);
        EXPECT_EQ(frame.boxW, width);
        EXPECT_EQ(frame.boxH, 359);
        EXPECT_DOUBLE_EQ(frame.orbWidth, FlowEngine::wakeSizeMini.w); // the round orb shrinks while the box is open
        EXPECT_EQ(frame.txOpacity, 1);
        EXPECT_FALSE(frame.txWrapClips);
        const double shift = width * 0.5 + 8 - 100;
        EXPECT_EQ(frame.flowShiftX, v3 ? 0 : shift);
        EXPECT_EQ(frame.boxShiftX, v3 ? shift : 0);
        EXPECT_EQ(frame.boxNeedsExpandedEnvelope, v3); // taller than 250 with the third-generation box
    }
    OrbBoxV3::setBoxSlidesAlone(slidesAlone);
}

TEST_F(FlowFrameFillTest, BoxSizeEasesTowardItsTarget) {
    engine->setExpanded(true);
    engine->resize(std::nullopt, 300);
    FlowFrame frame = tick();
    EXPECT_EQ(frame.boxH, 300);
    engine->resize(500, std::nullopt);
    // The width jumps with a direct resize; the expansion eases.
    frame = tick();
    EXPECT_EQ(frame.boxW, 500);
    EXPECT_GT(frame.exp, 0);
    EXPECT_LT(frame.exp, 1);
    EXPECT_TRUE(frame.txWrapClips);
}

TEST_F(FlowFrameFillTest, MicSilenceSignRisesOnceAfter1500MsAndFallsWithTheFirstSound) {
    engine->startListening();
    tick();
    dictation->send(DictationEvent::AudioReady{});
    tick(); // the microphone is live from here
    const double liveAt = engine->now();
    engine->step(liveAt + 1499);
    EXPECT_FALSE(engine->micSilent());
    engine->step(liveAt + 1500);
    EXPECT_TRUE(engine->micSilent());
    EXPECT_EQ(engine->pillSignWords(), FlowEngine::micSilentWords);
    const auto flashes = [&] {
        return std::count_if(engine->hintFlashes().begin(), engine->hintFlashes().end(),
                             [](const auto& flash) { return flash.text == FlowEngine::micSilentWords; });
    };
    engine->step(liveAt + 1600);
    EXPECT_EQ(flashes(), 1);

    engine->noteMicLevel(0.3, 0.0001);
    engine->step(liveAt + 1700);
    EXPECT_FALSE(engine->micSilent());
    EXPECT_EQ(flashes(), 0);
    EXPECT_EQ(engine->pillSignWords(), std::nullopt);
}

TEST_F(FlowFrameFillTest, PermissionPollRunsOffTheMainThreadAtMostOncePerSecond) {
    std::atomic<int> polls{0};
    std::atomic<bool> onMain{false};
    QThread* mainThread = QThread::currentThread();
    engine->isMicAccessOff = [&] {
        ++polls;
        if (QThread::currentThread() == mainThread)
            onMain = true;
        return true;
    };
    engine->startListening();
    engine->step(1000);
    for (int i = 0; i < 30; ++i)
        tick(16); // under half a second of engine time after the first poll
    ASSERT_TRUE(vesk::test::pumpUntil([&] { return engine->micAccessSign(); }));
    EXPECT_EQ(polls.load(), 1);
    EXPECT_FALSE(onMain.load());
    EXPECT_EQ(engine->pillSignWords(), FlowEngine::micAccessOffWords);
    EXPECT_EQ(events(QStringLiteral("take.micAccess")).size(), 1u);

    // An answer that arrives after the take stopped listening is ignored.
    engine->isMicAccessOff = [] { return false; };
    engine->step(engine->now() + 1000);
    engine->stopListening(EndOfSpeechInfo::Source::unspecified);
    QCoreApplication::processEvents();
    vesk::test::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(events(QStringLiteral("take.micAccess")).size(), 1u);
}

TEST_F(FlowFrameFillTest, PillFaceSignAndWave) {
    configure([](FlowSettings& s) {
        s.orbSize = OrbSize::pill;
        s.pillWave = PillWave::hairline;
        s.reduceMotion = true;
    });
    engine->startListening();
    FlowFrame frame = tick();
    EXPECT_EQ(frame.pillPop, 1);
    EXPECT_EQ(frame.orbHeight, 18);

    engine->noteMicLevel(0.2625, 0);
    frame = tick(150); // a new slot of the wave
    ASSERT_EQ(frame.waveHistory.size(), 20u);
    EXPECT_NEAR(frame.waveHistory.back(), 0.5, 1e-9);

    dictation->send(DictationEvent::AudioReady{});
    tick();
    engine->step(engine->now() + 1500);
    frame = engine->step(engine->now() + 3000);
    EXPECT_TRUE(frame.micSilentSign);
    EXPECT_EQ(frame.pillSign, PillSign::mic);
    EXPECT_EQ(frame.pillExtraW, 16);
}

TEST_F(FlowFrameFillTest, TakeIsOfflineOnlyForThePill) {
    engine->isLikelyOffline = [] { return true; };
    engine->startListening();
    for (OrbSize size : {OrbSize::normal, OrbSize::mini, OrbSize::pill}) {
        configure([&](FlowSettings& s) { s.orbSize = size; });
        EXPECT_EQ(engine->takeIsOffline(), size == OrbSize::pill);
    }
    EXPECT_EQ(engine->pillSignWords(),
              QStringLiteral("no internet \u2014 keep talking, your words are saved on this Mac"));
}

} // namespace
