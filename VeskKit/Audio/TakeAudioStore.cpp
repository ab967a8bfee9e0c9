#include "VeskKit/Audio/TakeAudioStore.h"

#include "VeskKit/Audio/TakeAudioStoreSupport.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Persistence/PersistenceController.h"

#include <QDir>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vesk {

using namespace takeaudio;

namespace {

QString describeStoreError(TakeAudioStore::StoreError::Kind kind, int errorNumber) {
    switch (kind) {
    case TakeAudioStore::StoreError::Kind::directorySyncFailed:
        return QStringLiteral("Could not synchronize the retained-audio directory (errno %1).").arg(errorNumber);
    case TakeAudioStore::StoreError::Kind::fileCreationFailed:
        return QStringLiteral("Could not create the retained-audio file.");
    case TakeAudioStore::StoreError::Kind::previousWriteFailed:
        return QStringLiteral("An earlier retained-audio write failed.");
    }
    return {};
}

std::optional<std::int64_t> statvfsAvailableBytes(const QString& directory) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(directory).constData(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

} // namespace

TakeAudioStore::StoreError::StoreError(Kind kind, int errorNumber)
    : std::runtime_error(describeStoreError(kind, errorNumber).toStdString()), m_kind(kind), m_errno(errorNumber) {}

// MARK: Life

TakeAudioStore::TakeAudioStore(QString directory, std::optional<QString> legacyDirectory, std::int64_t maxTotalBytes,
                               int maxRetainedTakes, Clock& clock, std::int64_t maxPendingWriteBytes,
                               BeforeQueuedWrite beforeQueuedWrite, AppEventBus& bus,
                               VolumeCapacityProbe volumeCapacity)
    : m_directory(QDir::cleanPath(directory)),
      m_indexURL(m_directory + QStringLiteral("/index.json")),
      m_legacyDirectory(legacyDirectory ? std::optional<QString>(QDir::cleanPath(*legacyDirectory)) : std::nullopt),
      m_maxTotalBytes(maxTotalBytes),
      m_maxRetainedTakes(std::max(1, maxRetainedTakes)),
      m_clock(clock),
      m_bus(bus),
      m_beforeQueuedWrite(std::move(beforeQueuedWrite)),
      m_volumeCapacity(volumeCapacity ? std::move(volumeCapacity) : VolumeCapacityProbe(statvfsAvailableBytes)),
      m_actor(QStringLiteral("dev.tarnel.vesk.take-audio")),
      m_frameWrite(std::make_shared<const OrderedAudioWriteQueue::ChunkWrite>(
          [this](const QUuid& takeID, const QByteArray& frame) { return writeQueuedFrame(takeID, frame); })),
      m_queue(std::make_unique<OrderedAudioWriteQueue>(maxPendingWriteBytes)) {}

TakeAudioStore::~TakeAudioStore() {
    // Queued items still hop onto the store; let them finish while it stands.
    m_queue.reset();
    m_actor.drain();
    for (auto& [id, writer] : m_openWriters) ::close(writer.fd);
}

QString TakeAudioStore::directoryURL() {
    return PersistenceController::supportDirectoryURL() + QStringLiteral("/Vesk/TakeAudio");
}

QString TakeAudioStore::legacyDirectoryURL() {
    return PersistenceController::supportDirectoryURL() + QStringLiteral("/TakeAudio");
}

QString TakeAudioStore::takeFileURL(const QUuid& takeID) const {
    return m_directory + QLatin1Char('/') + uuidString(takeID) + QStringLiteral(".pcm");
}

// MARK: Events

void TakeAudioStore::publish(AppEvent::Severity severity, const QString& label, const std::optional<QString>& detail) {
    m_bus.publish(AppEvent::Category::persistence, severity, label, detail);
}

void TakeAudioStore::publishLifecycle(const QUuid& takeID, const QString& from, const QString& to,
                                      const QString& reason, std::int64_t bytes) {
    publish(AppEvent::Severity::info, QStringLiteral("takeAudio.lifecycle"),
            QStringLiteral("take=%1 from=%2 to=%3 reason=%4 bytes=%5")
                .arg(uuidLowerString(takeID), from, to, reason)
                .arg(std::max<std::int64_t>(0, bytes)));
}

// MARK: Queue counters

std::int64_t TakeAudioStore::pendingAudioOperationCount() const {
    return m_queue->pendingOperationCount();
}

bool TakeAudioStore::hasOpenQueuedCapture() const {
    return m_queue->hasUnsealedTake();
}

QCoro::Task<bool> TakeAudioStore::drainAudioOperations(CancellationToken token) {
    return m_queue->drain(std::move(token));
}


// MARK: Capacity

TakeAudioStore::CapacitySnapshot TakeAudioStore::makeCapacitySnapshot(const std::optional<QUuid>& excluding,
                                                                      bool refreshVolume) {
    if (!m_capacityIndexCache) m_capacityIndexCache = loadIndex();
    const QString excludedText = excluding ? uuidString(*excluding) : QString();

    CapacitySnapshot snapshot;
    QHash<QString, std::int64_t> indexed;
    for (const auto& entry : *m_capacityIndexCache) {
        if (excluding && entry.takeID == excludedText) continue;
        const std::int64_t bytes = std::max<std::int64_t>(0, entry.byteCount);
        snapshot.retainedBytes += bytes;
        ++snapshot.retainedTakes;
        // A duplicate (before reconciliation) counts with its larger size.
        indexed[entry.takeID] = std::max(indexed.value(entry.takeID, 0), bytes);
    }
    auto addUnindexed = [&](const QUuid& id, std::int64_t bytes) {
        const auto it = indexed.constFind(uuidString(id));
        if (it != indexed.constEnd()) {
            snapshot.retainedBytes += std::max<std::int64_t>(0, bytes - *it);
        } else {
            snapshot.retainedBytes += std::max<std::int64_t>(0, bytes);
            ++snapshot.retainedTakes;
        }
    };
    for (const auto& [id, writer] : m_openWriters) {
        if (excluding && id == *excluding) continue;
        addUnindexed(id, writer.byteCount);
        if (const auto progress = m_queue->progress(id)) snapshot.retainedBytes += progress->pendingBytes;
    }
    for (const auto& [id, bytes] : m_closedWriterBytes) {
        if ((excluding && id == *excluding) || m_openWriters.contains(id)) continue;
        addUnindexed(id, bytes);
    }

    const std::int64_t remaining = m_maxTotalBytes - snapshot.retainedBytes;
    snapshot.remainingPolicyBytes = std::max<std::int64_t>(0, remaining);
    snapshot.availableVolumeBytes = availableVolumeCapacity(refreshVolume);
    if (snapshot.retainedTakes >= m_maxRetainedTakes) {
        snapshot.blockReason = CapacityBlockReason::takeLimit;
    } else if (remaining <= 0) {
        snapshot.blockReason = CapacityBlockReason::byteLimit;
    } else if (snapshot.availableVolumeBytes && *snapshot.availableVolumeBytes <= minimumVolumeReserveBytes) {
        snapshot.blockReason = CapacityBlockReason::diskSpace;
    }
    return snapshot;
}

std::optional<std::int64_t> TakeAudioStore::availableVolumeCapacity(bool refresh) {
    constexpr Duration reuseInterval = std::chrono::seconds(5);
    const Duration now = m_clock.uptime();
    if (!refresh && m_lastVolumeCapacityCheckAt && now - *m_lastVolumeCapacityCheckAt < reuseInterval)
        return m_cachedAvailableVolumeBytes;
    ensureDirectory();
    m_cachedAvailableVolumeBytes = m_volumeCapacity(m_directory);
    m_lastVolumeCapacityCheckAt = m_clock.uptime();
    return m_cachedAvailableVolumeBytes;
}

void TakeAudioStore::reportCapacityIfBlocked() {
    const auto snapshot = makeCapacitySnapshot(std::nullopt, true);
    if (!snapshot.blockReason) return;
    publish(AppEvent::Severity::warning, QStringLiteral("takeAudio.capacityBlocked"),
            QStringLiteral("reason=%1 retainedBytes=%2 retainedTakes=%3")
                .arg(rawValue(*snapshot.blockReason))
                .arg(snapshot.retainedBytes)
                .arg(snapshot.retainedTakes));
}

void TakeAudioStore::reportAppendCapacityFailure(CapacityBlockReason reason, const QUuid& takeID) {
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.captureCapacityReached"),
            QStringLiteral("take=%1 reason=%2").arg(uuidLowerString(takeID), rawValue(reason)));
}

QCoro::Task<TakeAudioStore::CapacitySnapshot> TakeAudioStore::capacitySnapshot(std::optional<QUuid> excluding) {
    return onActor([this, excluding] { return makeCapacitySnapshot(excluding, true); });
}

// MARK: Capture begin

QCoro::Task<bool> TakeAudioStore::beginCapture(QUuid takeID, QString userId, RetryContext retryContext,
                                               FailureCallback onWriteFailure, CancellationToken token) {
    m_queue->stopAcceptingOtherTakes(takeID);
    return valueOr(throughQueue<bool>(
                       [this, takeID, userId, retryContext, onWriteFailure] {
                           return beginCaptureNow(takeID, userId, retryContext, onWriteFailure);
                       },
                       std::move(token)),
                   false);
}

bool TakeAudioStore::beginCaptureNow(const QUuid& takeID, const QString& userId, const RetryContext& retryContext,
                                     FailureCallback onWriteFailure) {
    if (userId.isEmpty() || retryContext.parentTraceID.isEmpty()) return false;

    // Opening a writer truncates the take's file. Audio kept for a retry (a
    // replay reusing the take's identifier reads from it) must survive.
    if (!m_openWriters.contains(takeID)) {
        if (const auto existing = indexEntry(takeID)) {
            const auto state = existing->resolvedLifecycleState();
            const bool holdsRetainedAudio = state == LifecycleState::sealedPending ||
                                            state == LifecycleState::retryable ||
                                            state == LifecycleState::replayInFlight;
            if (holdsRetainedAudio && QFile::exists(takeFileURL(takeID))) {
                qCWarning(lcStore).noquote()
                    << QStringLiteral("capture refused for %1: the take holds retained audio").arg(uuidString(takeID));
                return false;
            }
        }
    }

    const auto snapshot = makeCapacitySnapshot(takeID, true);
    if (snapshot.blockReason) {
        reportCapacityIfBlocked();
        return false;
    }

    std::vector<QUuid> others;
    for (const auto& [id, writer] : m_openWriters) {
        if (id != takeID) others.push_back(id);
    }
    for (const QUuid& id : others) finalizeInterruptedWriter(id, QStringLiteral("new_take_began"));

    m_sealed.erase(takeID);
    auto it = m_openWriters.find(takeID);
    if (it == m_openWriters.end()) {
        auto writer = openWriter(takeID);
        if (!writer) return false;
        it = m_openWriters.emplace(takeID, *writer).first;
    }

    IndexEntry entry;
    entry.takeID = uuidString(takeID);
    entry.createdAt = it->second.createdAt;
    entry.userId = userId;
    entry.byteCount = 0;
    entry.failureLabel = QLatin1String(inProgressLabel);
    entry.formatVersion = rawPCMFormatVersion;
    entry.retryContext = retryContext;
    entry.lifecycleState = LifecycleState::recording;
    if (!upsertEntry(entry)) {
        seal(takeID);
        closeWriter(takeID);
        removeFile(uuidString(takeID));
        return false;
    }
    m_queue->register_(takeID, snapshot.remainingPolicyBytes, std::move(onWriteFailure));
    publishLifecycle(takeID, QStringLiteral("none"), rawValue(LifecycleState::recording),
                     QStringLiteral("capture_began"), 0);
    return true;
}

// MARK: Frames

TakeAudioStore::AdmissionResult TakeAudioStore::enqueueFrame(const QByteArray& frame, const QUuid& takeID) {
    return m_queue->enqueue(frame, takeID, m_frameWrite);
}

TakeAudioStore::AppendResult TakeAudioStore::writeQueuedFrame(const QUuid& takeID, const QByteArray& frame) {
    if (m_beforeQueuedWrite) {
        std::optional<QString> error;
        try {
            m_beforeQueuedWrite(takeID);
        } catch (const std::exception& e) {
            error = describe(e);
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (error) return onActorBlocking([&] { return recordInjectedWriteFailure(takeID, *error); });
    }
    return onActorBlocking([&] { return appendFrame(frame, takeID); });
}

TakeAudioStore::AppendResult TakeAudioStore::recordInjectedWriteFailure(const QUuid& takeID, const QString& error) {
    if (auto it = m_openWriters.find(takeID); it != m_openWriters.end()) it->second.writeFailed = true;
    publishPersistenceError(QStringLiteral("takeAudio.writeFailed"), takeID, error);
    return AppendResult::writeFailed();
}

TakeAudioStore::AppendResult TakeAudioStore::appendFrame(const QByteArray& frame, const QUuid& takeID) {
    if (m_sealed.contains(takeID)) return AppendResult::writeFailed();
    if (frame.isEmpty()) return AppendResult::appended();
    auto it = m_openWriters.find(takeID);
    const std::int64_t existing = it != m_openWriters.end() ? it->second.byteCount : 0;
    const std::int64_t size = frame.size();

    const auto snapshot = makeCapacitySnapshot(takeID, false);
    auto refuse = [&](CapacityBlockReason reason) {
        reportAppendCapacityFailure(reason, takeID);
        return AppendResult::storageFull(reason);
    };
    if (snapshot.blockReason == CapacityBlockReason::takeLimit) return refuse(CapacityBlockReason::takeLimit);
    if (snapshot.retainedBytes + existing + size > m_maxTotalBytes) return refuse(CapacityBlockReason::byteLimit);
    if (snapshot.availableVolumeBytes && size + minimumVolumeReserveBytes >= *snapshot.availableVolumeBytes)
        return refuse(CapacityBlockReason::diskSpace);

    if (it == m_openWriters.end()) {
        auto writer = openWriter(takeID);
        if (!writer) return AppendResult::writeFailed();
        it = m_openWriters.emplace(takeID, *writer).first;
    }
    Writer& writer = it->second;
    if (writer.writeFailed) return AppendResult::writeFailed();

    int error = writeFully(writer.fd, frame.constData(), static_cast<std::size_t>(size));
    if (error == 0) {
        writer.byteCount += size;
        writer.unsynchronizedByteCount += size;
        if (writer.unsynchronizedByteCount >= flushThresholdBytes) {
            error = syncFd(writer.fd);
            if (error == 0) writer.unsynchronizedByteCount = 0;
        }
    }
    if (error != 0) {
        writer.writeFailed = true;
        publishPersistenceError(QStringLiteral("takeAudio.writeFailed"), takeID,
                                describe(FileError(FileError::Kind::Write, takeFileURL(takeID), error)));
        return AppendResult::writeFailed();
    }
    return AppendResult::appended();
}

// MARK: Writers

std::optional<TakeAudioStore::Writer> TakeAudioStore::openWriter(const QUuid& takeID) {
    ensureDirectory();
    const QString path = takeFileURL(takeID);
    const QString openFailed = QStringLiteral("takeAudio.openFailed");
    struct stat st {};
    if (::lstat(native(path).constData(), &st) == 0 && ::unlink(native(path).constData()) != 0) {
        publishPersistenceError(openFailed, takeID, describe(FileError(FileError::Kind::Open, path, errno)));
        return std::nullopt;
    }
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) {
        publishPersistenceError(openFailed, takeID, describe(StoreError(StoreError::Kind::fileCreationFailed)));
        return std::nullopt;
    }
    if (const int error = excludeFromBackup(path)) {
        ::close(fd);
        publishPersistenceError(openFailed, takeID, describe(FileError(FileError::Kind::Permissions, path, error)));
        return std::nullopt;
    }
    Writer writer;
    writer.fd = fd;
    writer.createdAt = m_clock.now();
    return writer;
}

void TakeAudioStore::recordClosedWriterBytes(const QUuid& takeID, const Writer& writer) {
    m_closedWriterBytes[takeID] = std::max(writer.byteCount, fileByteCount(takeFileURL(takeID)).value_or(0));
}

void TakeAudioStore::closeWriter(const QUuid& takeID) {
    auto node = m_openWriters.extract(takeID);
    if (node.empty()) return;
    const Writer& writer = node.mapped();
    recordClosedWriterBytes(takeID, writer);
    if (::close(writer.fd) != 0) {
        publishPersistenceError(QStringLiteral("takeAudio.closeFailed"), takeID,
                                describe(FileError(FileError::Kind::Write, takeFileURL(takeID), errno)));
    }
}

std::optional<std::int64_t> TakeAudioStore::closeWriterReturningBytes(const QUuid& takeID) {
    auto node = m_openWriters.extract(takeID);
    if (node.empty()) return 0;
    const Writer& writer = node.mapped();
    recordClosedWriterBytes(takeID, writer);
    ScopedFd fd(writer.fd);
    QString failure;
    if (writer.writeFailed) {
        failure = describe(StoreError(StoreError::Kind::previousWriteFailed));
    } else if (const int error = syncFd(fd.get())) {
        failure = describe(FileError(FileError::Kind::Sync, takeFileURL(takeID), error));
    } else if (const int closeError = fd.close()) {
        failure = describe(FileError(FileError::Kind::Write, takeFileURL(takeID), closeError));
    }
    if (failure.isEmpty()) return writer.byteCount;
    publishPersistenceError(QStringLiteral("takeAudio.finalizeFailed"), takeID, failure);
    return std::nullopt;
}

void TakeAudioStore::seal(const QUuid& takeID) {
    m_queue->stopAccepting(takeID);
    m_queue->markSealed(takeID);
    m_sealed.insert(takeID);
}

void TakeAudioStore::preserveIncompleteRecording(const QUuid& takeID, const std::optional<IndexEntry>& existing) {
    m_incompleteRecordings.insert(takeID);
    const std::int64_t bytes = fileByteCount(takeFileURL(takeID)).value_or(existing ? existing->byteCount : 0);
    if (existing) {
        IndexEntry entry = *existing;
        entry.byteCount = bytes;
        entry.failureLabel = QLatin1String(incompleteLabel);
        entry.lifecycleState = LifecycleState::sealedPending;
        entry.replayOperationID.reset();
        upsertEntry(entry);
    }
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.incompletePreserved"),
            QStringLiteral("take=%1 bytes=%2").arg(uuidLowerString(takeID)).arg(bytes));
}

bool TakeAudioStore::finalizeInterruptedWriter(const QUuid& takeID, const QString& reason) {
    const auto it = m_openWriters.find(takeID);
    const bool wasEmpty = it == m_openWriters.end() || it->second.byteCount == 0;
    const bool hadFailed = it != m_openWriters.end() && it->second.writeFailed;
    if (const auto entry = indexEntry(takeID)) updateLifecycle(*entry, takeID, LifecycleState::sealedPending, reason);
    seal(takeID);
    const auto closed = closeWriterReturningBytes(takeID);
    const auto progress = m_queue->progress(takeID);
    if (hadFailed || !closed || (progress && progress->writeFailure)) {
        preserveIncompleteRecording(takeID, indexEntry(takeID));
        return false;
    }
    if (const auto current = indexEntry(takeID); *closed > 0 && current) {
        IndexEntry entry = *current;
        entry.byteCount = *closed;
        if (entry.failureLabel == QLatin1String(inProgressLabel)) entry.failureLabel = QLatin1String(appInterruptedLabel);
        entry.formatVersion = rawPCMFormatVersion;
        entry.lifecycleState = LifecycleState::retryable;
        entry.replayOperationID.reset();
        if (!upsertEntry(entry)) return false;
        publishLifecycle(takeID, rawValue(LifecycleState::sealedPending), rawValue(LifecycleState::retryable), reason,
                         *closed);
        return true;
    }
    removeFile(uuidString(takeID));
    removeIndexEntry(takeID);
    m_queue->forget(takeID);
    return wasEmpty;
}

QCoro::Task<bool> TakeAudioStore::finishOpenCapturesForQuit(CancellationToken token) {
    m_queue->stopAcceptingAll();
    return valueOr(throughQueue<bool>([this] { return finishOpenCapturesNow(); }, std::move(token)), false);
}

bool TakeAudioStore::finishOpenCapturesNow() {
    std::vector<QUuid> takes;
    for (const auto& [id, writer] : m_openWriters) takes.push_back(id);
    bool allKept = true;
    for (const QUuid& id : takes) allKept = finalizeInterruptedWriter(id, QStringLiteral("app_quit")) && allKept;
    return allKept;
}

void TakeAudioStore::refreshActiveWriteAllowances() {
    std::vector<QUuid> takes;
    for (const auto& [id, writer] : m_openWriters) takes.push_back(id);
    for (const QUuid& id : takes) m_queue->updateByteLimit(id, makeCapacitySnapshot(id, false).remainingPolicyBytes);
}

// MARK: Retention

QCoro::Task<std::optional<QString>> TakeAudioStore::retain(QUuid takeID, QString failureLabel,
                                                          std::optional<QString> userId,
                                                          std::optional<QString> sessionID,
                                                          std::optional<RetryContext> retryContext,
                                                          CancellationToken token) {
    m_queue->stopAccepting(takeID);
    return valueOr(throughQueue<std::optional<QString>>(
                       [this, takeID, failureLabel, userId, sessionID, retryContext] {
                           return retainNow(takeID, failureLabel, userId, sessionID, retryContext);
                       },
                       std::move(token)),
                   std::optional<QString>());
}

std::optional<QString> TakeAudioStore::retainNow(const QUuid& takeID, const QString& failureLabel,
                                                 const std::optional<QString>& userId,
                                                 const std::optional<QString>& sessionID,
                                                 const std::optional<RetryContext>& retryContext) {
    if (const auto progress = m_queue->progress(takeID); progress && progress->invalidated) return std::nullopt;
    const auto existing = indexEntry(takeID);
    const QString failureResolved = QStringLiteral("failure_resolved");
    if (existing) updateLifecycle(*existing, takeID, LifecycleState::sealedPending, failureResolved);
    seal(takeID);
    const bool hadWriter = m_openWriters.contains(takeID);
    const auto closed = closeWriterReturningBytes(takeID);
    auto current = indexEntry(takeID);
    if (!current) current = existing;

    const auto progress = m_queue->progress(takeID);
    if (!closed || (progress && progress->writeFailure) || m_incompleteRecordings.contains(takeID) ||
        (current && current->failureLabel == QLatin1String(incompleteLabel))) {
        preserveIncompleteRecording(takeID, current);
        return std::nullopt;
    }

    std::int64_t bytes = *closed;
    if (!hadWriter) {
        const auto closedBytes = m_closedWriterBytes.find(takeID);
        bytes = std::max(current ? current->byteCount : 0,
                         closedBytes != m_closedWriterBytes.end() ? closedBytes->second : 0);
    }
    const QString path = takeFileURL(takeID);
    if (bytes > 0 && QFile::exists(path)) {
        IndexEntry entry;
        entry.takeID = uuidString(takeID);
        entry.createdAt = current ? current->createdAt : m_clock.now();
        entry.userId = userId ? userId : (current ? current->userId : std::nullopt);
        entry.sessionID = sessionID ? sessionID : (current ? current->sessionID : std::nullopt);
        entry.byteCount = bytes;
        entry.failureLabel = failureLabel;
        entry.formatVersion = rawPCMFormatVersion;
        entry.retryContext = retryContext ? retryContext : (current ? current->retryContext : std::nullopt);
        entry.lifecycleState = LifecycleState::retryable;
        entry.retrySchedule = current ? current->retrySchedule : std::nullopt;
        if (!upsertEntry(entry)) return std::nullopt;
        publishLifecycle(takeID, rawValue(LifecycleState::sealedPending), rawValue(LifecycleState::retryable),
                         failureResolved, bytes);
        reportCapacityIfBlocked();
        return path;
    }
    removeFile(uuidString(takeID));
    removeIndexEntry(takeID);
    m_queue->forget(takeID);
    publishLifecycle(takeID, rawValue(LifecycleState::sealedPending), rawValue(LifecycleState::dismissed),
                     QStringLiteral("empty_or_missing"), 0);
    return std::nullopt;
}

// MARK: Discard and deletion

QCoro::Task<TakeAudioStore::RecoveryDeletionResult> TakeAudioStore::discard(QUuid takeID, QString reason,
                                                                          CancellationToken token) {
    m_queue->invalidate(takeID);
    return valueOr(throughQueue<RecoveryDeletionResult>([this, takeID, reason] { return deleteNow(takeID, reason, true); },
                                                        std::move(token)),
                   RecoveryDeletionResult::rejected);
}

QCoro::Task<TakeAudioStore::RecoveryDeletionResult> TakeAudioStore::delete_(QUuid takeID, QString reason,
                                                                          CancellationToken token) {
    m_queue->invalidate(takeID);
    return valueOr(throughQueue<RecoveryDeletionResult>(
                       [this, takeID, reason] { return deleteNow(takeID, reason, false); }, std::move(token)),
                   RecoveryDeletionResult::rejected);
}

TakeAudioStore::RecoveryDeletionResult TakeAudioStore::deleteNow(const QUuid& takeID, const QString& reason,
                                                                 bool isDiscard) {
    const auto existing = indexEntry(takeID);
    const QString recoveredReason = isDiscard ? QStringLiteral("capture_persisted") : QStringLiteral("retry_succeeded");
    const auto terminal = reason == recoveredReason ? LifecycleState::recovered : LifecycleState::dismissed;
    const auto fallback = isDiscard ? LifecycleState::recording : LifecycleState::retryable;
    return finalizeDeletion(takeID, existing, terminal, reason, fallback);
}

TakeAudioStore::RecoveryDeletionResult TakeAudioStore::finalizeDeletion(const QUuid& takeID,
                                                                        const std::optional<IndexEntry>& existing,
                                                                        LifecycleState terminalState,
                                                                        const QString& reason,
                                                                        LifecycleState fallbackFrom) {
    const QString path = takeFileURL(takeID);
    std::int64_t bytes = existing ? existing->byteCount : 0;
    if (const auto writer = m_openWriters.find(takeID); writer != m_openWriters.end())
        bytes = std::max(bytes, writer->second.byteCount);
    if (const auto size = fileByteCount(path)) bytes = std::max(bytes, *size);
    bytes = std::max<std::int64_t>(0, bytes);

    m_queue->invalidate(takeID);
    seal(takeID);
    closeWriter(takeID);
    m_queue->forget(takeID);

    const auto from = existing ? existing->resolvedLifecycleState() : fallbackFrom;
    const QString take = uuidLowerString(takeID);
    auto deleteFailed = [&](const char* phase) {
        publish(AppEvent::Severity::error, QStringLiteral("takeAudio.deleteFailed"),
                QStringLiteral("take=%1 phase=%2 reason=%3").arg(take, QLatin1String(phase), reason));
    };
    if (existing) {
        IndexEntry entry = *existing;
        entry.byteCount = bytes;
        entry.lifecycleState = terminalState;
        entry.replayOperationID.reset();
        if (!upsertEntry(entry)) {
            deleteFailed("terminal_index");
            return RecoveryDeletionResult::rejected;
        }
    }
    publishLifecycle(takeID, rawValue(from), rawValue(terminalState), reason, existing ? existing->byteCount : 0);
    if (QFile::exists(path) && !removeFile(uuidString(takeID))) {
        deleteFailed("audio_file");
        return RecoveryDeletionResult::cleanupPending;
    }
    if (!removeIndexEntry(takeID)) {
        deleteFailed("index_cleanup");
        return RecoveryDeletionResult::cleanupPending;
    }
    m_incompleteRecordings.erase(takeID);
    m_closedWriterBytes.erase(takeID);
    refreshActiveWriteAllowances();
    return RecoveryDeletionResult::deleted;
}

// MARK: Adoption and byte counts

QCoro::Task<bool> TakeAudioStore::adoptRetainedAudio(QUuid takeID, QString userId, std::optional<QString> sessionID,
                                                     QString failureLabel) {
    return onActor(
        [this, takeID, userId, sessionID, failureLabel] { return adoptNow(takeID, userId, sessionID, failureLabel); });
}

bool TakeAudioStore::adoptNow(const QUuid& takeID, const QString& userId, const std::optional<QString>& sessionID,
                              const QString& failureLabel) {
    const QString path = takeFileURL(takeID);
    if (userId.isEmpty() || !QFile::exists(path)) return false;
    const auto entries = loadIndex();
    const QString text = uuidString(takeID);
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.takeID == text; });
    if (found == entries.end() || found->userId || !isReplayableRawEntry(*found, path)) return false;

    // An ownerless file may hold another account's voice: hand it over only
    // when no other account has audio here and no unreadable index (whose
    // owners are unknown) was ever set aside in this folder.
    const bool otherOwner = std::any_of(entries.begin(), entries.end(),
                                        [&](const IndexEntry& e) { return e.userId && *e.userId != userId; });
    const bool ownersLost =
        !QDir(m_directory)
             .entryList({QStringLiteral("index.corrupt-*.json")}, QDir::Files | QDir::Hidden | QDir::System)
             .isEmpty();
    if (otherOwner || ownersLost) {
        qCWarning(lcStore).noquote()
            << QStringLiteral("adoption refused for %1: the audio may belong to another account").arg(text);
        return false;
    }

    IndexEntry entry = *found;
    entry.userId = userId;
    if (sessionID) entry.sessionID = sessionID;
    entry.failureLabel = failureLabel;
    entry.lifecycleState = LifecycleState::retryable;
    entry.replayOperationID.reset();
    upsertEntry(entry);
    const auto after = indexEntry(takeID);
    return after && after->userId == userId;
}

QCoro::Task<std::optional<std::int64_t>> TakeAudioStore::retainedByteCount(QUuid takeID) {
    return onActor([this, takeID]() -> std::optional<std::int64_t> {
        if (const auto entry = indexEntry(takeID)) return entry->byteCount;
        return std::nullopt;
    });
}

// MARK: Replay marks and retry bookkeeping

bool TakeAudioStore::markReplayInFlightNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                                           const std::optional<QUuid>& operationID) {
    const auto entry = indexEntry(takeID);
    if (!ownerCheck(entry, ownedBy) || !retainedAudioURLNow(takeID)) return false;
    if (!operationID && entry->replayOperationID) return false;
    const auto from = entry->resolvedLifecycleState();
    IndexEntry updated = *entry;
    updated.lifecycleState = LifecycleState::replayInFlight;
    updated.replayOperationID = operationID ? std::optional<QString>(uuidLowerString(*operationID)) : std::nullopt;
    if (!upsertEntry(updated)) return false;
    publishLifecycle(takeID, rawValue(from), rawValue(LifecycleState::replayInFlight),
                     QStringLiteral("whole_audio_upload_started"), updated.byteCount);
    return true;
}

bool TakeAudioStore::markReplayFailedNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                                         const std::optional<QUuid>& operationID) {
    const auto entry = indexEntry(takeID);
    if (!ownerCheck(entry, ownedBy) || !retainedAudioURLNow(takeID)) return false;
    if (!operationID && entry->replayOperationID) return false;
    if (operationID && entry->replayOperationID != uuidLowerString(*operationID)) return false;
    const auto from = entry->resolvedLifecycleState();
    IndexEntry updated = *entry;
    updated.lifecycleState = LifecycleState::retryable;
    updated.replayOperationID.reset();
    if (!upsertEntry(updated)) return false;
    publishLifecycle(takeID, rawValue(from), rawValue(LifecycleState::retryable), QStringLiteral("replay_failed"),
                     updated.byteCount);
    return true;
}

QCoro::Task<bool> TakeAudioStore::markReplayInFlight(QUuid takeID, std::optional<QString> ownedBy,
                                                     std::optional<QUuid> operationID) {
    return onActor(
        [this, takeID, ownedBy, operationID] { return markReplayInFlightNow(takeID, ownedBy, operationID); });
}

QCoro::Task<bool> TakeAudioStore::markReplayFailed(QUuid takeID, std::optional<QString> ownedBy,
                                                   std::optional<QUuid> operationID) {
    return onActor(
        [this, takeID, ownedBy, operationID] { return markReplayFailedNow(takeID, ownedBy, operationID); });
}

QCoro::Task<TakeAudioStore::RecoveryDeletionResult> TakeAudioStore::deleteRecoveredReplay(
    QUuid takeID, std::optional<QString> ownedBy, QUuid operationID, QString reason) {
    return onActor([this, takeID, ownedBy, operationID, reason] {
        const auto entry = indexEntry(takeID);
        if (!ownerCheck(entry, ownedBy) || entry->replayOperationID != uuidLowerString(operationID))
            return RecoveryDeletionResult::rejected;
        const auto terminal = reason == QLatin1String("retry_succeeded") ? LifecycleState::recovered
                                                                           : LifecycleState::dismissed;
        return finalizeDeletion(takeID, entry, terminal, reason, LifecycleState::replayInFlight);
    });
}

QCoro::Task<void> TakeAudioStore::updateRetrySchedule(QUuid takeID, std::optional<QString> ownedBy,
                                                      std::optional<RetrySchedule> schedule) {
    return onActor([this, takeID, ownedBy, schedule] {
        auto entry = indexEntry(takeID);
        if (!ownerCheck(entry, ownedBy)) return;
        entry->retrySchedule = schedule;
        upsertEntry(*entry);
    });
}

QCoro::Task<std::optional<TakeAudioStore::RetryContext>> TakeAudioStore::retryContext(QUuid takeID,
                                                                                      std::optional<QString> ownedBy) {
    return onActor([this, takeID, ownedBy]() -> std::optional<RetryContext> {
        const auto entry = indexEntry(takeID);
        if (!ownerCheck(entry, ownedBy) || !retainedAudioURLNow(takeID)) return std::nullopt;
        return entry->retryContext;
    });
}

} // namespace vesk
