// Launch preparation (legacy move, reconciliation with the files on disk,
// quarantine of an unreadable index) and the privacy purges.

#include "VeskKit/Audio/TakeAudioStore.h"

#include "VeskKit/Audio/TakeAudioStoreSupport.h"
#include "VeskKit/Core/Text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace takeaudio;

// MARK: Launch preparation

void TakeAudioStore::scheduleLaunchPreparation() {
    m_queue->submit<bool>([this] {
        onActorBlocking([this] { prepareForLaunch(); });
        return true;
    });
}

QCoro::Task<void> TakeAudioStore::evictOnLaunch() {
    return onActor([this] { prepareForLaunch(); });
}

void TakeAudioStore::prepareForLaunch() {
    m_capacityIndexCache.reset();
    if (!migrateLegacyLocationIfNeeded()) return;
    ensureDirectory();
    reconcileIndexWithDisk();
    reportCapacityIfBlocked();
}

// MARK: Legacy migration

bool TakeAudioStore::migrateLegacyLocationIfNeeded() {
    if (!m_legacyDirectory || *m_legacyDirectory == m_directory) return true;
    const QString legacy = *m_legacyDirectory;
    struct stat st {};
    if (::lstat(native(legacy).constData(), &st) != 0 && errno == ENOENT) return true;

    ensureDirectory();
    const auto names = listDirectory(legacy);
    if (!names) {
        qCCritical(lcStore) << "takeaudio migration: preserving unreadable legacy directory";
        return false;
    }
    const QString legacyIndexPath = legacy + QStringLiteral("/index.json");
    const IndexRead legacyIndex = readIndexAt(legacyIndexPath);
    const IndexRead currentIndex = readIndexAt(m_indexURL);
    if (legacyIndex.status == IndexRead::Status::unreadable || currentIndex.status == IndexRead::Status::unreadable) {
        qCCritical(lcStore) << "takeaudio migration: preserving legacy store because indexes cannot be safely merged";
        return false;
    }

    int moved = 0;
    for (const QString& name : *names) {
        if (!audioFileStem(name)) continue;
        const QString from = legacy + QLatin1Char('/') + name;
        const QString to = m_directory + QLatin1Char('/') + name;
        if (::lstat(native(to).constData(), &st) == 0) {
            ::unlink(native(from).constData()); // the store's own copy wins
        } else if (::rename(native(from).constData(), native(to).constData()) == 0) {
            ++moved;
        } else {
            qCCritical(lcStore).noquote()
                << QStringLiteral("takeaudio migration: could not move %1: %2").arg(name, errnoText(errno));
        }
    }

    if (legacyIndex.status == IndexRead::Status::readable) {
        std::vector<IndexEntry> merged = currentIndex.entries;
        QSet<QString> known;
        for (const auto& entry : merged) known.insert(entry.takeID);
        for (const auto& entry : legacyIndex.entries) {
            if (known.contains(entry.takeID) || !parseUuid(entry.takeID)) continue;
            if (!QFile::exists(m_directory + QLatin1Char('/') + entry.takeID + QStringLiteral(".pcm"))) continue;
            merged.push_back(entry);
            known.insert(entry.takeID);
        }
        const bool unchanged =
            currentIndex.status == IndexRead::Status::readable && merged.size() == currentIndex.entries.size();
        if (!unchanged && !saveIndex(merged)) return false;
        const auto remaining = listDirectory(legacy);
        if (!remaining) return false;
        const bool audioLeft =
            std::any_of(remaining->begin(), remaining->end(), [](const QString& n) { return audioFileStem(n); });
        // With audio still there the next launch merges again.
        if (!audioLeft) {
            if (::unlink(native(legacyIndexPath).constData()) == 0) {
                ++moved;
            } else {
                qCCritical(lcStore).noquote()
                    << QStringLiteral("takeaudio migration: merged index but could not remove legacy index: %1")
                           .arg(errnoText(errno));
            }
        }
    }

    if (const auto left = listDirectory(legacy); left && left->isEmpty()) ::rmdir(native(legacy).constData());
    if (moved >= 1) {
        qCInfo(lcStore).noquote()
            << QStringLiteral("takeaudio migration: moved %1 file(s) into the Vesk-scoped folder").arg(moved);
        publish(AppEvent::Severity::info, QStringLiteral("takeAudio.migrated"), QStringLiteral("files=%1").arg(moved));
    }
    return true;
}

// MARK: Reconciliation

namespace {
struct AudioFile {
    QString name;
    QString stem;
    QString path;
    QDateTime modified;
};
} // namespace

void TakeAudioStore::reconcileIndexWithDisk() {
    const IndexRead read = readIndexFile();
    // An unreadable index that could not be set aside is kept as it is: the
    // rebuilt list would replace the only copy of its owners and contexts.
    if (read.status == IndexRead::Status::unreadable && !quarantineCorruptIndex(read.error)) return;

    const auto names = listDirectory(m_directory);
    if (!names) {
        // Without the listing every entry would look file-less and be dropped.
        qCCritical(lcStore) << "retained-audio reconciliation skipped: the directory cannot be listed";
        return;
    }
    std::vector<AudioFile> files;
    QHash<QString, std::size_t> fileByStem;
    for (const QString& name : *names) {
        const auto stem = audioFileStem(name);
        if (!stem) continue;
        const QString path = m_directory + QLatin1Char('/') + name;
        fileByStem.insert(*stem, files.size());
        files.push_back({name, *stem, path, fileModificationDate(path)});
    }
    for (const auto& file : files) enforceOwnerOnlyFileMetadata(file.path);

    std::vector<IndexEntry> previous = read.entries;
    std::stable_sort(previous.begin(), previous.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.createdAt > b.createdAt; });

    std::vector<IndexEntry> next;
    QSet<QString> placed;
    for (const IndexEntry& entry : previous) {
        const auto fileIt = fileByStem.constFind(entry.takeID);
        const bool hasFile = fileIt != fileByStem.constEnd();
        const bool isUuid = parseUuid(entry.takeID).has_value();
        if (isTerminal(entry.resolvedLifecycleState())) {
            // A name that is no take identifier never becomes a path to delete.
            if (hasFile && isUuid) {
                // Either way the file is accounted for: deleted, or kept with
                // its entry for the next launch to try again.
                if (!removeFile(entry.takeID)) next.push_back(entry);
                placed.insert(entry.takeID);
            }
            continue;
        }
        if (!isUuid || placed.contains(entry.takeID) || !hasFile) continue;
        const QString& path = files[*fileIt].path;
        const auto size = fileByteCount(path);
        if (!size || *size == 0) continue;

        IndexEntry kept = entry;
        if (fileHasLegacyEncryptedMagic(path)) {
            kept.formatVersion = legacyEncryptedFormatVersion;
        } else if (!entry.formatVersion || *entry.formatVersion == rawPCMFormatVersion) {
            kept.formatVersion = rawPCMFormatVersion;
        }
        kept.byteCount = *kept.formatVersion == rawPCMFormatVersion ? *size : std::max(*size, entry.byteCount);
        if (entry.failureLabel == QLatin1String(inProgressLabel)) kept.failureLabel = QLatin1String(appInterruptedLabel);
        kept.lifecycleState = entry.failureLabel == QLatin1String(incompleteLabel) ? LifecycleState::sealedPending
                                                                                  : LifecycleState::retryable;
        kept.replayOperationID.reset();
        next.push_back(kept);
        placed.insert(kept.takeID);
        if (*kept.formatVersion == legacyEncryptedFormatVersion) {
            publishLegacyEncryptedPreserved(path);
        } else if (*kept.formatVersion != rawPCMFormatVersion) {
            publishUnsupportedFormatPreserved(path, kept.formatVersion);
        }
    }

    std::vector<const AudioFile*> orphans;
    for (const auto& file : files) orphans.push_back(&file);
    std::stable_sort(orphans.begin(), orphans.end(),
                     [](const AudioFile* a, const AudioFile* b) { return a->modified > b->modified; });
    for (const AudioFile* file : orphans) {
        if (placed.contains(file->stem) || !parseUuid(file->stem)) continue;
        const auto size = fileByteCount(file->path);
        if (!size || *size == 0) {
            publish(AppEvent::Severity::error, QStringLiteral("takeAudio.unrecoverableMaterialPreserved"),
                    QStringLiteral("file=") + file->name);
            continue;
        }
        IndexEntry adopted;
        adopted.takeID = file->stem;
        adopted.createdAt = file->modified;
        if (fileHasLegacyEncryptedMagic(file->path)) {
            adopted.failureLabel = QLatin1String(legacyUnavailableLabel);
            adopted.formatVersion = legacyEncryptedFormatVersion;
            adopted.byteCount = *size;
            next.push_back(adopted);
            placed.insert(file->stem);
            publishLegacyEncryptedPreserved(file->path);
            continue;
        }
        const auto sizeNow = fileByteCount(file->path);
        if (fileHasLegacyEncryptedMagic(file->path) || !sizeNow || *sizeNow == 0) continue;
        adopted.failureLabel = QLatin1String(recoveredIndexLabel);
        adopted.formatVersion = rawPCMFormatVersion;
        adopted.byteCount = *sizeNow;
        next.push_back(adopted);
        placed.insert(file->stem);
    }
    saveIndex(next);
}

bool TakeAudioStore::quarantineCorruptIndex(const QString& error) {
    struct stat st {};
    if (::lstat(native(m_indexURL).constData(), &st) != 0) return true;
    const QString target = m_directory + QStringLiteral("/index.corrupt-") + uuidString(QUuid::createUuid()) +
                           QStringLiteral(".json");
    bool moved = false;
    QString failure;
    if (::rename(native(m_indexURL).constData(), native(target).constData()) != 0) {
        failure = errnoText(errno);
    } else {
        moved = true;
        if (::chmod(native(target).constData(), 0600) != 0) {
            failure = errnoText(errno);
        } else if (const int e = excludeFromBackup(target)) {
            failure = errnoText(e);
        } else {
            try {
                synchronizeDirectory();
            } catch (const StoreError& e) {
                failure = describe(e);
            }
        }
    }
    if (!failure.isEmpty()) {
        qCCritical(lcStore).noquote()
            << QStringLiteral("could not quarantine corrupt retained-audio index: %1").arg(failure);
    }
    qCCritical(lcStore).noquote() << QStringLiteral("retained-audio index quarantined: %1").arg(error);
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.indexCorrupt"), error);
    return moved;
}

// MARK: Privacy purges

void TakeAudioStore::removeSetAsideIndexes() {
    // A set-aside index still names the owners and retry details of purged
    // takes, and while one exists no ownerless take may be adopted.
    bool removed = false;
    for (const QString& name : listDirectory(m_directory).value_or(QStringList())) {
        if (!name.startsWith(QLatin1String("index.corrupt-")) || !name.endsWith(QLatin1String(".json"))) continue;
        if (::unlink(native(m_directory + QLatin1Char('/') + name).constData()) != 0) {
            qCCritical(lcStore).noquote()
                << QStringLiteral("retained-audio privacy purge failed for %1: %2").arg(name, errnoText(errno));
            continue;
        }
        removed = true;
    }
    if (!removed) return;
    try {
        synchronizeDirectory();
    } catch (const StoreError& e) {
        qCCritical(lcStore).noquote() << QStringLiteral("retained-audio privacy purge failed for %1: %2")
                                             .arg(lastPathComponent(m_directory), describe(e));
    }
}

QCoro::Task<int> TakeAudioStore::purgeRetainedAudio(std::optional<QString> userId, CancellationToken token) {
    return valueOr(throughQueue<int>([this, userId] { return purgeRetainedAudioNow(userId); }, std::move(token)), 0);
}

QCoro::Task<int> TakeAudioStore::purgeAllRetainedAudio(CancellationToken token) {
    m_queue->invalidateAll();
    return valueOr(throughQueue<int>([this] { return purgeAllRetainedAudioNow(); }, std::move(token)), 0);
}

void TakeAudioStore::stopCaptureForPurge(const QUuid& takeID) {
    m_queue->invalidate(takeID);
    seal(takeID);
    closeWriter(takeID);
    m_queue->forget(takeID);
}

namespace {
// A purged take whose file could not be removed stays indexed as dismissed,
// so the next launch deletes the file instead of adopting it as ownerless.
TakeAudioStoreTypes::IndexEntry pendingRemoval(TakeAudioStoreTypes::IndexEntry entry) {
    entry.lifecycleState = TakeAudioStoreTypes::LifecycleState::dismissed;
    entry.replayOperationID.reset();
    return entry;
}
} // namespace

int TakeAudioStore::purgeRetainedAudioNow(const std::optional<QString>& userId) {
    if (!userId || userId->isEmpty()) return 0;
    const IndexRead read = readIndexFile();
    // Whose audio is on disk cannot be told: purge it all.
    if (read.status != IndexRead::Status::readable) return purgeAllRetainedAudioNow();
    if (read.entries.empty()) return 0;

    std::vector<IndexEntry> kept;
    bool purged = false;
    int count = 0;
    for (const IndexEntry& entry : read.entries) {
        if (entry.userId && *entry.userId != *userId) {
            kept.push_back(entry);
            continue;
        }
        purged = true;
        const auto takeID = parseUuid(entry.takeID);
        if (!takeID) continue; // no path is formed from it; its entry just goes
        stopCaptureForPurge(*takeID);
        if (removeFile(entry.takeID)) {
            ++count;
        } else if (QFile::exists(takeFileURL(*takeID))) {
            kept.push_back(pendingRemoval(entry));
        }
        publishLifecycle(*takeID, rawValue(entry.resolvedLifecycleState()), rawValue(LifecycleState::dismissed),
                         QStringLiteral("privacy_purge"), entry.byteCount);
    }
    if (purged) saveIndex(kept);
    return count;
}

int TakeAudioStore::purgeAllRetainedAudioNow() {
    m_queue->invalidateAll();
    const IndexRead read = readIndexFile();
    const bool indexKept = read.status == IndexRead::Status::unreadable && !quarantineCorruptIndex(read.error);
    const std::vector<IndexEntry>& entries = read.entries;

    std::vector<QUuid> open;
    for (const auto& [id, writer] : m_openWriters) open.push_back(id);
    for (const QUuid& id : open) {
        m_queue->stopAccepting(id);
        m_queue->markSealed(id);
        m_sealed.insert(id);
        closeWriter(id);
        m_queue->forget(id);
    }
    m_queue->forgetAll();

    int count = 0;
    const QStringList names = listDirectory(m_directory).value_or(QStringList());
    for (const QString& name : names) {
        const auto stem = audioFileStem(name);
        if (!stem) continue;
        const QString path = m_directory + QLatin1Char('/') + name;
        if (::unlink(native(path).constData()) != 0) {
            qCCritical(lcStore).noquote()
                << QStringLiteral("retained-audio privacy purge failed for %1: %2").arg(name, errnoText(errno));
            continue;
        }
        ++count;
        if (const auto id = parseUuid(*stem)) {
            m_closedWriterBytes.erase(*id);
            m_incompleteRecordings.erase(*id);
        }
    }
    if (count > 0) {
        try {
            synchronizeDirectory();
        } catch (const StoreError& e) {
            qCCritical(lcStore).noquote()
                << QStringLiteral("retained-audio privacy purge failed for %1: %2").arg(lastPathComponent(m_directory),
                                                                                        describe(e));
        }
    }

    // What is still on disk (a failed removal, or a folder that could not be
    // listed) stays indexed as dismissed for the next launch to delete.
    std::vector<IndexEntry> leftovers;
    QSet<QString> covered;
    for (const IndexEntry& entry : entries) {
        const auto id = parseUuid(entry.takeID);
        if (id && QFile::exists(takeFileURL(*id)) && !covered.contains(entry.takeID)) {
            leftovers.push_back(pendingRemoval(entry));
            covered.insert(entry.takeID);
        }
    }
    for (const QString& name : listDirectory(m_directory).value_or(QStringList())) {
        const auto stem = audioFileStem(name);
        if (!stem || covered.contains(*stem) || !parseUuid(*stem)) continue;
        IndexEntry entry;
        entry.takeID = *stem;
        const QString path = m_directory + QLatin1Char('/') + name;
        entry.createdAt = fileModificationDate(path);
        entry.byteCount = fileByteCount(path).value_or(0);
        entry.failureLabel = QStringLiteral("privacy_purge");
        leftovers.push_back(pendingRemoval(entry));
        covered.insert(*stem);
    }
    if (!indexKept) saveIndex(leftovers);
    removeSetAsideIndexes();

    for (const IndexEntry& entry : entries) {
        if (const auto id = parseUuid(entry.takeID)) {
            publishLifecycle(*id, rawValue(entry.resolvedLifecycleState()), rawValue(LifecycleState::dismissed),
                             QStringLiteral("privacy_purge"), entry.byteCount);
        }
    }
    return count;
}

} // namespace vesk
