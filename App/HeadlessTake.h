#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Service/VeskServiceClient.h"
#include "devservice/DevService.h"
#include "devservice/DictationStreamService.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace vesk::app {

// The program's headless main job: a take run stage by stage against the
// loopback service, each stage timed on the clock's uptime and reported as
// one line. Subsystems join by adding a stage; the first failing stage ends
// the run.
class HeadlessTake {
public:
    struct Stage {
        QString name;
        // Returns what the stage did, in a few words; throws to fail the run.
        std::function<QCoro::Task<QString>()> run;
    };

    // `audioPath`: the WAV file to dictate; empty makes a short test tone.
    HeadlessTake(Clock& clock, QTextStream& out, QTextStream& err, QString audioPath = {});

    // The process exit status: 0 when every stage passed.
    QCoro::Task<int> run();

private:
    QCoro::Task<QString> startLoopbackService();
    QCoro::Task<QString> startWorkerPool();
    QCoro::Task<QString> loopbackRoundTrip();
    QCoro::Task<QString> captureAudio();
    QCoro::Task<QString> openStream();
    QCoro::Task<QString> streamAudio();
    QCoro::Task<QString> endSpeech();

    Clock& m_clock;
    QTextStream& m_out;
    QTextStream& m_err;
    devservice::DevService m_service;
    devservice::DictationStreamService m_dictation{m_service};
    QNetworkAccessManager m_network;
    QString m_audioPath;
    std::vector<QByteArray> m_frames;
    std::shared_ptr<VeskServiceClient> m_client;
    std::vector<Stage> m_stages;
};

} // namespace vesk::app
