// File protection, persistence errors and the index file of the store.

#include "VeskKit/Audio/TakeAudioStore.h"

#include "VeskKit/Audio/TakeAudioStoreSupport.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace takeaudio;
using json = nlohmann::json;

// MARK: Support helpers

namespace takeaudio {

int writeFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t readFully(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int syncFd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::optional<QStringList> listDirectory(const QString& directory) {
    DIR* dir = ::opendir(native(directory).constData());
    if (!dir) return std::nullopt;
    QStringList names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item) {
            error = errno;
            break;
        }
        const QString name = QFile::decodeName(item->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names.append(name);
    }
    ::closedir(dir);
    if (error != 0) return std::nullopt;
    return names;
}

std::optional<QString> audioFileStem(const QString& name) {
    if (!name.endsWith(QLatin1String(".pcm")) || name.size() <= 4) return std::nullopt;
    return name.left(name.size() - 4);
}

} // namespace takeaudio

// MARK: Persistence errors and preserved material

void TakeAudioStore::publishPersistenceError(const QString& label, const QUuid& takeID, const QString& error) {
    qCCritical(lcStore).noquote() << QStringLiteral("%1 for %2: %3").arg(label, uuidString(takeID), error);
    publish(AppEvent::Severity::error, label, QStringLiteral("take=%1 error=%2").arg(uuidString(takeID), error));
}

void TakeAudioStore::publishLegacyEncryptedPreserved(const QString& file) {
    publish(AppEvent::Severity::warning, QStringLiteral("takeAudio.legacyEncryptedMaterialPreserved"),
            QStringLiteral("file=%1 retryable=false keychain_access=false").arg(lastPathComponent(file)));
}

void TakeAudioStore::publishUnsupportedFormatPreserved(const QString& file, std::optional<int> version) {
    publish(AppEvent::Severity::warning, QStringLiteral("takeAudio.unsupportedFormatPreserved"),
            QStringLiteral("file=%1 version=%2 retryable=false")
                .arg(lastPathComponent(file), version ? QString::number(*version) : QStringLiteral("nil")));
}

// MARK: File protection

void TakeAudioStore::ensureDirectory() {
    QString failure;
    try {
        ensurePrivateDirectory(m_directory);
        if (const int error = excludeFromBackup(m_directory))
            failure = FileError(FileError::Kind::Permissions, m_directory, error).what();
    } catch (const FileError& e) {
        failure = describe(e);
    }
    if (failure.isEmpty()) return;
    qCCritical(lcStore).noquote() << QStringLiteral("retained-audio directory protection failed: %1").arg(failure);
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.directoryProtectionFailed"), failure);
}

void TakeAudioStore::enforceOwnerOnlyFileMetadata(const QString& path) {
    int error = ::chmod(native(path).constData(), 0600) == 0 ? 0 : errno;
    if (error == 0) error = excludeFromBackup(path);
    if (error == 0) return;
    const QString name = lastPathComponent(path);
    qCCritical(lcStore).noquote()
        << QStringLiteral("retained-audio file metadata repair failed for %1: %2").arg(name, errnoText(error));
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.fileMetadataRepairFailed"),
            QStringLiteral("file=") + name);
}

void TakeAudioStore::synchronizeDirectory() {
    ScopedFd fd(::open(native(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid()) throw StoreError(StoreError::Kind::directorySyncFailed, errno);
    if (const int error = syncFd(fd.get())) throw StoreError(StoreError::Kind::directorySyncFailed, error);
}

bool TakeAudioStore::removeFile(const QString& takeIDString) {
    // Index content becomes part of a path here: only a UUID may.
    const auto takeID = parseUuid(takeIDString);
    if (!takeID) {
        qCCritical(lcStore).noquote() << QStringLiteral("retained-audio remove failed for %1: %2")
                                             .arg(takeIDString, QStringLiteral("not a take identifier"));
        return false;
    }
    const QString path = m_directory + QLatin1Char('/') + takeIDString + QStringLiteral(".pcm");
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) return false;
    QString failure;
    if (::unlink(native(path).constData()) != 0) {
        failure = errnoText(errno);
    } else {
        try {
            synchronizeDirectory();
        } catch (const StoreError& e) {
            failure = describe(e);
        }
    }
    if (!failure.isEmpty()) {
        qCCritical(lcStore).noquote()
            << QStringLiteral("retained-audio remove failed for %1: %2").arg(takeIDString, failure);
        return false;
    }
    m_closedWriterBytes.erase(*takeID);
    m_incompleteRecordings.erase(*takeID);
    return true;
}

std::optional<std::int64_t> TakeAudioStore::fileByteCount(const QString& path) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

QDateTime TakeAudioStore::fileModificationDate(const QString& path) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) {
        return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); // the distant past
    }
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

bool TakeAudioStore::fileHasLegacyEncryptedMagic(const QString& path) {
    ScopedFd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid()) return false;
    char head[legacyEncryptedMagic.size()];
    const ssize_t got = readFully(fd.get(), head, sizeof head);
    return got == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == legacyEncryptedMagic;
}

bool TakeAudioStore::isReplayableRawEntry(const IndexEntry& entry, const QString& file) {
    if (entry.formatVersion && *entry.formatVersion != rawPCMFormatVersion) return false;
    if (fileHasLegacyEncryptedMagic(file)) return false;
    const auto size = fileByteCount(file);
    return size && *size > 0;
}

// MARK: Index

TakeAudioStore::IndexRead TakeAudioStore::readIndexFile() const {
    return readIndexAt(m_indexURL);
}

TakeAudioStore::IndexRead TakeAudioStore::readIndexAt(const QString& path) {
    IndexRead read;
    QFile file(path);
    if (!file.exists()) return read;
    read.status = IndexRead::Status::unreadable;
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = file.errorString();
        return read;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        read.error = file.errorString();
        return read;
    }
    try {
        const json document = decodeJson(bytes);
        if (!document.is_array())
            throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "the index is not an array");
        for (std::size_t i = 0; i < document.size(); ++i) read.entries.push_back(IndexEntry::fromJson(document[i]));
    } catch (const std::exception& e) {
        read.entries.clear();
        read.error = describe(e);
        return read;
    }
    read.status = IndexRead::Status::readable;
    return read;
}

std::vector<TakeAudioStore::IndexEntry> TakeAudioStore::loadIndex() const {
    IndexRead read = readIndexFile();
    if (read.status == IndexRead::Status::unreadable) {
        qCCritical(lcStore).noquote() << QStringLiteral("retained-audio index is corrupt: %1").arg(read.error);
    }
    return std::move(read.entries);
}

std::optional<TakeAudioStore::IndexEntry> TakeAudioStore::indexEntry(const QUuid& takeID) const {
    const QString text = uuidString(takeID);
    for (auto& entry : loadIndex()) {
        if (entry.takeID == text) return entry;
    }
    return std::nullopt;
}

bool TakeAudioStore::saveIndex(const std::vector<IndexEntry>& entries) {
    ensureDirectory();
    const QString temp = m_directory + QStringLiteral("/.index-writing-") + uuidString(QUuid::createUuid()) +
                         QStringLiteral(".json");
    QString failure;
    bool replaced = false;
    try {
        json document = json::array();
        for (const auto& entry : entries) document.push_back(entry.toJson());
        const QByteArray bytes = encodeJson(document);

        ScopedFd fd(::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.isValid()) throw StoreError(StoreError::Kind::fileCreationFailed);
        if (int error = writeFully(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())))
            throw FileError(FileError::Kind::Write, temp, error);
        if (int error = syncFd(fd.get())) throw FileError(FileError::Kind::Sync, temp, error);
        if (int error = fd.close()) throw FileError(FileError::Kind::Write, temp, error);
        // rename() replaces an existing index in one step, like a fresh move.
        if (::rename(native(temp).constData(), native(m_indexURL).constData()) != 0)
            throw FileError(FileError::Kind::Rename, m_indexURL, errno);
        replaced = true;
        if (::chmod(native(m_indexURL).constData(), 0600) != 0)
            throw FileError(FileError::Kind::Permissions, m_indexURL, errno);
        if (int error = excludeFromBackup(m_indexURL)) throw FileError(FileError::Kind::Permissions, m_indexURL, error);
        synchronizeDirectory();
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (failure.isEmpty()) {
        m_capacityIndexCache = entries;
        return true;
    }
    if (!replaced) ::unlink(native(temp).constData());
    qCCritical(lcStore).noquote() << QStringLiteral("retained-audio index save failed: %1").arg(failure);
    publish(AppEvent::Severity::error, QStringLiteral("takeAudio.indexSaveFailed"), failure);
    return false;
}

std::optional<std::vector<TakeAudioStore::IndexEntry>> TakeAudioStore::loadIndexForChange() {
    IndexRead read = readIndexFile();
    if (read.status != IndexRead::Status::unreadable) return std::move(read.entries);
    // Writing the change would replace the only copy of every other take's
    // owner and retry context with a one-entry list.
    qCCritical(lcStore).noquote() << QStringLiteral("retained-audio index is corrupt: %1").arg(read.error);
    quarantineCorruptIndex(read.error);
    return std::nullopt;
}

bool TakeAudioStore::upsertEntry(const IndexEntry& entry) {
    auto entries = loadIndexForChange();
    if (!entries) return false;
    std::erase_if(*entries, [&](const IndexEntry& e) { return e.takeID == entry.takeID; });
    entries->push_back(entry);
    return saveIndex(*entries);
}

bool TakeAudioStore::removeIndexEntry(const QUuid& takeID) {
    auto entries = loadIndexForChange();
    if (!entries) return false;
    const QString text = uuidString(takeID);
    if (std::erase_if(*entries, [&](const IndexEntry& e) { return e.takeID == text; }) == 0) return true;
    return saveIndex(*entries);
}

bool TakeAudioStore::updateLifecycle(IndexEntry entry, const QUuid& takeID, LifecycleState to, const QString& reason) {
    const LifecycleState from = entry.resolvedLifecycleState();
    entry.lifecycleState = to;
    if (to != LifecycleState::replayInFlight) entry.replayOperationID.reset();
    if (!upsertEntry(entry)) return false;
    publishLifecycle(takeID, rawValue(from), rawValue(to), reason, entry.byteCount);
    return true;
}

QCoro::Task<std::vector<TakeAudioStore::IndexEntry>> TakeAudioStore::indexEntries() {
    return onActor([this] { return loadIndex(); });
}

QCoro::Task<std::vector<RetainedTakeCandidateProjection>> TakeAudioStore::retainedTakeCandidates() {
    return onActor([this] {
        return RetainedTakeCandidates::list(loadIndex(), [this](const QUuid& takeID, const QString& owner) {
            return retainedAudioURLNow(takeID, owner);
        });
    });
}

} // namespace vesk
