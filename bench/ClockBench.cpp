#include "Platform/Clock.h"

#include <benchmark/benchmark.h>

static void BM_ManualClockScheduleAndFire(benchmark::State& state) {
    vesk::ManualClock clock;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) clock.schedule(std::chrono::milliseconds(i), [] {});
        clock.advance(std::chrono::milliseconds(64));
    }
}
BENCHMARK(BM_ManualClockScheduleAndFire);
