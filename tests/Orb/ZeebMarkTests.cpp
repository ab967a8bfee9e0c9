#include "Orb/Core/MarkErrors.h"
#include "Orb/Core/MarkGait.h"
#include "Orb/Core/PuzzlePropagation.h"
#include "Orb/Core/WaveMarkEngine.h"
#include "Orb/Core/ZeebData.h"
#include "Orb/Core/ZeebMarkEngine.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace vesk::app;

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

int inkIn(const QImage& image, int rowFrom, int rowTo, int columnFrom, int columnTo) {
    int ink = 0;
    for (int y = rowFrom; y <= rowTo; ++y) {
        for (int x = columnFrom; x <= columnTo; ++x) ink += qAlpha(image.pixel(x, y)) != 0;
    }
    return ink;
}

QImage canvasFor(const QSizeF& size) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

TEST(ZeebData, MaskHoldsTheBirdWithinItsLandmarks) {
    const auto& mask = ZeebData::mask();
    ASSERT_EQ(mask.size(), 19440u);
    EXPECT_TRUE(mask[2 * 120 + 50]);  // head top
    EXPECT_FALSE(mask[0]);
    EXPECT_TRUE(mask[6 * 120 + 2]);   // the beak starts at column 2
    EXPECT_EQ(std::count(mask.begin(), mask.end(), true), 7735);
    int top = 162, bottom = -1, left = 120, right = -1;
    for (int y = 0; y < 162; ++y) {
        for (int x = 0; x < 120; ++x) {
            if (!mask[static_cast<std::size_t>(y * 120 + x)]) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    EXPECT_EQ(top, 2);
    EXPECT_EQ(bottom, 159);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 118);
}

TEST(ZeebData, SpritesCoverOnlyTheirRegions) {
    const MarkSprites sprites = MarkSprites::make();
    EXPECT_EQ(inkIn(sprites.legL, 0, 118, 0, 119), 0);
    EXPECT_EQ(inkIn(sprites.legL, 119, 161, 81, 119), 0);
    EXPECT_GT(inkIn(sprites.legL, 127, 161, 0, 80), 0);
    EXPECT_EQ(inkIn(sprites.legR, 0, 161, 0, 80), 0);
    EXPECT_GT(inkIn(sprites.legR, 127, 161, 81, 119), 0);
    EXPECT_EQ(inkIn(sprites.body, 127, 161, 0, 119), 0);
    // The hips belong to the body and to a leg.
    EXPECT_GT(inkIn(sprites.body, 119, 126, 0, 119), 0);
    EXPECT_GT(inkIn(sprites.legL, 119, 126, 0, 80) + inkIn(sprites.legR, 119, 126, 81, 119), 0);
    EXPECT_EQ(qAlpha(sprites.body.pixel(50, 2)), 255);
    EXPECT_EQ(sprites.body.pixel(50, 2) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ZeebMarkEngine, AMarkThatCannotBeBuiltThrowsATypedError) {
    EXPECT_THROW(ZeebMarkEngine(38, 0, 0.18, 1), MarkConstructionError);
    EXPECT_THROW(WaveMarkEngine(120, 0, 0.18, 1), MarkConstructionError);
}

TEST(PuzzlePropagation, RefusesAGridItCannotSchedule) {
    EXPECT_THROW(PuzzlePropagationEngine(0, 3, {}), MarkConstructionError);
    EXPECT_THROW(PuzzlePropagationEngine(2, 2, {true, false, false}), MarkConstructionError);
    EXPECT_THROW(PuzzlePropagationEngine(2, 2, {false, false, false, false}), MarkConstructionError);
}

TEST(PuzzlePropagation, ASingleCellIgnitesAtOnce) {
    PuzzlePropagationEngine engine(3, 3, {false, false, false, false, true, false, false, false, false});
    engine.prepare(42);
    EXPECT_EQ(engine.seeds(), std::vector<int>{0});
    EXPECT_EQ(engine.igniteAt(), std::vector<double>{0.0});
    // Every cell maps to the one node.
    EXPECT_EQ(engine.nearestNodeAtCell(), std::vector<int>(9, 0));
}

TEST(PuzzlePropagation, NeighboursAndNearestNodesFollowTheGrid) {
    // Row-major 3 x 2: nodes at cells 0, 1 and 5.
    PuzzlePropagationEngine engine(3, 2, {true, true, false, false, false, true});
    EXPECT_EQ(engine.cellAtNode(), (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(engine.neighbours()[0], std::vector<int>{1});
    EXPECT_EQ(engine.neighbours()[1], (std::vector<int>{0, 2}));
    EXPECT_EQ(engine.neighbours()[2], std::vector<int>{1});
    // Cells 2 and 4 are one step from nodes 1 and 2 alike and take the lower index.
    EXPECT_EQ(engine.nearestNodeAtCell(), (std::vector<int>{0, 1, 1, 0, 1, 2}));
}

TEST(PuzzlePropagation, UnreachedIslandsGetDistanceZeroAtTheirLowestNode) {
    // Twenty-one islands of one cell each plus a pair: only ten seeds exist,
    // so at least eleven islands are reached by the island rule.
    const int columns = 60;
    std::vector<bool> cells(static_cast<std::size_t>(columns), false);
    for (int i = 0; i < 44; i += 2) cells[static_cast<std::size_t>(i)] = true;
    cells[45] = true;
    cells[46] = true; // a two-cell island: (45, 46) adjacent
    PuzzlePropagationEngine engine(columns, 1, cells);
    engine.prepare(5);
    const auto& distance = engine.distance();
    for (int d : distance) EXPECT_GE(d, 0);
    // The pair is either seeded or starts from its lowest node: its first
    // node is never farther than its second.
    const int first = engine.nodeAtCell()[45];
    const int second = engine.nodeAtCell()[46];
    const bool seeded = std::count(engine.seeds().begin(), engine.seeds().end(), second) > 0;
    if (!seeded) {
        EXPECT_EQ(distance[static_cast<std::size_t>(first)], 0);
        EXPECT_EQ(distance[static_cast<std::size_t>(second)], 1);
    }
}

TEST(PuzzlePropagation, TheScheduleDependsOnlyOnTheSeedAndStaysInRange) {
    const int cols = 24, rows = ZeebMarkEngine::rowsFor(24);
    const auto cells = ZeebMarkEngine::materialCells(cols, rows);
    PuzzlePropagationEngine a(cols, rows, cells);
    PuzzlePropagationEngine b(cols, rows, cells);
    a.prepare(1234);
    b.prepare(1234);
    EXPECT_EQ(a.igniteAt(), b.igniteAt());
    EXPECT_EQ(a.seeds(), b.seeds());
    ASSERT_EQ(a.seeds().size(), 10u);
    const auto [low, high] = std::minmax_element(a.igniteAt().begin(), a.igniteAt().end());
    EXPECT_DOUBLE_EQ(*low, 0.0);
    EXPECT_DOUBLE_EQ(*high, 0.84);

    const auto before = a.igniteAt();
    const int builds = a.buildCount();
    a.prepare(1234);
    EXPECT_EQ(a.buildCount(), builds);
    EXPECT_EQ(a.igniteAt(), before);

    b.prepare(0x9E3779B9u); // the seed whose mix input is zero
    EXPECT_NE(b.igniteAt(), before);
    EXPECT_EQ(b.preparedActivationSeed(), 0x9E3779B9u);
}

TEST(MarkGait, QuantisesAmountAndPhase) {
    struct Case {
        double clock;
        double amt;
        GaitKey key;
    };
    const Case cases[] = {
        {3.0, 0.07, {0, 0}},                // rounds to standing: the clock is ignored
        {0.0, 0.08, {0, 1}},                // 0.56 rounds half away to 1
        {twoPi / 48 * 5.5, 0.08, {5, 1}},   // the phase follows the clock
        {-0.1, 1.0, {47, 7}},               // negative clocks wrap
        {twoPi - 0.1, 1.0, {47, 7}},
        {1.0, -3.0, {0, 0}},
        {1.0, std::nan(""), {0, 0}},
        {1.0, 5.0, {static_cast<int>(std::floor(1.0 / twoPi * 48)), 7}},
        {0.0, 0.5, {0, 4}},                 // 3.5 rounds away from zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkGait::quantise(c.clock, c.amt), c.key) << "clock " << c.clock << " amt " << c.amt;
    }
}

TEST(MarkGait, CacheIsAFirstInFirstOutRingOf64) {
    const int rows = ZeebMarkEngine::rowsFor(24);
    MarkGait gait(24, rows, nullptr);
    auto clockOf = [](int phase) { return (phase + 0.5) / 48 * twoPi; };
    std::vector<GaitKey> inserted;
    for (int amt = 1; amt <= 2; ++amt) {
        for (int phase = 0; phase < 48 && inserted.size() < 64; ++phase) {
            gait.raster(clockOf(phase), amt / 7.0);
            inserted.push_back({phase, amt});
        }
    }
    ASSERT_EQ(gait.cacheSize(), 64);
    EXPECT_EQ(gait.sampleCount(), 64);
    gait.raster(clockOf(0), 1 / 7.0); // a hit samples nothing
    EXPECT_EQ(gait.sampleCount(), 64);

    gait.raster(clockOf(20), 3 / 7.0); // 65th key evicts the first
    EXPECT_FALSE(gait.isCached(inserted[0]));
    EXPECT_TRUE(gait.isCached(inserted[1]));
    EXPECT_EQ(gait.evictionCursor(), 1);
    gait.raster(clockOf(21), 3 / 7.0); // 66th evicts the second
    EXPECT_FALSE(gait.isCached(inserted[1]));
    for (int phase = 22; phase < 48; ++phase) gait.raster(clockOf(phase), 3 / 7.0);
    for (int phase = 0; phase < 36; ++phase) gait.raster(clockOf(phase), 4 / 7.0);
    EXPECT_EQ(gait.evictionCursor(), 0); // 64 evictions later
    EXPECT_EQ(gait.cacheSize(), 64);
}

TEST(MarkGait, StandingPoseSamplesCoverageDotsAndEye) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    const int cols = engine.cols();
    MarkGait gait(cols, engine.rows(), &engine.propagation());
    const GaitRaster& raster = gait.raster(0, 0);
    ASSERT_EQ(raster.cov.size(), static_cast<std::size_t>(cols * engine.rows()));
    EXPECT_FLOAT_EQ(*std::max_element(raster.cov.begin(), raster.cov.end()), 1.0f);
    EXPECT_FLOAT_EQ(raster.cov[0], 0.0f);
    for (const auto& dot : raster.dots) {
        EXPECT_GE(dot.coverage, MarkGait::dotThreshold);
        EXPECT_EQ(dot.cell, static_cast<int>(std::floor(dot.y / 162 * engine.rows())) * cols +
                                static_cast<int>(std::floor(dot.x / 120 * cols)));
    }
    const auto covered = std::count_if(raster.cov.begin(), raster.cov.end(),
                                       [](float c) { return c >= MarkGait::dotThreshold; });
    EXPECT_EQ(static_cast<long>(raster.dots.size()), covered);
    EXPECT_DOUBLE_EQ(raster.eyeX, 50.72);
    EXPECT_NEAR(raster.eyeY, 16.915, 1e-9);
    EXPECT_EQ(raster.eyeCX, 10);
    EXPECT_EQ(raster.eyeCY, 3);
    EXPECT_FALSE(raster.path.isEmpty());
}

TEST(ZeebMarkEngine, GridFollowsTheColumns) {
    EXPECT_EQ(ZeebMarkEngine::rowsFor(24), 32);
    EXPECT_EQ(ZeebMarkEngine::rowsFor(1), 1);
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    EXPECT_EQ(engine.rows(), 32);
    EXPECT_NEAR(engine.canvasSize().height(), 38.0 / 24 * 32, 1e-9);
    EXPECT_GT(engine.propagation().nodeCount(), 0);
}

TEST(ZeebMarkEngine, StateColoursAndMotionFollowTheirTables) {
    struct Row {
        ZeebMarkState state;
        MarkRGB dark;
        MarkRGB light;
        bool motion;
    };
    const Row rows[] = {
        {ZeebMarkState::idle, {250, 252, 246}, {70, 78, 62}, false},
        {ZeebMarkState::listening, {246, 178, 62}, {184, 108, 22}, true},
        {ZeebMarkState::processing, {94, 146, 255}, {36, 82, 208}, false},
        {ZeebMarkState::editing, {242, 200, 104}, {162, 114, 36}, true},
        {ZeebMarkState::speaking, {156, 206, 108}, {56, 112, 36}, true},
        {ZeebMarkState::done, {166, 214, 118}, {64, 124, 40}, false},
        {ZeebMarkState::error, {184, 21, 20}, {184, 21, 20}, false},
        {ZeebMarkState::waiting, {210, 150, 45}, {210, 150, 45}, true},
        {ZeebMarkState::acting, {66, 80, 213}, {66, 80, 213}, true},
        {ZeebMarkState::confirming, {210, 150, 45}, {210, 150, 45}, false},
    };
    ASSERT_EQ(std::size(rows), zeebMarkState::allCases().size());
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.state).toStdString());
        EXPECT_EQ(ZeebMarkEngine::stateColor(row.state, true), row.dark);
        EXPECT_EQ(ZeebMarkEngine::stateColor(row.state, false), row.light);
        EXPECT_EQ(ZeebMarkEngine::hasMotion(row.state), row.motion);
        EXPECT_EQ(vesk::fromRaw<ZeebMarkState>(rawValue(row.state)), row.state);
    }
    EXPECT_FALSE(vesk::fromRaw<ZeebMarkState>(u"Idle").has_value());
}

TEST(ZeebMarkEngine, StepEasesPerSixteenMillisecondFrame) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    const ZeebLivingParams start = engine.current();

    for (double dt : {0.0, -1.0, std::nan("")}) {
        engine.step(dt, ZeebMarkState::processing, true);
        EXPECT_EQ(engine.current(), start);
        EXPECT_EQ(engine.walkClock(), 0.0);
        EXPECT_EQ(engine.targetState(), ZeebMarkState::processing);
        EXPECT_EQ(engine.eyeColor(), ZeebMarkEngine::eyeDark);
    }
    engine.step(0, ZeebMarkState::processing, false);
    EXPECT_EQ(engine.eyeColor(), ZeebMarkEngine::eyeLight);

    ZeebMarkEngine capped(38, 24, 0.18, 1);
    ZeebMarkEngine fifty(38, 24, 0.18, 1);
    capped.step(1.0, ZeebMarkState::listening, true);
    fifty.step(0.05, ZeebMarkState::listening, true);
    EXPECT_EQ(capped.current(), fifty.current());
    EXPECT_EQ(capped.walkClock(), fifty.walkClock());

    // One 16 ms frame: the general rate 0.12, the listening colour rate 0.3
    // and the faster walk attack 0.3.
    ZeebMarkEngine one(38, 24, 0.18, 1);
    one.step(0.016, ZeebMarkState::listening, true);
    EXPECT_NEAR(one.current().col.r, 236 + (246 - 236) * 0.3, 1e-9);
    EXPECT_NEAR(one.current().walk, 0.3, 1e-9);
    EXPECT_NEAR(one.current().listen, 0.12, 1e-9);
    EXPECT_NEAR(one.current().bd.r, 233 + (218 - 233) * 0.14, 1e-9);
    EXPECT_NEAR(one.walkClock(), 0.016 * (0.3 * 5.5 + 2.2), 1e-12);
}

TEST(ZeebMarkEngine, ReduceMotionSnapsAndDrivesClamp) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    engine.reduceMotion = true;
    engine.step(0.016, ZeebMarkState::speaking, false);
    const auto& c = engine.current();
    EXPECT_EQ(c.col, (MarkRGB{56, 112, 36}));
    EXPECT_EQ(c.walk, 1.0);
    EXPECT_EQ(c.listen, 1.0);
    EXPECT_EQ(c.alpha, 0.96);
    EXPECT_EQ(c.dot, 1.1);
    EXPECT_EQ(c.bd, (MarkRGB{30, 74, 22}));
    EXPECT_EQ(c.bl, (MarkRGB{96, 160, 56}));
    EXPECT_EQ(engine.walkClock(), 0.0);

    engine.walkDrive = 3;
    engine.step(0.016, ZeebMarkState::listening, true);
    EXPECT_EQ(engine.current().walk, 2.2);
    engine.walkDrive = -1;
    engine.step(0.016, ZeebMarkState::listening, true);
    EXPECT_EQ(engine.current().walk, 0.0);

    ZeebMarkEngine frozen(38, 24, 0.18, 1);
    frozen.freezeWalk = true;
    frozen.step(0.05, ZeebMarkState::listening, true);
    EXPECT_EQ(frozen.walkClock(), 0.0);
    EXPECT_GT(frozen.current().walk, 0.0);
}

TEST(ZeebMarkEngine, ActiveOverrideWinsEvenAtIdle) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    engine.idleColorOverride = MarkRGB{1, 2, 3};
    engine.activeColorOverride = MarkRGB{10, 20, 30};
    for (int i = 0; i < 400; ++i) engine.step(0.05, ZeebMarkState::idle, true);
    EXPECT_LT(engine.current().col.maxChannelDistance({10, 20, 30}), 1e-6);
    // Settling compares with the idle override, which the active one replaced.
    EXPECT_FALSE(engine.isVisuallySettled(ZeebMarkState::idle, true));
    engine.activeColorOverride.reset();
    for (int i = 0; i < 400; ++i) engine.step(0.05, ZeebMarkState::idle, true);
    EXPECT_TRUE(engine.isVisuallySettled(ZeebMarkState::idle, true));
}

TEST(ZeebMarkEngine, SettlesOnlyOnStillTargets) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    for (int i = 0; i < 600; ++i) engine.step(0.05, ZeebMarkState::processing, true);
    EXPECT_TRUE(engine.isVisuallySettled(ZeebMarkState::processing, true));
    EXPECT_FALSE(engine.isVisuallySettled(ZeebMarkState::done, true)); // another colour
    engine.speechGlow = 0.5;
    EXPECT_FALSE(engine.isVisuallySettled(ZeebMarkState::processing, true));
    engine.speechGlow = 0;
    engine.breathingVolume = true;
    EXPECT_FALSE(engine.isVisuallySettled(ZeebMarkState::processing, true));
    engine.breathingVolume = false;
    for (int i = 0; i < 600; ++i) engine.step(0.05, ZeebMarkState::waiting, true);
    EXPECT_FALSE(engine.isVisuallySettled(ZeebMarkState::waiting, true)); // it listens
}

TEST(ZeebMarkEngine, DrawFillsInTheFillTimeAndShowsTheHaloWithTheSettle) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    QImage image = canvasFor(engine.canvasSize());
    QPainter painter(&image);

    engine.step(0.016, ZeebMarkState::idle, true);
    engine.draw(painter, 3.0);
    EXPECT_FALSE(engine.materialWasActive());
    EXPECT_EQ(engine.lastDrawState().settle, 0.0);
    EXPECT_EQ(engine.lastDrawState().halo, 0.0);
    EXPECT_EQ(engine.lastDotCount(), static_cast<int>(MarkGait(24, 32, &engine.propagation()).raster(0, 0).dots.size()));

    engine.step(0.016, ZeebMarkState::processing, true);
    const double T = 10.0;
    engine.draw(painter, T);
    EXPECT_TRUE(engine.materialWasActive());
    EXPECT_EQ(engine.materialEpoch(), T);
    EXPECT_EQ(engine.materialActivationSerial(), 1u);
    EXPECT_EQ(engine.materialActivationSeed(), ZeebMarkEngine::activationSeed(T, 1));
    EXPECT_EQ(engine.lastDrawState().fill, 0.0);
    EXPECT_EQ(engine.lastDrawState().halo, 0.0);

    struct Frame {
        double at;
        bool settled;
    };
    for (const Frame f : {Frame{T + 0.3, false}, Frame{T + 0.5, false}, Frame{T + 0.8, true}}) {
        engine.draw(painter, f.at);
        EXPECT_EQ(engine.lastDrawState().settle > 0, f.settled) << f.at;
        EXPECT_EQ(engine.lastDrawState().halo > 0, f.settled) << f.at;
    }
    engine.draw(painter, T + 0.825);
    EXPECT_NEAR(engine.lastDrawState().fill, 1.0, 1e-9);
    EXPECT_NEAR(engine.lastDrawState().settle, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(engine.lastDrawState().pulse, 0.0);
    const auto& ignite = engine.propagation().igniteAt();
    EXPECT_LE(*std::max_element(ignite.begin(), ignite.end()), 0.84); // every dot at mat 1
    engine.draw(painter, T + 0.825 + 4.15 / 2);
    EXPECT_NEAR(engine.lastDrawState().pulse, 1.0, 1e-9);

    // Time running backwards starts a fresh activation.
    engine.draw(painter, 9.5);
    EXPECT_EQ(engine.materialActivationSerial(), 2u);
    EXPECT_EQ(engine.materialEpoch(), 9.5);

    // A step to idle ends it.
    engine.step(0.016, ZeebMarkState::idle, true);
    EXPECT_FALSE(engine.materialWasActive());
    EXPECT_TRUE(std::isnan(engine.lastMaterialTime()));
    painter.end();
}

TEST(ZeebMarkEngine, DrawPaintsTheDotsItCounts) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    QImage image = canvasFor(engine.canvasSize() * 4);
    QPainter painter(&image);
    painter.scale(4, 4);
    engine.step(0.016, ZeebMarkState::idle, true);
    engine.draw(painter, 0);
    painter.end();
    EXPECT_GT(engine.lastDotCount(), 100);
    // The bird faces right: the beak's side (mask left) is drawn at the right.
    int leftInk = 0, rightInk = 0;
    for (int y = 0; y < image.height() / 8; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) continue;
            (x < image.width() / 2 ? leftInk : rightInk)++;
        }
    }
    EXPECT_GT(rightInk, leftInk);
}

TEST(ZeebMarkEngine, ReduceMotionDrawsTheSettledStandingBird) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    engine.reduceMotion = true;
    engine.step(0.016, ZeebMarkState::listening, true);
    QImage image = canvasFor(engine.canvasSize());
    QPainter painter(&image);
    engine.draw(painter, 2.0);
    EXPECT_EQ(engine.lastDrawState().fill, 1.0);
    EXPECT_EQ(engine.lastDrawState().settle, 1.0);
    EXPECT_EQ(engine.lastDrawState().pulse, 0.0);
    EXPECT_GT(engine.lastDrawState().halo, 0.0);
    EXPECT_EQ(engine.gait().cacheOrder().front(), (GaitKey{0, 0}));

    // A time that is not finite counts as 0 for the fill.
    ZeebMarkEngine nan(38, 24, 0.18, 1);
    nan.step(0.016, ZeebMarkState::done, true);
    nan.draw(painter, std::nan(""));
    EXPECT_EQ(nan.materialEpoch(), 0.0);
    EXPECT_EQ(nan.lastMaterialTime(), 0.0);
    painter.end();
}

TEST(ZeebMarkEngine, ActivationSeedsDifferPerSerial) {
    EXPECT_NE(ZeebMarkEngine::activationSeed(1.0, 1), ZeebMarkEngine::activationSeed(1.0, 2));
    EXPECT_EQ(ZeebMarkEngine::activationSeed(1.0, 1), ZeebMarkEngine::activationSeed(1.0, 1));
    // ms 0 and serial 0 meet the fixed fallback.
    EXPECT_EQ(ZeebMarkEngine::activationSeed(0.0, 0), 0x9E3779B9u);
    EXPECT_EQ(ZeebMarkEngine::activationSeed(0.0004, 1), markHashMix(0x6D2B79F5u));
}

TEST(WaveMarkEngine, PalettesAndMotion) {
    EXPECT_EQ(WaveMarkEngine::stateColor(ZeebMarkState::idle, true), (MarkRGB{144, 196, 106}));
    EXPECT_EQ(WaveMarkEngine::stateColor(ZeebMarkState::error, false), (MarkRGB{120, 0, 0}));
    for (auto state : zeebMarkState::allCases())
        EXPECT_EQ(WaveMarkEngine::hasMotion(state), ZeebMarkEngine::hasMotion(state));
}

TEST(WaveMarkEngine, StepsWithoutTheFasterWalkAttack) {
    WaveMarkEngine wave(120, 24, 0.18, 1);
    ZeebMarkEngine dots(38, 24, 0.18, 1);
    wave.step(0.016, ZeebMarkState::listening, true);
    dots.step(0.016, ZeebMarkState::listening, true);
    EXPECT_NEAR(wave.current().walk, 0.12, 1e-9);
    EXPECT_NEAR(dots.current().walk, 0.3, 1e-9);
    EXPECT_EQ(wave.eyeColor(), WaveMarkEngine::eyeDark);

    WaveMarkEngine snap(120, 24, 0.18, 1);
    snap.reduceMotion = true;
    snap.step(0.016, ZeebMarkState::listening, false);
    EXPECT_EQ(snap.current().col, (MarkRGB{151, 55, 4}));
    EXPECT_EQ(snap.walkClock(), 0.0);
}

TEST(WaveMarkEngine, DrawsOneDotPerCoveredCellAndAnimatesWhileListening) {
    WaveMarkEngine wave(120, 24, 0.18, 1);
    EXPECT_EQ(wave.rows(), 32);
    EXPECT_DOUBLE_EQ(wave.cellStep(), 5.0);
    QImage first = canvasFor(wave.canvasSize());
    QImage second = canvasFor(wave.canvasSize());

    wave.reduceMotion = true;
    wave.step(0.016, ZeebMarkState::listening, true);
    {
        QPainter painter(&first);
        wave.draw(painter, 0.0);
    }
    MarkGait gait(24, 32, nullptr);
    const auto& cov = gait.raster(0, 0).cov;
    const auto covered = std::count_if(cov.begin(), cov.end(), [](float c) { return c >= MarkGait::dotThreshold; });
    EXPECT_EQ(wave.lastDotCount(), covered);
    {
        QPainter painter(&second);
        wave.draw(painter, 0.4);
    }
    EXPECT_NE(first, second); // the colour wave travels

    // Idle does not animate.
    WaveMarkEngine idle(120, 24, 0.18, 1);
    idle.reduceMotion = true;
    idle.step(0.016, ZeebMarkState::idle, true);
    QImage a = canvasFor(idle.canvasSize());
    QImage b = canvasFor(idle.canvasSize());
    {
        QPainter painter(&a);
        idle.draw(painter, 0.0);
    }
    {
        QPainter painter(&b);
        idle.draw(painter, 0.4);
    }
    EXPECT_EQ(a, b);
}
