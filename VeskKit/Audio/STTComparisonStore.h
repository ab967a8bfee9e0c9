#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/OrderedAudioWriteQueue.h"
#include "VeskKit/Service/STTComparisonPayload.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace vesk {

// A diagnostic store (switched off in this build; nothing reads it back):
// for a take, a bundle folder holding the take's audio as "audio.wav" and the
// service's comparison of two speech models on it as "comparison.json". At
// most `maxBundles` completed bundles are kept, the oldest removed first.
// Frames reach the disk through an ordered write queue of its own, so the
// capture path never waits for the disk and a completion always runs after
// the frames offered before it. All file work, and every access to the
// bundles being recorded, runs on that queue's worker. Folders are owner-only
// (0700), files 0600; the record is written atomically.
class STTComparisonStore {
public:
    static constexpr int defaultMaxBundles = 20;
    static constexpr std::int64_t maxPendingBytes = 1'310'720;

    // The support folder + "Vesk" + "STT Comparisons"; creates nothing.
    static QString directoryURL();

    // Prepares the root, removes bundles left incomplete by an earlier run
    // and evicts beyond the bound. A bound below 1 counts as 1.
    explicit STTComparisonStore(QString directory = directoryURL(), int maxBundles = defaultMaxBundles,
                                Clock& clock = Clock::system());
    // Finishes queued work; bundles still recording stay incomplete on disk
    // and are swept by the next store.
    ~STTComparisonStore();
    STTComparisonStore(const STTComparisonStore&) = delete;
    STTComparisonStore& operator=(const STTComparisonStore&) = delete;

    // Starts a take's bundle; frames offered before it are refused. True
    // when the take is recording (also when it already was).
    QCoro::Task<bool> beginCapture(QUuid takeID);
    // From any thread, the audio thread included; never touches the disk.
    // True when the frame was admitted.
    bool enqueueFrame(const QByteArray& frame, const QUuid& takeID);
    // Stops admission for the take at once, then completes the bundle after
    // its admitted frames; its folder, or nothing when no bundle was kept
    // (no audio, a refused or failed frame, or the wait was cancelled).
    QCoro::Task<std::optional<QString>> complete(QUuid takeID, STTComparisonPayload comparison,
                                                 CancellationToken token = {});
    // Drops the take's queued frames and its bundle being recorded.
    QCoro::Task<void> discard(QUuid takeID);
    QCoro::Task<void> removeAll();
    QCoro::Task<bool> drainAudioOperations();
    std::int64_t pendingAudioOperationCount() const;
    QCoro::Task<QString> ensureDirectoryExists();

    const QString& directory() const { return m_directory; }
    int maxBundles() const { return m_maxBundles; }


private:
    struct Writer {
        int fd = -1;
        QString folder;
        QString partialPath;
        QDateTime createdAt;
        std::int64_t audioBytes = 0;
    };

    template <typename T>
    QCoro::Task<std::optional<T>> run(std::function<T()> operation, CancellationToken token = {});

    // Run on the queue's worker (or in the constructor, before it has work).
    bool beginNow(const QUuid& takeID);
    bool append(const QByteArray& frame, const QUuid& takeID);
    std::optional<QString> completeNow(const QUuid& takeID, const STTComparisonPayload& comparison);
    void discardNow(const QUuid& takeID);
    void removeAllNow();
    void prepareDirectory();
    void removeIncompleteBundles();
    void evictOldBundles();

    QString m_directory;
    int m_maxBundles;
    Clock& m_clock;
    std::map<QUuid, Writer> m_writers;
    std::shared_ptr<const OrderedAudioWriteQueue::ChunkWrite> m_write;
    // Last: destroyed first, so queued work still finds the store whole.
    std::unique_ptr<OrderedAudioWriteQueue> m_queue;
};

} // namespace vesk
