#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/HostApp.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/AXTreeDumper.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <thread>
#include <vector>

// Dumping a simulated screen of 5,000 accessibility elements across four
// applications, one worker per application as a take's session does, with
// no host latency: the client's own cost per element.

namespace {

using namespace vesk;
using namespace vesk::platform::sim;

constexpr int applications = 4;
constexpr int elementsPerApplication = 1250; // one window, 49 groups of 24 texts, plus the groups
constexpr int textsPerGroup = 24;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

struct ScreenBench {
    ManualClock clock;
    SimDesktop desktop{clock};
    std::vector<HostApp*> hosts;

    ScreenBench() {
        for (int a = 0; a < applications; ++a) {
            auto& host = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.app%1").arg(a),
                                                            QStringLiteral("App %1").arg(a)));
            auto& window = host.addWindow(QStringLiteral("Window %1").arg(a), QRectF(0, 0, 1500, 980));
            int made = 1;
            for (int g = 0; made < elementsPerApplication; ++g) {
                auto& group = window.add<HostElement>(QStringLiteral("AXGroup"));
                group.setFrame(QRectF((g % 7) * 210, (g / 7) * 130, 200, 120));
                ++made;
                for (int t = 0; t < textsPerGroup && made < elementsPerApplication; ++t, ++made) {
                    auto& text = group.add<HostElement>(QStringLiteral("AXStaticText"));
                    text.set(QStringLiteral("AXValue"), QStringLiteral("getUserName item %1 in README.md").arg(made));
                    text.setFrame(QRectF((g % 7) * 210 + (t % 4) * 50, (g / 7) * 130 + (t / 4) * 20, 48, 18));
                }
            }
            hosts.push_back(&host);
        }
    }
};

void BM_DumpFourApplications(benchmark::State& state) {
    ensureApplication();
    static ScreenBench bench;
    std::int64_t nodes = 0;
    for (auto _ : state) {
        std::vector<AXDumpResult> results(bench.hosts.size());
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < bench.hosts.size(); ++i)
            workers.emplace_back([&, i] {
                AXTreeDumper dumper(bench.desktop.accessibility(), bench.desktop.workspace(), bench.clock);
                auto* host = bench.hosts[i];
                results[i] = dumper.dumpBlocking(host->pid(), host->name(), *host->bundleIdentifier(), i == 0,
                                                 std::chrono::seconds(2), 1500, 50, 10000, false, false);
            });
        for (auto& worker : workers) worker.join();
        for (const auto& result : results) nodes += result.nodesIncluded;
        benchmark::DoNotOptimize(results);
    }
    state.counters["nodes_per_second"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
    state.counters["nodes_per_dump"] = double(nodes) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_DumpFourApplications)->Unit(benchmark::kMillisecond)->UseRealTime();
