#include "Orb/Core/MarkGait.h"
#include "Orb/Core/ZeebMarkEngine.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <numbers>

using namespace vesk::app;

// A steady walk runs from the raster cache: one lookup per frame.
static void BM_GaitRasterHit(benchmark::State& state) {
    MarkGait gait(24, 32, nullptr);
    gait.raster(1.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(&gait.raster(1.0, 1.0));
}
BENCHMARK(BM_GaitRasterHit);

// A miss composes the pose and scans the canvas twice.
static void BM_GaitRasterMiss(benchmark::State& state) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    MarkGait gait(24, 32, &engine.propagation());
    int phase = 0;
    int amt = 1;
    for (auto _ : state) {
        // 48 x 7 distinct keys cycle through a 64-slot cache: always a miss.
        benchmark::DoNotOptimize(&gait.raster((phase + 0.5) / 48 * 2 * std::numbers::pi, amt / 7.0));
        if (++phase == 48) {
            phase = 0;
            amt = amt % 7 + 1;
        }
    }
}
BENCHMARK(BM_GaitRasterMiss);

static void BM_MarkStep(benchmark::State& state) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    for (auto _ : state) engine.step(1.0 / 120, ZeebMarkState::listening, true);
}
BENCHMARK(BM_MarkStep);

// One frame of the orb's mark at twice its size, fill under way.
static void BM_MarkDraw(benchmark::State& state) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    QImage image(76, 102, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.scale(2, 2);
    double time = 0;
    engine.step(0.016, ZeebMarkState::processing, true);
    for (auto _ : state) {
        engine.draw(painter, time);
        time += 1.0 / 120;
    }
}
BENCHMARK(BM_MarkDraw);

static void BM_MarkDrawIdle(benchmark::State& state) {
    ZeebMarkEngine engine(38, 24, 0.18, 1);
    QImage image(76, 102, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.scale(2, 2);
    double time = 0;
    engine.step(0.016, ZeebMarkState::idle, true);
    for (auto _ : state) {
        engine.draw(painter, time);
        time += 1.0 / 120;
    }
}
BENCHMARK(BM_MarkDrawIdle);
