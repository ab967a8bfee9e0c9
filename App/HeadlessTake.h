#pragma once

#include "App/Environment/AppEnvironment.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "devservice/DevService.h"
#include "devservice/DictationStreamService.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace vesk::app {

// The program's headless main job: a take run stage by stage against the
// loopback service, each stage timed on the clock's uptime and reported as
// one line. The program's environment is built for the loopback endpoint
// with the local development identity; the take runs through its live
// coordinator from a live-paced WAV source, into the capture store, take
// ledger and retained audio in this user's folders. The first failing stage
// ends the run.
class HeadlessTake {
public:
    struct Stage {
        QString name;
        // Returns what the stage did, in a few words; throws to fail the run.
        std::function<QCoro::Task<QString>()> run;
    };

    // `audioPath`: the WAV file to dictate; empty makes a short test tone.
    // `lockedEndpoint`: the build's lock unless given.
    HeadlessTake(Clock& clock, QTextStream& out, QTextStream& err, QString audioPath = {},
                 std::optional<VeskEndpoint> lockedEndpoint = SettingsStore::lockedEndpoint());

    // The process exit status: 0 when every stage passed.
    QCoro::Task<int> run();

private:
    QCoro::Task<QString> startLoopbackService();
    QCoro::Task<QString> startWorkerPool();
    QCoro::Task<QString> loopbackRoundTrip();
    QCoro::Task<QString> prepareAudio();
    QCoro::Task<QString> buildEnvironment();
    QCoro::Task<QString> dictate();
    QCoro::Task<QString> confirmCapture();

    Clock& m_clock;
    QTextStream& m_out;
    QTextStream& m_err;
    devservice::DevService m_service;
    devservice::DictationStreamService m_dictation{m_service, m_clock};
    QNetworkAccessManager m_network;
    QString m_audioPath;
    QString m_wavPath;
    // The take's settings stay in memory: a demonstration changes none of the user's.
    SettingsStore m_settings;
    std::unique_ptr<AppEnvironment> m_environment;
    std::vector<DictationEvent> m_events;
    std::optional<TakeResult> m_result;
    std::shared_ptr<CapturePersistenceReceipt> m_receipt;
    std::vector<Stage> m_stages;
};

} // namespace vesk::app
