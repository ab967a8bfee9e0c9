#include "VeskKit/Core/Json.h"

#include <benchmark/benchmark.h>

namespace {

// About 2 KB of compact text, shaped like a synced record: strings with
// slashes and non-ASCII text, 64-bit ids, dates as floats, a nested list.
nlohmann::json sampleRecord() {
    nlohmann::json record = {
        {"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"createdAt", 819228043.123},
        {"sequence", std::int64_t(9007199254740991)},
        {"app", {{"bundleId", "com.example.mail"}, {"url", "https://mail.example.com/inbox/42"}}},
        {"text", "Caf\xC3\xA9 at 10/11, then the quarterly review \xE2\x80\x94 bring the slides."},
        {"flags", {{"edited", true}, {"synced", false}}},
    };
    for (int i = 0; i < 16; ++i) {
        record["revisions"].push_back({{"index", i},
                                       {"latencyMs", 120.5 + i},
                                       {"source", "dictation/final"},
                                       {"text", "Revision text number " + std::to_string(i) + " with a little more."}});
    }
    return record;
}

void BM_EncodeJson(benchmark::State& state) {
    const nlohmann::json record = sampleRecord();
    const vesk::JsonEncoding options{.escapeSlashes = state.range(0) != 0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray text = vesk::encodeJson(record, options);
        bytes = std::size_t(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_EncodeJson)->ArgName("escapeSlashes")->Arg(1)->Arg(0);

} // namespace
