#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <thread>

using namespace vesk;

namespace {

// Coroutines resume on an event loop; the benchmark main has none of its own.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

template <typename T, typename Result>
QCoro::Task<void> drive(QCoro::Task<T> task, Result& result, bool& done, QEventLoop& loop) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        result = co_await std::move(task);
    }
    done = true;
    loop.quit();
}

template <typename T>
auto blockOn(QCoro::Task<T> task) {
    QEventLoop loop;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    bool done = false;
    auto driver = drive(std::move(task), result, done, loop);
    if (!done) loop.exec();
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// A take budget above the benchmark's 100 takes keeps the capacity report quiet.
struct BenchStore {
    PrivateTemporaryDirectory temp{QStringLiteral("take-audio-bench")};
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), Clock::system()};
    std::unique_ptr<TakeAudioStore> store;

    explicit BenchStore(std::int64_t maxPendingBytes) {
        store = std::make_unique<TakeAudioStore>(temp.filePath(QStringLiteral("TakeAudio")), std::nullopt,
                                                 TakeAudioStore::defaultMaxTotalBytes, 1000, Clock::system(),
                                                 maxPendingBytes, TakeAudioStore::BeforeQueuedWrite{}, bus);
    }
};

TakeAudioStore::RetryContext benchContext() {
    TakeAudioStore::RetryContext c;
    c.sourceRaw = QStringLiteral("bench");
    c.parentTraceID = QStringLiteral("trace");
    return c;
}

} // namespace

// One producer thread offers 640-byte frames as fast as it can; timed until
// every frame is on disk (written in order, flushed every 64 KiB). The queue's
// byte cap is raised so that no frame is refused: this is the pipeline's
// ceiling, far above the 50 frames a second a live take produces.
static void BM_TakeAudioFrameWriteThroughput(benchmark::State& state) {
    ensureApplication();
    const int frames = int(state.range(0));
    BenchStore fixture(std::int64_t(frames) * 640 + 1);
    const QByteArray frame(640, 'a');
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QUuid take = QUuid::createUuid();
        if (!blockOn(fixture.store->beginCapture(take, QStringLiteral("bench"), benchContext(), {}))) {
            state.SkipWithError("capture refused");
            break;
        }
        state.ResumeTiming();
        std::atomic<int> refused{0};
        std::thread producer([&] {
            for (int i = 0; i < frames; ++i) {
                if (!fixture.store->enqueueFrame(frame, take).isAccepted) ++refused;
            }
        });
        producer.join();
        blockOn(fixture.store->drainAudioOperations());
        state.PauseTiming();
        if (refused) state.SkipWithError("frames refused");
        written += frames;
        blockOn(fixture.store->discard(take, QStringLiteral("bench")));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(written);
    state.SetBytesProcessed(written * 640);
}
BENCHMARK(BM_TakeAudioFrameWriteThroughput)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Launch preparation over 100 retained takes (10 s of audio each): metadata
// repair, sizes and magic of every file, the sort and one index save.
static void BM_TakeAudioReconcileAtLaunch(benchmark::State& state) {
    ensureApplication();
    const int takes = int(state.range(0));
    BenchStore fixture(TakeAudioStore::defaultMaxPendingWriteBytes);
    const QString dir = fixture.temp.filePath(QStringLiteral("TakeAudio"));
    ensurePrivateDirectory(dir);
    nlohmann::json index = nlohmann::json::array();
    const QByteArray audio(32000 * 10, 'a');
    for (int i = 0; i < takes; ++i) {
        const QString id = uuidString(QUuid::createUuid());
        QFile file(dir + QLatin1Char('/') + id + QStringLiteral(".pcm"));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write fixture");
            return;
        }
        file.write(audio);
        index.push_back({{"takeID", id.toStdString()},
                         {"createdAt", "2025-03-07T14:05:09Z"},
                         {"userId", "bench"},
                         {"byteCount", 0},
                         {"failureLabel", "recording"},
                         {"lifecycleState", "recording"},
                         {"formatVersion", 2}});
    }
    atomicWrite(dir + QStringLiteral("/index.json"), encodeJson(index));
    for (auto _ : state) blockOn(fixture.store->evictOnLaunch());
    if (blockOn(fixture.store->indexEntries()).size() != std::size_t(takes)) state.SkipWithError("entries lost");
}
BENCHMARK(BM_TakeAudioReconcileAtLaunch)->Arg(100)->Unit(benchmark::kMillisecond);
