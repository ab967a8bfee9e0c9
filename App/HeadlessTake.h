#pragma once

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Core/ModelStore.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/TakeLedger.h"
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
// one line. The take itself runs through the dictation coordinator from a
// live-paced WAV source, with the capture store, take ledger and retained
// audio in this user's folders. The first failing stage ends the run.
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
    QCoro::Task<QString> prepareAudio();
    QCoro::Task<QString> openUserStores();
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
    SettingsStore m_settings{std::make_shared<platform::InMemoryUserDefaults>(),
                             std::make_shared<platform::InMemoryUserDefaults>()};
    std::shared_ptr<ModelContainer> m_container;
    std::unique_ptr<CaptureWriteQueue> m_writes;
    std::shared_ptr<TakeLedger> m_ledger;
    std::shared_ptr<TakeAudioStore> m_audioStore;
    std::shared_ptr<DictationCoordinator> m_coordinator;
    std::vector<DictationEvent> m_events;
    std::optional<TakeResult> m_result;
    std::shared_ptr<CapturePersistenceReceipt> m_receipt;
    std::vector<Stage> m_stages;
};

} // namespace vesk::app
