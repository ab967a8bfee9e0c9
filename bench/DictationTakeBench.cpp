// Client-side latency of whole takes against the loopback service on the
// system clock: key-down to the first frame on the wire, and end of speech
// (the stop) to the final delivered to the caller, less the service's own
// scripted delay. Medians and 95th percentiles over 50 takes.

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/AudioSource.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "devservice/DevService.h"
#include "devservice/DictationStreamService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace vesk;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "vesk-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

class FedSource final : public AudioSource {
public:
    QCoro::Task<FrameStream> start() override {
        auto [stream, continuation] = FrameStream::make();
        m_continuation.emplace(std::move(continuation));
        co_return std::move(stream);
    }
    QCoro::Task<void> stop() override {
        if (m_continuation) m_continuation->finish();
        co_return;
    }
    void feed(const QByteArray& frame) {
        if (m_continuation) m_continuation->yield(frame);
    }
    bool started() const { return m_continuation.has_value(); }

private:
    std::optional<FrameStream::Continuation> m_continuation;
};

bool pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (timer.elapsed() > 10000) return false;
    }
    return true;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void BM_DictationTakeLatency(benchmark::State& state) {
    ensureApplication();
    Clock& clock = Clock::system();
    devservice::DevService service(clock);
    service.start();
    devservice::DictationStreamService stream(service, clock);
    const auto scriptedDelay = std::chrono::milliseconds(state.range(0));
    stream.script().finalDelay = scriptedDelay;
    SettingsStore settings(std::make_shared<platform::InMemoryUserDefaults>(),
                           std::make_shared<platform::InMemoryUserDefaults>());

    std::shared_ptr<FedSource> source;
    DictationCoordinator::Dependencies deps;
    deps.endpoint = VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream")));
    deps.settings = &settings;
    deps.clock = &clock;
    // Addressed audio needs a retained copy, as a signed-in take has.
    PrivateTemporaryDirectory folder(QStringLiteral("take-bench"));
    deps.ownerUserIDProvider = [] { return std::optional<QString>(QStringLiteral("bench-user")); };
    deps.audioStore = std::make_shared<TakeAudioStore>(folder.filePath(QStringLiteral("TakeAudio")), std::nullopt,
                                                       TakeAudioStore::defaultMaxTotalBytes,
                                                       TakeAudioStore::defaultMaxRetainedTakes, clock,
                                                       TakeAudioStore::defaultMaxPendingWriteBytes);
    deps.makeAudioSource = [&source] {
        source = std::make_shared<FedSource>();
        return source;
    };
    auto coordinator = DictationCoordinator::create(deps);

    std::vector<double> toFirstFrame, stopToFinal;
    const QByteArray frame(640, '\x11');
    for (auto _ : state) {
        bool ended = false, final = false;
        const int connections = int(stream.connections().size());
        source.reset();
        QElapsedTimer timer;
        timer.start();
        coordinator->begin(DictationCoordinator::SessionRequest{}, [&](const DictationEvent& event) {
            if (event.as<DictationEvent::Final>()) final = true;
            if (event.as<DictationEvent::Final>() || event.as<DictationEvent::Failure>()) ended = true;
        });
        pumpUntil([&] { return source && source->started(); });
        source->feed(frame);
        pumpUntil([&] {
            return stream.connections().size() > connections && !stream.connections().last().sequences.isEmpty();
        });
        toFirstFrame.push_back(timer.nsecsElapsed() / 1e6);
        for (int i = 0; i < 49; ++i) source->feed(frame);
        const qint64 stopAt = timer.nsecsElapsed();
        coordinator->requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
        pumpUntil([&] { return ended; });
        if (!final) {
            state.SkipWithError("a take failed");
            break;
        }
        stopToFinal.push_back((timer.nsecsElapsed() - stopAt) / 1e6 - double(scriptedDelay.count()));
        // Let the finished take tear down before the next begins.
        pumpUntil([&] { return !coordinator->isBusy(); });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["keydown_to_first_frame_p50_ms"] = percentile(toFirstFrame, 0.5);
    state.counters["keydown_to_first_frame_p95_ms"] = percentile(toFirstFrame, 0.95);
    state.counters["stop_to_final_p50_ms"] = percentile(stopToFinal, 0.5);
    state.counters["stop_to_final_p95_ms"] = percentile(stopToFinal, 0.95);
}
// The stop's 100 ms microphone tail is part of the client's own latency.
BENCHMARK(BM_DictationTakeLatency)->Arg(0)->Arg(50)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
