#include "App/HeadlessTake.h"

#include "VeskKit/Audio/FileAudioSource.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Dictation/DictationBudgets.h"
#include "VeskKit/Service/QtWebSocketTransport.h"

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
// How long the sent audio may take to leave the socket.
constexpr auto socketSendTimeout = std::chrono::seconds(10);
// Frames handed to the client ahead of the socket: well under its queue cap,
// so a long recording streams without dropping frames.
constexpr std::int64_t sendWindowFrames = 500;
const QString dictationPath = QStringLiteral("/v1/dictate/stream");
const QString scriptedTranscript = QStringLiteral("Hello from the headless take.");

QString newID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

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

// A 1.5 s 440 Hz tone at 44.1 kHz stereo, so the run exercises the same
// conversion a real recording needs.
QByteArray testToneWav() {
    constexpr int rate = 44100, channels = 2, frames = rate * 3 / 2;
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

HeadlessTake::HeadlessTake(Clock& clock, QTextStream& out, QTextStream& err, QString audioPath)
    : m_clock(clock), m_out(out), m_err(err), m_service(clock), m_audioPath(std::move(audioPath)) {
    m_stages = {
        {QStringLiteral("loopback service"), [this] { return startLoopbackService(); }},
        {QStringLiteral("worker pool"), [this] { return startWorkerPool(); }},
        {QStringLiteral("loopback round trip"), [this] { return loopbackRoundTrip(); }},
        {QStringLiteral("audio capture"), [this] { return captureAudio(); }},
        {QStringLiteral("stream open"), [this] { return openStream(); }},
        {QStringLiteral("streaming"), [this] { return streamAudio(); }},
        {QStringLiteral("end of speech"), [this] { return endSpeech(); }},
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

QCoro::Task<QString> HeadlessTake::captureAudio() {
    QString path = m_audioPath;
    if (path.isEmpty()) {
        path = PrivateTemporaryDirectory::forProcess().filePath(QStringLiteral("test-tone.wav"));
        auto write = [path] { atomicWrite(path, testToneWav()); };
        co_await runOnWorker(std::move(write));
    }
    FileAudioSource source(path, PcmFormat::frameMillis, m_clock);
    FrameStream frames = co_await source.start();
    qint64 bytes = 0;
    while (auto frame = co_await frames.next()) {
        bytes += frame->size();
        m_frames.push_back(std::move(*frame));
    }
    co_await source.stop();
    if (m_frames.empty()) throw failure(QStringLiteral("%1 holds no audio").arg(path));
    co_return QStringLiteral("%1 frames, %2 s of 16 kHz mono from %3")
        .arg(m_frames.size())
        .arg(double(bytes) / (PcmFormat::bytesPerMillisecond * 1000), 0, 'f', 2)
        .arg(m_audioPath.isEmpty() ? QStringLiteral("a test tone") : m_audioPath);
}

QCoro::Task<QString> HeadlessTake::openStream() {
    // The loopback stream takes only the local development bearer, as a
    // signed-out developer setup presents it.
    m_service.setAcceptedTokens("GET", dictationPath, {LocalDevIdentity::bearer.toUtf8()});
    m_dictation.script().transcript = scriptedTranscript;

    const VeskEndpoint endpoint = VeskEndpoint::custom(m_service.webSocketUrl(dictationPath));
    std::optional<TokenProvider> tokens = LocalDevIdentity::tokenProvider(endpoint);
    if (!tokens) throw failure(QStringLiteral("%1 is not a loopback endpoint").arg(endpoint.webSocketURL().toString()));

    ContextMessage context;
    context.transcriptionMode = QStringLiteral("codemix");
    context.sessionID = newID();
    context.clientTakeID = newID();
    context.traceID = newID();
    context.clientCapabilities.addressedPCMV1 = true;

    m_client = VeskServiceClient::create(std::make_shared<QtWebSocketTransport>(m_clock), m_clock);
    const OpenTimings timings = co_await m_client->openWithTimings(endpoint, std::move(tokens), std::move(context),
                                                                   DictationBudgets::openAttemptAckTimeoutMs,
                                                                   DictationBudgets::openConnectBudgetMs);
    const QString protocol =
        m_client->addressedAudioNegotiated() ? VeskServiceClient::addressedProtocol : QStringLiteral("plain PCM");
    co_return QStringLiteral("session %1, %2, ready after %3")
        .arg(timings.sessionID, protocol, millis(timings.readyReceivedMs - timings.transportStartRequestedMs));
}

QCoro::Task<QString> HeadlessTake::streamAudio() {
    const auto sent = [this] { return m_client->audioTelemetrySnapshot().framesSocketSent; };
    const Duration deadline = m_clock.uptime() + socketSendTimeout;
    const auto waitUntil = [&](std::int64_t frames) -> QCoro::Task<void> {
        while (sent() < frames) {
            if (!m_client->isOpen()) throw failure(QStringLiteral("the stream closed while sending audio"));
            if (m_clock.uptime() >= deadline) {
                throw failure(QStringLiteral("%1 of %2 frames left the socket in time").arg(sent()).arg(m_frames.size()));
            }
            co_await m_clock.sleep(std::chrono::milliseconds(1));
        }
    };

    std::int64_t queued = 0;
    for (const QByteArray& frame : m_frames) {
        if (queued - sent() >= sendWindowFrames) {
            auto wait = waitUntil(queued - sendWindowFrames + 1);
            co_await std::move(wait);
        }
        m_client->sendAudio(frame);
        ++queued;
    }
    auto wait = waitUntil(queued);
    co_await std::move(wait);

    const AudioTelemetrySnapshot telemetry = m_client->audioTelemetrySnapshot();
    if (m_client->droppedFrames() > 0) throw failure(QStringLiteral("%1 frames dropped").arg(m_client->droppedFrames()));
    co_return QStringLiteral("%1 frames, %2 bytes sent").arg(telemetry.framesSocketSent).arg(telemetry.bytesSocketSent);
}

QCoro::Task<QString> HeadlessTake::endSpeech() {
    const EndOfSpeechTimings timings = co_await m_client->endOfSpeechWithTimings(EndOfSpeechMessage{});
    const auto manifest = m_client->lastEndOfSpeechMessage().value_or(EndOfSpeechMessage{}).audioManifest;
    if (m_client->addressedAudioNegotiated() && !manifest) throw failure(QStringLiteral("no audio manifest was sent"));

    // Closing the client ends its event stream, which ends the wait below.
    auto timedOut = std::make_shared<bool>(false);
    const TimerHandle deadline = m_clock.schedule(
        fromMillis(DictationBudgets::finalTimeoutMs), [client = std::weak_ptr<VeskServiceClient>(m_client), timedOut] {
            const auto strong = client.lock();
            if (!strong) return;
            *timedOut = true;
            spawn([strong](CancellationToken) { return strong->close(); });
        });
    std::optional<server::Final> finalMessage;
    std::optional<QString> serviceError;
    while (auto message = co_await m_client->events().next()) {
        if (auto* f = std::get_if<server::Final>(&*message)) {
            finalMessage = std::move(*f);
            break;
        }
        if (auto* e = std::get_if<server::Error>(&*message)) {
            serviceError = e->code.wireValue() + (e->message ? QStringLiteral(": ") + *e->message : QString());
            break;
        }
    }
    const double finalMs = std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
    deadline.cancel();

    if (*timedOut) throw failure(QStringLiteral("no final within %1").arg(millis(DictationBudgets::finalTimeoutMs)));
    if (serviceError) throw failure(QStringLiteral("the service failed the take: %1").arg(*serviceError));
    if (!finalMessage) throw failure(QStringLiteral("the stream ended without a final"));
    const devservice::DictationStreamService::Connection* received = m_dictation.last();
    if (!received || std::size_t(received->sequences.size()) != m_frames.size() || received->invalidFrames > 0) {
        throw failure(QStringLiteral("the service did not receive the %1 frames intact").arg(m_frames.size()));
    }
    co_await m_client->close();
    co_return QStringLiteral("\"%1\" %2 after end of speech (%3 frames in the manifest)")
        .arg(finalMessage->payload.formattedText, millis(finalMs - timings.eosSendStartedMs))
        .arg(manifest ? QString::number(manifest->frameCount) : QStringLiteral("no"));
}

} // namespace vesk::app
