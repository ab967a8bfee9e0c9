// Reading a take's audio back: by sequence, whole for upload or replay, and
// as a WAV export.

#include "VeskKit/Audio/TakeAudioStore.h"

#include "VeskKit/Audio/FileReplayAudioSource.h"
#include "VeskKit/Audio/TakeAudioStoreSupport.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace takeaudio;

namespace {

// A body's value or what it threw, carried through the queue's receipt.
template <typename R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};

template <typename R, typename F>
Outcome<R> capture(F&& body) {
    Outcome<R> outcome;
    try {
        outcome.value.emplace(body());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// The value, or what the body threw; a cancelled wait throws CancellationError.
template <typename R>
QCoro::Task<R> unwrap(QCoro::Task<std::optional<Outcome<R>>> queued) {
    auto outcome = co_await std::move(queued);
    if (!outcome) throw CancellationError();
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}


} // namespace

// MARK: Lookups

bool TakeAudioStore::ownerCheck(const std::optional<IndexEntry>& entry, const std::optional<QString>& ownedBy) const {
    return ownedBy && entry && entry->userId && *entry->userId == *ownedBy;
}

std::optional<QString> TakeAudioStore::retainedAudioURLNow(const QUuid& takeID) const {
    const auto entry = indexEntry(takeID);
    if (!entry) return std::nullopt;
    if (m_incompleteRecordings.contains(takeID) || entry->failureLabel == QLatin1String(incompleteLabel) ||
        (entry->lifecycleState && isTerminal(*entry->lifecycleState)))
        return std::nullopt;
    const QString path = takeFileURL(takeID);
    if (!QFile::exists(path) || !isReplayableRawEntry(*entry, path)) return std::nullopt;
    return path;
}

std::optional<QString> TakeAudioStore::retainedAudioURLNow(const QUuid& takeID,
                                                           const std::optional<QString>& ownedBy) const {
    if (!ownerCheck(indexEntry(takeID), ownedBy)) return std::nullopt;
    return retainedAudioURLNow(takeID);
}

bool TakeAudioStore::isIncompleteRecordingNow(const QUuid& takeID) const {
    if (m_incompleteRecordings.contains(takeID)) return true;
    if (const auto progress = m_queue->progress(takeID); progress && progress->writeFailure) return true;
    const auto entry = indexEntry(takeID);
    return entry && entry->failureLabel == QLatin1String(incompleteLabel);
}

QCoro::Task<std::optional<QString>> TakeAudioStore::retainedAudioURL(QUuid takeID) {
    return onActor([this, takeID] { return retainedAudioURLNow(takeID); });
}

QCoro::Task<std::optional<QString>> TakeAudioStore::retainedAudioURL(QUuid takeID, std::optional<QString> ownedBy) {
    return onActor([this, takeID, ownedBy] { return retainedAudioURLNow(takeID, ownedBy); });
}

QCoro::Task<bool> TakeAudioStore::isIncompleteRecording(QUuid takeID) {
    return onActor([this, takeID] { return isIncompleteRecordingNow(takeID); });
}

// MARK: Addressed frames

QCoro::Task<std::vector<TakeAudioStore::SequencedFrame>> TakeAudioStore::addressedFrames(
    QUuid takeID, std::optional<QString> ownedBy, std::vector<AudioSequenceRange> ranges, CancellationToken token) {
    return unwrap(throughQueue<Outcome<std::vector<SequencedFrame>>>(
        [this, takeID, ownedBy, ranges] {
            return capture<std::vector<SequencedFrame>>([&] { return addressedFramesNow(takeID, ownedBy, ranges); });
        },
        std::move(token)));
}

std::vector<TakeAudioStore::SequencedFrame> TakeAudioStore::addressedFramesNow(const QUuid& takeID,
                                                                               const std::optional<QString>& ownedBy,
                                                                               std::vector<AudioSequenceRange> ranges) {
    const auto entry = indexEntry(takeID);
    if (!ownerCheck(entry, ownedBy)) throw ExportError(ExportError::Kind::unavailable);
    std::erase_if(ranges, [](const AudioSequenceRange& r) { return r.isEmpty(); });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const AudioSequenceRange& a, const AudioSequenceRange& b) { return a.first < b.first; });
    if (ranges.empty()) return {};

    const QString path = takeFileURL(takeID);
    if (!QFile::exists(path) || !isReplayableRawEntry(*entry, path)) throw ExportError(ExportError::Kind::unavailable);
    // A running capture flushes first so the frames it has written are read.
    if (const auto writer = m_openWriters.find(takeID); writer != m_openWriters.end()) syncFd(writer->second.fd);

    ScopedFd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid()) throw FileError(FileError::Kind::Open, path, errno);
    std::vector<SequencedFrame> frames;
    std::uint64_t expected = 0;
    for (const auto& range : ranges) {
        expected += range.last - range.first + 1;
        for (std::uint64_t n = range.first;; ++n) {
            if (n > maxAddressableSequence) throw ExportError(ExportError::Kind::unavailable);
            QByteArray data(static_cast<qsizetype>(frameBytes), Qt::Uninitialized);
            // Offsets past the signed 64-bit range cannot be read on any real
            // file; pread reports them as invalid.
            std::size_t got = 0;
            while (got < static_cast<std::size_t>(frameBytes)) {
                const auto offset = static_cast<off_t>(n * static_cast<std::uint64_t>(frameBytes) + got);
                const ssize_t r = ::pread(fd.get(), data.data() + got, static_cast<std::size_t>(frameBytes) - got,
                                          offset);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    if (errno == EINVAL) throw ExportError(ExportError::Kind::truncatedFile);
                    throw FileError(FileError::Kind::Read, path, errno);
                }
                if (r == 0) throw ExportError(ExportError::Kind::truncatedFile);
                got += static_cast<std::size_t>(r);
            }
            frames.push_back({n, data});
            if (n == range.last) break;
        }
    }
    if (frames.empty() || frames.size() != expected) throw ExportError(ExportError::Kind::truncatedFile);
    return frames;
}

// MARK: WAV export

QCoro::Task<std::int64_t> TakeAudioStore::exportWAV(QUuid takeID, std::optional<QString> ownedBy, QString destination,
                                                    CancellationToken token) {
    return unwrap(throughQueue<Outcome<std::int64_t>>(
        [this, takeID, ownedBy, destination] {
            return capture<std::int64_t>([&] { return exportWAVNow(takeID, ownedBy, destination); });
        },
        std::move(token)));
}

std::int64_t TakeAudioStore::exportWAVNow(const QUuid& takeID, const std::optional<QString>& ownedBy,
                                          const QString& destination) {
    if (m_openWriters.contains(takeID)) throw ExportError(ExportError::Kind::unavailable);
    const auto source = retainedAudioURLNow(takeID, ownedBy);
    if (!source) throw ExportError(ExportError::Kind::unavailable);
    const auto entry = indexEntry(takeID);
    if (!entry || entry->byteCount <= 0) throw ExportError(ExportError::Kind::unavailable);
    const std::int64_t expected = entry->byteCount;
    const QFileInfo target(destination);
    if (QDir::cleanPath(target.absoluteFilePath()) == QDir::cleanPath(QFileInfo(*source).absoluteFilePath()))
        throw ExportError(ExportError::Kind::unavailable);
    // The same file under another name (a link) counts as the same file.
    struct stat a {}, b {};
    if (::stat(native(destination).constData(), &a) == 0 && ::stat(native(*source).constData(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        throw ExportError(ExportError::Kind::unavailable);

    // Hidden, beside the destination, so the final rename stays on one volume.
    const QString temp = target.absolutePath() + QStringLiteral("/.vesk-audio-export-") +
                         uuidString(QUuid::createUuid()) + QStringLiteral(".wav");
    ScopedFd out(::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.isValid()) throw StoreError(StoreError::Kind::fileCreationFailed);
    const QByteArray provisional = PcmFormat::wavHeader(0);
    if (writeFully(out.get(), provisional.constData(), static_cast<std::size_t>(provisional.size())) != 0) {
        ::unlink(native(temp).constData());
        throw StoreError(StoreError::Kind::fileCreationFailed);
    }
    ScopedFd in(::open(native(*source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.isValid()) {
        const int error = errno;
        ::unlink(native(temp).constData());
        throw FileError(FileError::Kind::Open, *source, error);
    }

    try {
        std::int64_t written = 0;
        QByteArray chunk(static_cast<qsizetype>(flushThresholdBytes), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = readFully(in.get(), chunk.data(), static_cast<std::size_t>(chunk.size()));
            if (n < 0) throw FileError(FileError::Kind::Read, *source, static_cast<int>(-n));
            if (n == 0) break;
            if (written + n > maxWavPayloadBytes) throw ExportError(ExportError::Kind::tooLarge);
            if (const int error = writeFully(out.get(), chunk.constData(), static_cast<std::size_t>(n)))
                throw FileError(FileError::Kind::Write, temp, error);
            written += n;
        }
        if (written != expected) throw ExportError(ExportError::Kind::truncatedFile);
        const QByteArray header = PcmFormat::wavHeader(written);
        if (::pwrite(out.get(), header.constData(), static_cast<std::size_t>(header.size()), 0) != header.size())
            throw FileError(FileError::Kind::Write, temp, errno);
        if (const int error = syncFd(out.get())) throw FileError(FileError::Kind::Sync, temp, error);
        in.close();
        if (const int error = out.close()) throw FileError(FileError::Kind::Write, temp, error);
        if (::rename(native(temp).constData(), native(destination).constData()) != 0)
            throw FileError(FileError::Kind::Rename, destination, errno);
        publish(AppEvent::Severity::info, QStringLiteral("takeAudio.exported"),
                QStringLiteral("take=%1 bytes=%2").arg(uuidLowerString(takeID)).arg(written));
        return written;
    } catch (...) {
        ::unlink(native(temp).constData());
        publish(AppEvent::Severity::error, QStringLiteral("takeAudio.exportFailed"),
                QStringLiteral("take=") + uuidLowerString(takeID));
        throw;
    }
}

// MARK: Upload and replay sources

std::optional<RetainedAudioUploadSource> TakeAudioStore::recoveryUploadSourceNow(const QUuid& takeID,
                                                                                 const std::optional<QString>& ownedBy) {
    if (m_openWriters.contains(takeID)) return std::nullopt;
    const auto url = retainedAudioURLNow(takeID, ownedBy);
    if (!url) return std::nullopt;
    const auto entry = indexEntry(takeID);
    if (!entry || entry->byteCount <= 0) return std::nullopt;
    return RetainedAudioUploadSource{entry->byteCount, *url};
}

std::shared_ptr<FileReplayAudioSource> TakeAudioStore::replayAudioSourceNow(const QUuid& takeID,
                                                                            const std::optional<QString>& ownedBy) {
    if (m_openWriters.contains(takeID)) return nullptr;
    const auto url = retainedAudioURLNow(takeID, ownedBy);
    if (!url) return nullptr;
    return std::make_shared<FileReplayAudioSource>(*url, 20, 1.0, m_clock, &m_bus);
}

QCoro::Task<std::optional<RetainedAudioUploadSource>> TakeAudioStore::recoveryUploadSource(
    QUuid takeID, std::optional<QString> ownedBy, CancellationToken token) {
    return valueOr(throughQueue<std::optional<RetainedAudioUploadSource>>(
                       [this, takeID, ownedBy] { return recoveryUploadSourceNow(takeID, ownedBy); }, std::move(token)),
                   std::optional<RetainedAudioUploadSource>());
}

QCoro::Task<std::shared_ptr<FileReplayAudioSource>> TakeAudioStore::replayAudioSource(QUuid takeID,
                                                                                      std::optional<QString> ownedBy,
                                                                                      CancellationToken token) {
    return valueOr(throughQueue<std::shared_ptr<FileReplayAudioSource>>(
                       [this, takeID, ownedBy] { return replayAudioSourceNow(takeID, ownedBy); }, std::move(token)),
                   std::shared_ptr<FileReplayAudioSource>());
}

// MARK: Material left on disk

bool TakeAudioStore::hasRetainedMaterial(const QString& directory, const std::optional<QString>& legacyDirectory) {
    std::vector<QString> folders{directory};
    if (legacyDirectory) folders.push_back(*legacyDirectory);
    for (const QString& folder : folders) {
        struct stat st {};
        if (::stat(native(folder).constData(), &st) != 0) {
            if (errno == ENOENT) continue;
            return true;
        }
        if (!S_ISDIR(st.st_mode)) return true;
        const auto names = listDirectory(folder);
        if (!names) return true;
        for (const QString& name : *names) {
            if (name.endsWith(QStringLiteral(".pcm"))) return true;
        }
        if (names->contains(QStringLiteral("index.json"))) {
            QFile index(folder + QStringLiteral("/index.json"));
            if (!index.open(QIODevice::ReadOnly)) return true;
            try {
                const auto document = decodeJson(index.readAll());
                if (!document.is_array()) return true;
                for (const auto& element : document) (void)IndexEntry::fromJson(element);
                if (!document.empty()) return true;
            } catch (const std::exception&) {
                return true;
            }
        }
    }
    return false;
}

} // namespace vesk
