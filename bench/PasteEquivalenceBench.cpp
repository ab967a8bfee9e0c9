#include "VeskKit/Paste/DiscordEmojiReadback.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include <benchmark/benchmark.h>

namespace {

// The worst case the search admits: a 40,000-unit field of one repeated
// letter broken by line feeds, and a needle that almost matches everywhere.
void BM_NewlineProjectedRangesWorstCase(benchmark::State& state) {
    QString field;
    while (field.size() < 40000) field += QStringLiteral("aaaaaaa\n");
    field.truncate(40000);
    const QString needle = QString(2000, u'a') + u'b';
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::PasteTextEquivalenceEngine::newlineProjectedRanges(needle, field, 2));
}
BENCHMARK(BM_NewlineProjectedRangesWorstCase);

// A proof in a long composer source with many emoji near the paste.
void BM_DiscordEmojiProof(benchmark::State& state) {
    const QString smile = QStringLiteral("\U0001F604");
    const QString before = QStringLiteral("word ").repeated(7000);
    const QString source = before + QStringLiteral("hi :smile: there");
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::DiscordEmojiReadback::proveInsertedTarget(
            source, "hi " + smile + " there", smile, before, std::nullopt, vesk::TextRange{before.size(), 0},
            std::nullopt));
}
BENCHMARK(BM_DiscordEmojiProof);

} // namespace
