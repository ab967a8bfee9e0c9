#include "VeskKit/Core/Files.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/PersistenceHealth.h"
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

namespace {

// A store of 100,000 captures as a user's history builds it: one take every
// few minutes over about a year, two owners, a few archived.
const QString& historyStore() {
    static PrivateTemporaryDirectory dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("Vesk.store"));
        auto container = openStore(p);
        auto context = container->newContext();
        const QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < 100000; ++i) {
            const auto d = takeDraft(i);
            const QDateTime at = start.addSecs(qint64(i) * 313 + (i * 7919) % 97);
            const QString owner = i % 10 == 0 ? QStringLiteral("other") : QStringLiteral("owner");
            context->insert(Capture::make(*d.takeID, d.rawText, d.formattedText, d.appBundleId, d.languageHint,
                                          d.durationSeconds, CaptureMode::dictate, false, i % 20 == 0, owner,
                                          std::nullopt, std::nullopt, std::nullopt, false, at, at, 0, d.statusRaw));
            if (i % 10000 == 9999) context->save();
        }
        context->save();
        return p;
    }();
    return path;
}

// What the history window shows first: the owner's 50 newest captures.
std::vector<std::shared_ptr<Capture>> newestPage(ModelContext& context) {
    const FetchDescriptor page{Predicate::equal("userId", QStringLiteral("owner")) && Predicate::equal("archived", false),
                               {{QStringLiteral("createdAt"), false}},
                               50};
    return context.fetch<Capture>(page);
}

} // namespace

// Launch over 100,000 captures: the status repair check, the open with its
// schema check, then the first history page.
static void BM_LaunchThenNewestPageOf100kCaptures(benchmark::State& state) {
    const QString& path = historyStore();
    for (auto _ : state) {
        auto container = CaptureStoreFile::makeContainer(path);
        auto context = container->newContext();
        const auto page = newestPage(*context);
        if (page.size() != 50) state.SkipWithError("the page is short");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_LaunchThenNewestPageOf100kCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The newest 50 of 100,000 captures on an open store (goal: 5 ms or less).
static void BM_NewestPageOf100kCaptures(benchmark::State& state) {
    auto container = openStore(historyStore());
    auto context = container->newContext();
    for (auto _ : state) {
        const auto page = newestPage(*context);
        if (page.size() != 50) state.SkipWithError("the page is short");
        benchmark::DoNotOptimize(page);
        context->releaseUnchangedObjects();
    }
}
BENCHMARK(BM_NewestPageOf100kCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a store that holds 100,000 captures: schema check, key ranges and
// a first count on a fresh context.
static void BM_OpenStoreWith100kCaptures(benchmark::State& state) {
    const QString& path = historyStore();
    for (auto _ : state) {
        auto container = openStore(path);
        auto context = container->newContext();
        benchmark::DoNotOptimize(context->count(Capture::schema()));
    }
}
BENCHMARK(BM_OpenStoreWith100kCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();
