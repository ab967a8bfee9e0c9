#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/OrderedAudioWriteQueue.h"
#include "VeskKit/Audio/RetainedAudioUploadSource.h"
#include "VeskKit/Audio/TakeAudioStoreTypes.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Audio/RetainedTakeCandidates.h"
#include "VeskKit/Service/AudioSequenceRange.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk {

class FileReplayAudioSource;

// Keeps every take's raw microphone audio on disk while the take runs and,
// when it fails, afterwards, so that it can be resent by sequence number,
// retried whole, replayed or exported as WAV; it also deletes and purges it
// and repairs its own index at every launch.
//
// An actor: every field below is touched only on its serial executor. Frame
// writes and the public asynchronous operations go through the ordered write
// queue first and then hop onto the executor, so an operation never overtakes
// a frame accepted before it. The synchronous queries run on the executor
// directly. Files are "<directory>/<UUID>.pcm" (headerless 16 kHz mono s16le,
// 0600) with "index.json" beside them, in a 0700 directory.
class TakeAudioStore : public TakeAudioStoreTypes, public RetainedTakeCandidateProviding {
public:
    using FailureCallback = OrderedAudioWriteQueue::FailureCallback;
    // Runs on the write queue's worker before every queued frame write; a
    // throw counts as a failed write of that frame.
    using BeforeQueuedWrite = std::function<void(const QUuid& takeID)>;
    // Free bytes of the volume holding `directory` that an ordinary user may
    // fill; none when it cannot be told.
    using VolumeCapacityProbe = std::function<std::optional<std::int64_t>(const QString& directory)>;

    class StoreError : public std::runtime_error {
    public:
        enum class Kind { directorySyncFailed, fileCreationFailed, previousWriteFailed };
        StoreError(Kind kind, int errorNumber = 0);
        Kind kind() const { return m_kind; }
        int errorNumber() const { return m_errno; }

    private:
        Kind m_kind;
        int m_errno;
    };

    // Touches no file. A take budget below 1 is raised to 1.
    TakeAudioStore(QString directory, std::optional<QString> legacyDirectory, std::int64_t maxTotalBytes,
                   int maxRetainedTakes, Clock& clock, std::int64_t maxPendingWriteBytes,
                   BeforeQueuedWrite beforeQueuedWrite = {}, AppEventBus& bus = AppEventBus::shared(),
                   VolumeCapacityProbe volumeCapacity = {});
    // Runs what is still queued, then lets go. Open writers are settled by
    // finishOpenCapturesForQuit() before this.
    ~TakeAudioStore();
    TakeAudioStore(const TakeAudioStore&) = delete;
    TakeAudioStore& operator=(const TakeAudioStore&) = delete;

    // <support>/Vesk/TakeAudio and <support>/TakeAudio.
    static QString directoryURL();
    static QString legacyDirectoryURL();

    const QString& directory() const { return m_directory; }
    const QString& indexURL() const { return m_indexURL; }
    // The take's file: directory + canonical upper-case UUID + ".pcm".
    QString takeFileURL(const QUuid& takeID) const;

    // MARK: Queue counters (any thread)

    std::int64_t pendingAudioOperationCount() const;
    bool hasOpenQueuedCapture() const;
    QCoro::Task<bool> drainAudioOperations(CancellationToken token = {});

    // MARK: Launch

    // Queues the launch preparation (migration, reconciliation, capacity
    // report) without waiting: captures begun later run after it.
    void scheduleLaunchPreparation();
    // The same steps, run now on the store.
    QCoro::Task<void> evictOnLaunch();

    // MARK: Capture

    QCoro::Task<bool> beginCapture(QUuid takeID, QString userId, RetryContext retryContext,
                                   FailureCallback onWriteFailure, CancellationToken token = {});
    // At once, from any thread (the audio thread included); never waits for
    // the store.
    AdmissionResult enqueueFrame(const QByteArray& frame, const QUuid& takeID);
    // Settles every open capture as interrupted; true when all kept their audio.
    QCoro::Task<bool> finishOpenCapturesForQuit(CancellationToken token = {});

    // MARK: Retention and deletion

    // The retained file's path, or none when the take was not retained.
    QCoro::Task<std::optional<QString>> retain(QUuid takeID, QString failureLabel, std::optional<QString> userId,
                                               std::optional<QString> sessionID,
                                               std::optional<RetryContext> retryContext, CancellationToken token = {});
    QCoro::Task<RecoveryDeletionResult> discard(QUuid takeID, QString reason, CancellationToken token = {});
    QCoro::Task<RecoveryDeletionResult> delete_(QUuid takeID, QString reason, CancellationToken token = {});

    // MARK: Reads (queued)

    // Every requested frame in order, or a throw (ExportError, FileError,
    // CancellationError) and none.
    QCoro::Task<std::vector<SequencedFrame>> addressedFrames(QUuid takeID, std::optional<QString> ownedBy,
                                                             std::vector<AudioSequenceRange> ranges,
                                                             CancellationToken token = {});
    // Writes a WAV file at `destination`; returns the PCM bytes written.
    QCoro::Task<std::int64_t> exportWAV(QUuid takeID, std::optional<QString> ownedBy, QString destination,
                                        CancellationToken token = {});
    QCoro::Task<std::optional<RetainedAudioUploadSource>> recoveryUploadSource(QUuid takeID,
                                                                               std::optional<QString> ownedBy,
                                                                               CancellationToken token = {});
    QCoro::Task<std::shared_ptr<FileReplayAudioSource>> replayAudioSource(QUuid takeID, std::optional<QString> ownedBy,
                                                                          CancellationToken token = {});

    // MARK: Purges (queued)

    QCoro::Task<int> purgeAllRetainedAudio(CancellationToken token = {});
    QCoro::Task<int> purgeRetainedAudio(std::optional<QString> userId, CancellationToken token = {});

    // MARK: Queries (on the store, not behind queued writes)

    QCoro::Task<CapacitySnapshot> capacitySnapshot(std::optional<QUuid> excluding);
    QCoro::Task<std::vector<IndexEntry>> indexEntries();
    // Retained takes that may be offered for a retry, in index order.
    QCoro::Task<std::vector<RetainedTakeCandidateProjection>> retainedTakeCandidates() override;
    QCoro::Task<bool> isIncompleteRecording(QUuid takeID);
    QCoro::Task<std::optional<std::int64_t>> retainedByteCount(QUuid takeID);
    QCoro::Task<std::optional<QString>> retainedAudioURL(QUuid takeID);
    QCoro::Task<std::optional<QString>> retainedAudioURL(QUuid takeID, std::optional<QString> ownedBy);
    QCoro::Task<bool> adoptRetainedAudio(QUuid takeID, QString userId, std::optional<QString> sessionID,
                                         QString failureLabel);
    QCoro::Task<bool> markReplayInFlight(QUuid takeID, std::optional<QString> ownedBy,
                                         std::optional<QUuid> operationID);
    QCoro::Task<bool> markReplayFailed(QUuid takeID, std::optional<QString> ownedBy, std::optional<QUuid> operationID);
    QCoro::Task<RecoveryDeletionResult> deleteRecoveredReplay(QUuid takeID, std::optional<QString> ownedBy,
                                                              QUuid operationID, QString reason);
    QCoro::Task<void> updateRetrySchedule(QUuid takeID, std::optional<QString> ownedBy,
                                          std::optional<RetrySchedule> schedule);
    QCoro::Task<std::optional<RetryContext>> retryContext(QUuid takeID, std::optional<QString> ownedBy);

    // MARK: Type-level

    // Whether any retained audio is left in either folder; any doubt counts
    // as audio. Any thread.
    static bool hasRetainedMaterial(const QString& directory, const std::optional<QString>& legacyDirectory);
    static std::optional<std::int64_t> fileByteCount(const QString& path);
    // The distant past when it cannot be read.
    static QDateTime fileModificationDate(const QString& path);
    static bool fileHasLegacyEncryptedMagic(const QString& path);
    // Format absent or raw PCM, no legacy magic, more than 0 bytes.
    static bool isReplayableRawEntry(const IndexEntry& entry, const QString& file);

private:
    struct Writer {
        int fd = -1;
        std::int64_t byteCount = 0;
        QDateTime createdAt;
        std::int64_t unsynchronizedByteCount = 0;
        bool writeFailed = false;
    };

    // The index as found on disk: absent, readable, or unreadable with why.
    struct IndexRead {
        enum class Status { absent, readable, unreadable };
        Status status = Status::absent;
        std::vector<IndexEntry> entries;
        QString error;
    };

    template <typename F>
    auto onActor(F body);
    template <typename F>
    auto onActorBlocking(F body);
    // Queues `body` to run on the store behind everything queued before it.
    // Callers pass lambdas here from plain functions, never inside a co_await
    // expression: g++ 12 destroys a closure temporary there twice.
    template <typename T, typename F>
    QCoro::Task<std::optional<T>> throughQueue(F body, CancellationToken token);
    template <typename T>
    static QCoro::Task<T> valueOr(QCoro::Task<std::optional<T>> task, T fallback);

    // Events and logging.
    void publish(AppEvent::Severity severity, const QString& label, const std::optional<QString>& detail);
    void publishLifecycle(const QUuid& takeID, const QString& from, const QString& to, const QString& reason,
                          std::int64_t bytes);
    void publishPersistenceError(const QString& label, const QUuid& takeID, const QString& error);
    void publishLegacyEncryptedPreserved(const QString& file);
    void publishUnsupportedFormatPreserved(const QString& file, std::optional<int> version);

    // File protection.
    void ensureDirectory();
    void enforceOwnerOnlyFileMetadata(const QString& path);
    void synchronizeDirectory();
    bool removeFile(const QString& takeIDString);

    // Index.
    IndexRead readIndexFile() const;
    static IndexRead readIndexAt(const QString& path);
    std::vector<IndexEntry> loadIndex() const;
    std::optional<IndexEntry> indexEntry(const QUuid& takeID) const;
    bool saveIndex(const std::vector<IndexEntry>& entries);
    // The entries to change, or none when the index is unreadable: it is then
    // set aside and the change refused, never written over.
    std::optional<std::vector<IndexEntry>> loadIndexForChange();
    bool upsertEntry(const IndexEntry& entry);
    bool removeIndexEntry(const QUuid& takeID);
    bool updateLifecycle(IndexEntry entry, const QUuid& takeID, LifecycleState to, const QString& reason);

    // Capacity.
    CapacitySnapshot makeCapacitySnapshot(const std::optional<QUuid>& excluding, bool refreshVolume);
    std::optional<std::int64_t> availableVolumeCapacity(bool refresh);
    void reportCapacityIfBlocked();
    void reportAppendCapacityFailure(CapacityBlockReason reason, const QUuid& takeID);

    // Capture writing.
    bool beginCaptureNow(const QUuid& takeID, const QString& userId, const RetryContext& retryContext,
                         FailureCallback onWriteFailure);
    AppendResult writeQueuedFrame(const QUuid& takeID, const QByteArray& frame);
    AppendResult appendFrame(const QByteArray& frame, const QUuid& takeID);
    AppendResult recordInjectedWriteFailure(const QUuid& takeID, const QString& error);
    std::optional<Writer> openWriter(const QUuid& takeID);
    void closeWriter(const QUuid& takeID);
    std::optional<std::int64_t> closeWriterReturningBytes(const QUuid& takeID);
    void recordClosedWriterBytes(const QUuid& takeID, const Writer& writer);
    void seal(const QUuid& takeID);
    void preserveIncompleteRecording(const QUuid& takeID, const std::optional<IndexEntry>& existing);
    bool finalizeInterruptedWriter(const QUuid& takeID, const QString& reason);
    bool finishOpenCapturesNow();
    void refreshActiveWriteAllowances();

    // Retention and deletion.
    std::optional<QString> retainNow(const QUuid& takeID, const QString& failureLabel,
                                     const std::optional<QString>& userId, const std::optional<QString>& sessionID,
                                     const std::optional<RetryContext>& retryContext);
    RecoveryDeletionResult deleteNow(const QUuid& takeID, const QString& reason, bool isDiscard);
    RecoveryDeletionResult finalizeDeletion(const QUuid& takeID, const std::optional<IndexEntry>& existing,
                                            LifecycleState terminalState, const QString& reason,
                                            LifecycleState fallbackFrom);
    bool adoptNow(const QUuid& takeID, const QString& userId, const std::optional<QString>& sessionID,
                  const QString& failureLabel);

    // Reads.
    bool ownerCheck(const std::optional<IndexEntry>& entry, const std::optional<QString>& ownedBy) const;
    std::optional<QString> retainedAudioURLNow(const QUuid& takeID) const;
    std::optional<QString> retainedAudioURLNow(const QUuid& takeID, const std::optional<QString>& ownedBy) const;
    bool isIncompleteRecordingNow(const QUuid& takeID) const;
    std::vector<SequencedFrame> addressedFramesNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                                                   std::vector<AudioSequenceRange> ranges);
    std::int64_t exportWAVNow(const QUuid& takeID, const std::optional<QString>& ownedBy, const QString& destination);
    std::optional<RetainedAudioUploadSource> recoveryUploadSourceNow(const QUuid& takeID,
                                                                     const std::optional<QString>& ownedBy);
    std::shared_ptr<FileReplayAudioSource> replayAudioSourceNow(const QUuid& takeID,
                                                                const std::optional<QString>& ownedBy);

    // Replay marks.
    bool markReplayInFlightNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                               const std::optional<QUuid>& operationID);
    bool markReplayFailedNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                             const std::optional<QUuid>& operationID);

    // Purges.
    int purgeRetainedAudioNow(const std::optional<QString>& userId);
    int purgeAllRetainedAudioNow();
    void removeSetAsideIndexes();
    void stopCaptureForPurge(const QUuid& takeID);

    // Launch.
    void prepareForLaunch();
    bool migrateLegacyLocationIfNeeded();
    void reconcileIndexWithDisk();
    // True when the unreadable index is no longer at the index path.
    bool quarantineCorruptIndex(const QString& error);

    const QString m_directory;
    const QString m_indexURL;
    const std::optional<QString> m_legacyDirectory;
    const std::int64_t m_maxTotalBytes;
    const int m_maxRetainedTakes;
    Clock& m_clock;
    AppEventBus& m_bus;
    const BeforeQueuedWrite m_beforeQueuedWrite;
    const VolumeCapacityProbe m_volumeCapacity;

    // Actor state.
    std::unordered_map<QUuid, Writer, detail::UuidHash> m_openWriters;
    std::unordered_set<QUuid, detail::UuidHash> m_sealed;
    std::unordered_set<QUuid, detail::UuidHash> m_incompleteRecordings;
    std::unordered_map<QUuid, std::int64_t, detail::UuidHash> m_closedWriterBytes;
    std::optional<std::int64_t> m_cachedAvailableVolumeBytes;
    // Uptime of the last volume measurement: its age is a time-out.
    std::optional<Duration> m_lastVolumeCapacityCheckAt;
    std::optional<std::vector<IndexEntry>> m_capacityIndexCache;

    SerialExecutor m_actor;
    std::shared_ptr<const OrderedAudioWriteQueue::ChunkWrite> m_frameWrite;
    // Last, so it is torn down first: its remaining items still use the store.
    std::unique_ptr<OrderedAudioWriteQueue> m_queue;
};

// MARK: Actor hops

template <typename F>
auto TakeAudioStore::onActor(F body) {
    return m_actor.run(std::move(body));
}

// For the write queue's worker: runs `body` on the store and waits for it.
// Store bodies never wait for the queue, so this cannot deadlock.
template <typename F>
auto TakeAudioStore::onActorBlocking(F body) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(body));
    auto result = task.get_future();
    m_actor.post([&task] { task(); });
    return result.get();
}

template <typename T, typename F>
QCoro::Task<std::optional<T>> TakeAudioStore::throughQueue(F body, CancellationToken token) {
    auto receipt = m_queue->submit<T>([this, body = std::move(body)]() mutable { return onActorBlocking(body); });
    co_return co_await receipt->value(std::move(token));
}

template <typename T>
QCoro::Task<T> TakeAudioStore::valueOr(QCoro::Task<std::optional<T>> task, T fallback) {
    auto result = co_await std::move(task);
    co_return result ? std::move(*result) : std::move(fallback);
}

} // namespace vesk
