#include "App/HeadlessTake.h"

#include "VeskKit/Audio/FileAudioSource.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Dictation/DictationBudgets.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "Platform/BundleInfo.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vesk::app {

namespace {

constexpr auto requestTimeout = std::chrono::seconds(5);
const QString dictationPath = QStringLiteral("/v1/dictate/stream");
const QString scriptedTranscript = QStringLiteral("Hello from the headless take.");

QString milliseconds(Duration d) {
    return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 1) + QStringLiteral(" ms");
}

Duration fromMillis(double ms) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

QString millis(double ms) {
    return milliseconds(fromMillis(ms));
}

std::runtime_error failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

// A 1.51 s 440 Hz tone at 44.1 kHz stereo, so the run exercises the same
// conversion a real recording needs and a last frame shorter than 20 ms.
QByteArray testToneWav() {
    constexpr int rate = 44100, channels = 2, frames = rate * 151 / 100;
    QByteArray wav(44 + frames * channels * 2, '\0');
    char* p = wav.data();
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFFxxxxWAVEfmt ", 16);
    put32(4, wav.size() - 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * 2);
    put16(32, channels * 2);
    put16(34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(40, frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<qint16>(8000 * std::sin(2 * std::numbers::pi * 440 * i / rate));
        for (int c = 0; c < channels; ++c) qToLittleEndian<qint16>(sample, p + 44 + (i * channels + c) * 2);
    }
    return wav;
}

} // namespace

HeadlessTake::HeadlessTake(Clock& clock, QTextStream& out, QTextStream& err, QString audioPath,
                           std::optional<VeskEndpoint> lockedEndpoint)
    : m_clock(clock),
      m_out(out),
      m_err(err),
      m_service(clock),
      m_audioPath(std::move(audioPath)),
      m_settings(std::make_shared<platform::InMemoryUserDefaults>(), std::make_shared<platform::InMemoryUserDefaults>(),
                 std::move(lockedEndpoint)) {
    m_stages = {
        {QStringLiteral("loopback service"), [this] { return startLoopbackService(); }},
        {QStringLiteral("worker pool"), [this] { return startWorkerPool(); }},
        {QStringLiteral("loopback round trip"), [this] { return loopbackRoundTrip(); }},
        {QStringLiteral("audio file"), [this] { return prepareAudio(); }},
        {QStringLiteral("environment"), [this] { return buildEnvironment(); }},
        {QStringLiteral("take"), [this] { return dictate(); }},
        {QStringLiteral("capture stored"), [this] { return confirmCapture(); }},
    };
}

QCoro::Task<int> HeadlessTake::run() {
    m_out << "Vesk headless take\n";
    m_out.flush();
    const Duration started = m_clock.uptime();
    for (const Stage& stage : m_stages) {
        const Duration stageStarted = m_clock.uptime();
        QString detail;
        try {
            detail = co_await stage.run();
        } catch (const std::exception& error) {
            m_err << "failed: " << stage.name << ": " << error.what() << "\n";
            m_err.flush();
            co_return 1;
        }
        m_out << "  " << qSetFieldWidth(22) << Qt::left << stage.name << qSetFieldWidth(0) << detail << " ("
              << milliseconds(m_clock.uptime() - stageStarted) << ")\n";
        m_out.flush();
    }
    m_out << "done: " << m_stages.size() << " stages in " << milliseconds(m_clock.uptime() - started) << "\n";
    m_out.flush();
    co_return 0;
}

QCoro::Task<QString> HeadlessTake::startLoopbackService() {
    if (!m_service.start()) throw failure(QStringLiteral("cannot listen on 127.0.0.1: ") + m_service.errorString());
    m_service.respond("GET", QStringLiteral("/ready"), devservice::Response::json(200, {{"status", "ready"}}));
    co_return QStringLiteral("listening on %1 (WebSocket %2)")
        .arg(m_service.httpBaseUrl().toString(), m_service.webSocketUrl(QStringLiteral("/")).toString());
}

QCoro::Task<QString> HeadlessTake::startWorkerPool() {
    QThread* const mainThread = QThread::currentThread();
    const bool offMain = co_await runOnWorker([mainThread] { return QThread::currentThread() != mainThread; });
    if (!offMain) throw failure(QStringLiteral("a worker job ran on the main thread"));
    co_return QStringLiteral("%1 threads, a job ran off the main thread").arg(workerPool().maxThreadCount());
}

QCoro::Task<QString> HeadlessTake::loopbackRoundTrip() {
    const QUrl url = m_service.url(QStringLiteral("/ready"));
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    bool timedOut = false;
    const TimerHandle deadline = m_clock.schedule(requestTimeout, [reply = QPointer<QNetworkReply>(reply.get()), &timedOut] {
        if (!reply) return;
        timedOut = true;
        reply->abort();
    });
    co_await reply.get();
    deadline.cancel();

    if (timedOut) throw failure(QStringLiteral("GET %1 timed out").arg(url.toString()));
    if (reply->error() != QNetworkReply::NoError) {
        throw failure(QStringLiteral("GET %1: %2").arg(url.toString(), reply->errorString()));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const auto json = decodeJsonOrDiscarded(body);
    if (status != 200 || json.is_discarded() || json.value("status", "") != "ready") {
        throw failure(QStringLiteral("GET /ready answered %1 %2").arg(status).arg(QString::fromUtf8(body)));
    }
    if (m_service.requests().size() != 1) throw failure(QStringLiteral("the service did not record the request"));
    co_return QStringLiteral("GET /ready -> %1 %2").arg(status).arg(QString::fromUtf8(body));
}

QCoro::Task<QString> HeadlessTake::prepareAudio() {
    m_wavPath = m_audioPath;
    if (m_wavPath.isEmpty()) {
        m_wavPath = PrivateTemporaryDirectory::forProcess().filePath(QStringLiteral("test-tone.wav"));
        auto write = [path = m_wavPath] { atomicWrite(path, testToneWav()); };
        co_await runOnWorker(std::move(write));
    }
    auto read = [path = m_wavPath] { return FileAudioSource::readPCM16(path).size(); };
    const qsizetype bytes = co_await runOnWorker(std::move(read));
    if (bytes == 0) throw failure(QStringLiteral("%1 holds no audio").arg(m_wavPath));
    const qsizetype frameBytes = PcmFormat::bytesPerMillisecond * PcmFormat::frameMillis;
    co_return QStringLiteral("%1 s of 16 kHz mono from %2 (%3 frames of 20 ms%4)")
        .arg(double(bytes) / (PcmFormat::bytesPerMillisecond * 1000), 0, 'f', 2)
        .arg(m_audioPath.isEmpty() ? QStringLiteral("a test tone") : m_audioPath)
        .arg((bytes + frameBytes - 1) / frameBytes)
        .arg(bytes % frameBytes ? QStringLiteral(", the last padded with silence") : QString());
}

QCoro::Task<QString> HeadlessTake::buildEnvironment() {
    // The loopback stream takes only the local development bearer, as a
    // signed-out developer setup presents it.
    m_service.setAcceptedTokens("GET", dictationPath, {LocalDevIdentity::bearer.toUtf8()});
    m_dictation.script().transcript = scriptedTranscript;

    const VeskEndpoint endpoint = VeskEndpoint::custom(m_service.webSocketUrl(dictationPath));
    m_settings.setEndpoint(endpoint);
    if (m_settings.endpoint() != endpoint) {
        throw failure(QStringLiteral("this build is locked to %1; configure it with -DVESK_ENDPOINT_LOCK=OFF")
                          .arg(m_settings.endpoint().storageValue()));
    }

    AppEnvironment::Dependencies deps;
    deps.testHost = false;
    deps.clock = &m_clock;
    // The build's development identity, else a fixed one: the loopback
    // service needs no sign-in.
    platform::BundleInfo bundle = programBundle();
    if (!LocalDevIdentity::fromBundle(bundle)) {
        bundle = withBundleValues(bundle, {{LocalDevIdentity::bundleKey,
                                            QStringLiteral("00000000-0000-4000-8000-00000000beef")}});
    }
    deps.bundle = bundle;
    deps.launch = platform::LaunchEnvironment({}, {{QStringLiteral("VESK_LIVE"), QStringLiteral("1")}});
    Clock* clock = &m_clock;
    deps.makeAudioSource = [path = m_wavPath, clock] {
        return std::make_shared<FileAudioSource>(path, PcmFormat::frameMillis, *clock);
    };
    m_environment = std::make_unique<AppEnvironment>(m_settings, std::move(deps));
    if (m_environment->persistenceHealth().kind != PersistenceHealth::Kind::healthy) {
        throw failure(QStringLiteral("the capture store did not open: ") + m_environment->persistenceHealth().reason);
    }
    if (!m_environment->sharedCoordinator()) throw failure(QStringLiteral("the live services were not built"));
    co_return QStringLiteral("live services for %1 as %2; captures %3, ledger %4, retained audio %5")
        .arg(endpoint.storageValue(), m_environment->userIDProvider().value_or(QStringLiteral("nobody")),
             PersistenceController::storeURL(), m_environment->takeLedger()->directory(),
             m_environment->sharedAudioStore()->directory());
}

QCoro::Task<QString> HeadlessTake::dictate() {
    const std::shared_ptr<DictationCoordinator> coordinator = m_environment->sharedCoordinator();
    // The environment persists the capture; the job keeps its receipt.
    auto persist = coordinator->onCapture;
    coordinator->onCapture = [this, persist](const CaptureDraft& draft) {
        m_receipt = persist(draft);
        return m_receipt;
    };
    coordinator->onFinal = [this](const TakeResult& result) { m_result = result; };

    struct Outcome {
        bool ended = false;
        std::optional<TakeFailure> failure;
    };
    const auto outcome = std::make_shared<Outcome>();
    DictationCoordinator::SessionRequest request;
    request.appContext = AppContextWire{QStringLiteral("Vesk"), QStringLiteral("dev.tarnel.vesk.headless"), std::nullopt};
    coordinator->begin(request, [outcome](const DictationEvent& event) {
        if (event.as<DictationEvent::Final>()) outcome->ended = true;
        if (const auto* f = event.as<DictationEvent::Failure>()) {
            outcome->failure = f->failure;
            outcome->ended = true;
        }
    });
    // The file plays at the pace of speech, then the final has its own budget.
    const Duration deadline = m_clock.uptime() + std::chrono::minutes(10);
    while (!outcome->ended && m_clock.uptime() < deadline) co_await m_clock.sleep(std::chrono::milliseconds(10));
    if (outcome->failure) throw failure(QStringLiteral("the take failed: %1").arg(outcome->failure->label()));
    if (!outcome->ended || !m_result) {
        coordinator->cancel(TakeCancelReason::finalTimeout);
        throw failure(QStringLiteral("the take did not end"));
    }

    // Each stage's latency, from the take's own trace.
    const DictationLatencyTrace& trace = *m_result->latencyTrace;
    const auto marks = trace.marks;
    const std::vector<std::pair<QString, QString>> milestones{
        {QStringLiteral("audio started"), QStringLiteral("audio_start_completed")},
        {QStringLiteral("first frame captured"), QStringLiteral("first_audio_frame_captured")},
        {QStringLiteral("stream ready"), QStringLiteral("server_ready_received")},
        {QStringLiteral("pre-connect flushed"), QStringLiteral("preconnect_flush_completed")},
        {QStringLiteral("stop (end of file)"), QStringLiteral("stop_requested")},
        {QStringLiteral("end of speech sent"), QStringLiteral("eos_send_completed")},
        {QStringLiteral("final received"), QStringLiteral("final_received")},
    };
    for (const auto& [name, mark] : milestones) {
        const auto at = marks.find(mark);
        if (at == marks.end()) continue;
        m_out << "    " << qSetFieldWidth(22) << Qt::left << name << qSetFieldWidth(0) << "+" << at->second << " ms\n";
    }
    const auto count = [&](const QString& name) {
        const auto found = trace.counts.find(name);
        return found == trace.counts.end() ? std::int64_t(0) : found->second;
    };
    co_return QStringLiteral("\"%1\" %2 after end of speech; %3 frames, %4 of silence padding, audio %5")
        .arg(m_result->finalLines.join(u'\n'), millis(m_result->metrics.eosToFinalMs.value_or(0)))
        .arg(count(QStringLiteral("audio_frames_captured")))
        .arg(count(QStringLiteral("audio_silence_padding_frames")))
        .arg(trace.stringMetadata.count(QStringLiteral("audio_integrity"))
                 ? trace.stringMetadata.at(QStringLiteral("audio_integrity"))
                 : QStringLiteral("unverified"));
}

QCoro::Task<QString> HeadlessTake::confirmCapture() {
    if (!m_receipt) throw failure(QStringLiteral("the take handed no capture to the store"));
    const CapturePersistenceResult result = co_await m_receipt->value();
    if (!result.isDurable()) throw failure(QStringLiteral("the capture was not stored"));
    co_await m_environment->captureWrites().drain();
    co_await m_environment->takeLedger()->drain();
    co_return QStringLiteral("capture %1 %2")
        .arg(uuidString(result.captureID),
             result.kind == CapturePersistenceResult::Kind::committed ? QStringLiteral("committed")
                                                                       : QStringLiteral("journaled"));
}

} // namespace vesk::app
