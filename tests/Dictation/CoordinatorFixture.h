#pragma once

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Audio/AudioSource.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/ModelStore.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/VeskSchema.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "devservice/DevService.h"
#include "devservice/DictationStreamService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vesk::dictationtest {

using namespace std::chrono_literals;

// A microphone the test feeds frame by frame; stop() ends the stream.
class ScriptedAudioSource final : public AudioSource {
public:
    QCoro::Task<FrameStream> start() override {
        ++starts;
        if (startError) std::rethrow_exception(startError);
        if (failStart) throw std::runtime_error("no device");
        auto [stream, continuation] = FrameStream::make();
        m_continuation.emplace(std::move(continuation));
        co_return std::move(stream);
    }
    QCoro::Task<void> stop() override {
        ++stops;
        if (m_continuation) m_continuation->finish();
        // As the live sources do: the take's level statistics close.
        if (meter) meter->reset();
        co_return;
    }
    QMap<QString, QString> startupTelemetry() const override { return telemetry; }
    std::optional<CaptureStartupFacts::Snapshot> captureStartupFacts() const override { return facts; }
    void feed(const QByteArray& frame) {
        if (m_continuation) m_continuation->yield(frame);
    }
    bool started() const { return m_continuation.has_value(); }

    int starts = 0;
    int stops = 0;
    bool failStart = false;
    std::exception_ptr startError;
    QMap<QString, QString> telemetry;
    std::optional<CaptureStartupFacts::Snapshot> facts;
    AudioLevelMeter* meter = nullptr;

private:
    std::optional<FrameStream::Continuation> m_continuation;
};

inline QByteArray pcm(int index, int size = 640) {
    QByteArray frame(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) frame[i] = char((index * 13 + i) & 0xff);
    return frame;
}

// One coordinator over the loopback service (real sockets), a capture
// store in a SQLite file, a take ledger and retained audio in a private
// folder, with time on a manual clock.
class CoordinatorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        container = ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), dir.filePath("Vesk.store")});
        writes = std::make_unique<CaptureWriteQueue>(container);
        ledger = std::make_shared<TakeLedger>(dir.filePath("TakeLedgers"), [] { return std::optional<QString>(); });
        audioStore = std::make_shared<TakeAudioStore>(dir.filePath("TakeAudio"), std::nullopt, 50'000'000, 20, clock,
                                                      8'000'000);
    }

    void TearDown() override {
        if (coordinator) coordinator->cancel(TakeCancelReason::appQuit);
        pump([] { return false; }, 50);
        coordinator.reset();
    }

    DictationCoordinator::Dependencies dependencies() {
        DictationCoordinator::Dependencies deps;
        deps.endpoint = VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream")));
        deps.settings = &settings;
        deps.clock = &clock;
        deps.tokenProvider = TokenProvider([this]() -> QCoro::Task<std::optional<AuthToken>> {
            ++tokenCalls;
            while (holdToken) co_await clock.sleep(5ms);
            co_return AuthToken{bearer, QDateTime()};
        });
        deps.ownerUserIDProvider = [this] { return owner; };
        deps.ledger = ledger;
        deps.audioStore = audioStore;
        deps.makeAudioSource = [this] {
            source = std::make_shared<ScriptedAudioSource>();
            if (prepareSource) prepareSource(*source);
            return source;
        };
        return deps;
    }

    void makeCoordinator(std::optional<DictationCoordinator::Dependencies> deps = std::nullopt, bool wirePersistence = true) {
        coordinator = DictationCoordinator::create(deps ? *deps : dependencies());
        if (wirePersistence)
            coordinator->onCapture = [this](const CaptureDraft& draft) {
                drafts.push_back(draft);
                return writes->submitPersist(draft, draft.ownerUserId);
            };
        coordinator->onFinal = [this](const TakeResult& result) { finals.push_back(result); };
    }

    DictationEventSink sink() {
        return [this](const DictationEvent& event) { events.push_back(event); };
    }

    DictationCoordinator::SessionRequest request(TakeKind kind = TakeKind::dictation) {
        DictationCoordinator::SessionRequest r;
        r.kind = kind;
        r.appContext = appContext;
        return r;
    }

    // Runs the event loop with time moving in small steps until `done`.
    bool pump(const std::function<bool()>& done, int maxSteps = 4000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (i % 4 == 3) clock.advance(5ms);
            QThread::usleep(100);
        }
        return done();
    }

    bool streamOpen() {
        return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.template as<DictationEvent::Opened>(); });
    }
    template <typename Case>
    const Case* last() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto* value = it->template as<Case>()) return value;
        return nullptr;
    }
    bool ended() const { return last<DictationEvent::Final>() || last<DictationEvent::Failure>(); }

    // Begins a take, feeds `frames` before and after the stream opens, stops
    // it and waits for its end.
    void runTake(int framesBeforeOpen, int framesAfterOpen) {
        // The bearer waits until the early frames are captured, so they
        // really precede the open.
        holdToken = true;
        source.reset();
        coordinator->begin(request(), sink());
        ASSERT_TRUE(pump([&] { return source && source->started(); }));
        for (int i = 0; i < framesBeforeOpen; ++i) source->feed(pcm(i));
        ASSERT_TRUE(pump([&] { return coordinator->currentTake()->capturedAudioFrames == framesBeforeOpen; }));
        holdToken = false;
        ASSERT_TRUE(pump([&] { return streamOpen() || ended(); }));
        for (int i = 0; i < framesAfterOpen; ++i) source->feed(pcm(framesBeforeOpen + i));
        pump([] { return false; }, 20);
        coordinator->requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
        ASSERT_TRUE(pump([&] { return ended(); }));
    }

    std::vector<std::shared_ptr<Capture>> storedCaptures() {
        test::runSync(writes->drain());
        auto context = container->newContext();
        return context->fetch<Capture>({});
    }

    PrivateTemporaryDirectory dir{QStringLiteral("dictation-test")};
    ManualClock clock;
    devservice::DevService service{clock};
    devservice::DictationStreamService stream{service, clock};
    SettingsStore settings{std::make_shared<platform::InMemoryUserDefaults>(),
                           std::make_shared<platform::InMemoryUserDefaults>()};
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<CaptureWriteQueue> writes;
    std::shared_ptr<TakeLedger> ledger;
    std::shared_ptr<TakeAudioStore> audioStore;
    std::shared_ptr<DictationCoordinator> coordinator;
    std::shared_ptr<ScriptedAudioSource> source;
    std::optional<AppContextWire> appContext =
        AppContextWire{QStringLiteral("Notes"), QStringLiteral("com.example.notes"), std::nullopt};
    std::optional<QString> owner = QStringLiteral("user-1");
    QString bearer = QStringLiteral("tok-1");
    int tokenCalls = 0;
    std::function<void(ScriptedAudioSource&)> prepareSource;
    bool holdToken = false;
    std::vector<DictationEvent> events;
    std::vector<TakeResult> finals;
    std::vector<CaptureDraft> drafts;
};

} // namespace vesk::dictationtest
