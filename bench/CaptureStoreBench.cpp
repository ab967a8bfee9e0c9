#include "VeskKit/Core/Files.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

using namespace vesk;

namespace {

std::shared_ptr<ModelContainer> openStore(const QString& path) {
    return ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), path});
}

CaptureDraft takeDraft(int i) {
    CaptureDraft d;
    d.rawText = QStringLiteral("so this is take number %1 of the benchmark run").arg(i);
    d.formattedText = QStringLiteral("So this is take number %1 of the benchmark run.").arg(i);
    d.sourceRaw = QStringLiteral("orb");
    d.appBundleId = QStringLiteral("com.example.editor");
    d.languageHint = QStringLiteral("en");
    d.durationSeconds = 4.2;
    d.modeRaw = QStringLiteral("dictate");
    d.statusRaw = QStringLiteral("complete");
    d.takeID = QUuid::createUuid();
    return d;
}

} // namespace

// 10,000 finished takes through the serial write queue (lookup, insert and
// one committed save each), until the queue has drained.
static void BM_PersistTakesThroughQueue(benchmark::State& state) {
    const int takes = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PrivateTemporaryDirectory dir;
        auto container = openStore(dir.filePath(QStringLiteral("Vesk.store")));
        std::vector<CaptureDraft> drafts;
        for (int i = 0; i < takes; ++i) drafts.push_back(takeDraft(i));
        state.ResumeTiming();

        CaptureWriteQueue queue(container);
        std::shared_ptr<CapturePersistenceReceipt> last;
        for (const auto& d : drafts) last = queue.submitPersist(d, QStringLiteral("owner"));
        queue.drainBlocking();
        if (last->wait().kind != CapturePersistenceResult::Kind::committed) state.SkipWithError("a take failed");
    }
    state.SetItemsProcessed(state.iterations() * takes);
}
BENCHMARK(BM_PersistTakesThroughQueue)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Opening a store that holds 100,000 captures: schema check, key ranges and
// a first count on a fresh context.
static void BM_OpenStoreWith100kCaptures(benchmark::State& state) {
    PrivateTemporaryDirectory dir;
    const QString path = dir.filePath(QStringLiteral("Vesk.store"));
    {
        auto container = openStore(path);
        auto context = container->newContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 100000; ++i) {
            const auto d = takeDraft(i);
            context->insert(Capture::make(*d.takeID, d.rawText, d.formattedText, d.appBundleId, d.languageHint,
                                          d.durationSeconds, CaptureMode::dictate, false, false, QStringLiteral("owner"),
                                          std::nullopt, std::nullopt, std::nullopt, true, now, now, 0, d.statusRaw));
            if (i % 10000 == 9999) context->save();
        }
        context->save();
    }
    for (auto _ : state) {
        auto container = openStore(path);
        auto context = container->newContext();
        benchmark::DoNotOptimize(context->count(Capture::schema()));
    }
}
BENCHMARK(BM_OpenStoreWith100kCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();
