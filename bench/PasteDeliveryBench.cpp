#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/Paster.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

// The client's own overhead of a paste on the simulated desktop with no host
// latency: the paste's fixed waits (50, 30 and 600 ms) pass on a manual
// clock that jumps to them, so only the work in between is measured.

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

QCoro::Task<void> track(QCoro::Task<void> task, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done = true;
}

struct PasteBench {
    vesk::ManualClock clock;
    vesk::platform::sim::SimDesktop desktop{clock};
    vesk::PasteKeyCodes keyCodes{desktop.input()};
    vesk::platform::sim::HostApp& notes =
        desktop.launch(vesk::platform::sim::HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    vesk::platform::sim::FieldElement& field = notes.addTextArea();
    std::unique_ptr<vesk::Paster> paster;

    PasteBench() {
        clock.setAutoAdvance(true);
        keyCodes.install();
        desktop.focus(field);
        vesk::Paster::Delivery delivery;
        delivery.general = &desktop.pasteboard();
        delivery.input = &desktop.input();
        delivery.keyCodes = &keyCodes;
        paster = std::make_unique<vesk::Paster>(
            vesk::Paster::defaultProviders(desktop.accessibility(), desktop.workspace(), desktop.input()), clock,
            delivery);
    }

    // Pumps the loop and jumps the clock to the next due timer until `done`.
    template <typename Done>
    void runUntil(const Done& done) {
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!done() && clock.pendingTimers() > 0) clock.advanceToNextTimer();
        }
    }

    QString readBack() {
        const auto value = desktop.accessibility().copyAttributeValue(field.handle(), QStringLiteral("AXValue"));
        return value.ok() ? value.value.toString().value_or(QString()) : QString();
    }
};

void BM_PasteCalledToPosted(benchmark::State& state) {
    ensureApplication();
    PasteBench bench;
    for (auto _ : state) {
        Steady::time_point posted;
        vesk::Paster::PasteOptions options;
        options.targetBundleID = QStringLiteral("com.example.notes");
        options.onPosted = [&posted] { posted = Steady::now(); };
        bool done = false;
        const auto start = Steady::now();
        auto tracker = track(bench.paster->paste(QStringLiteral("see you at noon "), options), done);
        bench.runUntil([&] { return done; });
        state.SetIterationTime(std::chrono::duration<double>(posted - start).count());
        // Let the restoration finish outside the measured span.
        bench.runUntil([&] { return bench.paster->clipboardRestorationDrainSnapshot().empty(); });
    }
}
BENCHMARK(BM_PasteCalledToPosted)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PostedToReadback(benchmark::State& state) {
    ensureApplication();
    PasteBench bench;
    int pasted = 0;
    for (auto _ : state) {
        Steady::time_point posted;
        vesk::Paster::PasteOptions options;
        options.targetBundleID = QStringLiteral("com.example.notes");
        options.onPosted = [&posted] { posted = Steady::now(); };
        bool done = false;
        auto tracker = track(bench.paster->paste(QStringLiteral("x"), options), done);
        bench.runUntil([&] { return done; });
        ++pasted;
        bench.runUntil([&] { return bench.readBack().size() >= pasted; });
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - posted).count());
        bench.runUntil([&] { return bench.paster->clipboardRestorationDrainSnapshot().empty(); });
    }
}
BENCHMARK(BM_PostedToReadback)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
