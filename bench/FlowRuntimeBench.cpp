#include "Orb/Core/FlowStore.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Orb/Runtime/ScriptedServices.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace vesk;
using namespace vesk::app;

namespace {

// One display tick of the orb: the engine's step with its frame build, the
// runtime's announcement check (frame equality) and the brand mark, on one
// core. "tick_us" is microseconds per tick; "share_of_30fps" is that time as a
// share of the 33 ms a tick may take at 30 frames per second.
void oneTick(benchmark::State& state, bool listening) {
    // Answers that the engine posts back to the main thread need a loop.
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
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
    for (auto _ : state) {
        clock.advance(std::chrono::microseconds(33'333));
        runtime.engine().noteMicLevel(double(level++ % 10) / 10, 0.1);
        runtime.step(1.0 / 30);
        benchmark::DoNotOptimize(runtime.frame().orbWidth);
        QCoreApplication::processEvents();
    }
    state.counters["tick_us"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["share_of_30fps"] = benchmark::Counter(double(state.iterations()) * (1.0 / 30),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
