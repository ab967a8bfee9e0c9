#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Orb/Runtime/ScriptedServices.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace vesk;
using namespace vesk::app;

namespace {

// One display tick of the orb: the engine's step with its frame build, the
// runtime's announcement check (frame equality) and the brand mark, on one
// core. "tick_us" is microseconds per tick (wall time, event processing
// included); "pct_of_30fps_frame" is that time as a percentage of the 33 ms
// frame at 30 frames per second.
void oneTick(benchmark::State& state, bool listening) {
    // Answers that the engine posts back to the main thread need a loop.
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    // The older box: the toast measure needs a GUI application's fonts,
    // which another benchmark's plain application may have ruled out.
    OrbBoxV3::setOn(false);
    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore store;
    FlowRuntime runtime(store, false, clock, nullptr, nullptr, &bus);
    auto dictation = std::make_shared<ScriptedDictationService>();
    runtime.engine().setServices(dictation, std::make_shared<ScriptedEditService>());
    runtime.restSettleTicks = 1 << 30;
    if (listening) {
        runtime.engine().startListening();
        dictation->send(DictationEvent::AudioReady{});
        dictation->send(DictationEvent::Segment{0, QStringLiteral("a few words spoken into the orb")});
    }
    std::int64_t level = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        clock.advance(std::chrono::microseconds(33'333));
        runtime.engine().noteMicLevel(double(level++ % 10) / 10, 0.1);
        runtime.step(1.0 / 30);
        benchmark::DoNotOptimize(runtime.frame().orbWidth);
        QCoreApplication::processEvents();
    }
    const double elapsedUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    const double tickUs = elapsedUs / double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["tick_us"] = tickUs;
    state.counters["pct_of_30fps_frame"] = tickUs / (1e6 / 30) * 100;
}

void BM_FlowRuntimeTickAtRest(benchmark::State& state) {
    oneTick(state, false);
}
void BM_FlowRuntimeTickListening(benchmark::State& state) {
    oneTick(state, true);
}

BENCHMARK(BM_FlowRuntimeTickAtRest);
BENCHMARK(BM_FlowRuntimeTickListening);

} // namespace
