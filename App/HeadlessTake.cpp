#include "App/HeadlessTake.h"

#include "VeskKit/Core/Async.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <stdexcept>

namespace vesk::app {

namespace {

constexpr auto requestTimeout = std::chrono::seconds(5);

QString milliseconds(Duration d) {
    return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 1) + QStringLiteral(" ms");
}

std::runtime_error failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

} // namespace

HeadlessTake::HeadlessTake(Clock& clock, QTextStream& out, QTextStream& err)
    : m_clock(clock), m_out(out), m_err(err), m_service(clock) {
    m_stages = {
        {QStringLiteral("loopback service"), [this] { return startLoopbackService(); }},
        {QStringLiteral("worker pool"), [this] { return startWorkerPool(); }},
        {QStringLiteral("loopback round trip"), [this] { return loopbackRoundTrip(); }},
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
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (status != 200 || json.is_discarded() || json.value("status", "") != "ready") {
        throw failure(QStringLiteral("GET /ready answered %1 %2").arg(status).arg(QString::fromUtf8(body)));
    }
    if (m_service.requests().size() != 1) throw failure(QStringLiteral("the service did not record the request"));
    co_return QStringLiteral("GET /ready -> %1 %2").arg(status).arg(QString::fromUtf8(body));
}

} // namespace vesk::app
