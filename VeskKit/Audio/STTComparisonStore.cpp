#include "VeskKit/Audio/STTComparisonStore.h"

#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Persistence/PersistenceController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vesk {

namespace {

constexpr auto kPartialName = "audio.wav.partial";
constexpr auto kAudioName = "audio.wav";
constexpr auto kRecordName = "comparison.json";
// The header's size fields are 32 bits: RIFF size = 36 + audio bytes.
constexpr std::int64_t kMaxWavPayload = 4'294'967'259;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool writeAllAt(int fd, const QByteArray& bytes, off_t offset) {
    const char* data = bytes.constData();
    std::size_t size = std::size_t(bytes.size());
    while (size > 0) {
        const auto written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
        offset += written;
    }
    return true;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void removeTree(const QString& path) {
    QDir(path).removeRecursively();
}

} // namespace

QString STTComparisonStore::directoryURL() {
    return QDir(PersistenceController::supportDirectoryURL()).filePath(QStringLiteral("Vesk/STT Comparisons"));
}

STTComparisonStore::STTComparisonStore(QString directory, int maxBundles, Clock& clock)
    : m_directory(std::move(directory)), m_maxBundles(std::max(1, maxBundles)), m_clock(clock) {
    m_write = std::make_shared<const OrderedAudioWriteQueue::ChunkWrite>(
        [this](const QUuid& takeID, const QByteArray& chunk) {
            return append(chunk, takeID) ? OrderedAudioWriteQueue::AppendResult::appended()
                                         : OrderedAudioWriteQueue::AppendResult::writeFailed();
        });
    m_queue = std::make_unique<OrderedAudioWriteQueue>(maxPendingBytes);
    prepareDirectory();
    removeIncompleteBundles();
    evictOldBundles();
}

STTComparisonStore::~STTComparisonStore() {
    m_queue.reset();
    for (auto& [take, writer] : m_writers) closeQuietly(writer.fd);
}

template <typename T>
QCoro::Task<std::optional<T>> STTComparisonStore::run(std::function<T()> operation, CancellationToken token) {
    auto receipt = m_queue->submit<T>(std::move(operation));
    co_return co_await receipt->value(std::move(token));
}

// MARK: Public operations

QCoro::Task<bool> STTComparisonStore::beginCapture(QUuid takeID) {
    // Operations are named: g++ 12 destroys a lambda temporary inside co_await twice.
    std::function<bool()> begin = [this, takeID] { return beginNow(takeID); };
    auto begun = co_await run<bool>(std::move(begin));
    co_return begun.value_or(false);
}

bool STTComparisonStore::enqueueFrame(const QByteArray& frame, const QUuid& takeID) {
    return m_queue->enqueue(frame, takeID, m_write).isAccepted;
}

QCoro::Task<std::optional<QString>> STTComparisonStore::complete(QUuid takeID, STTComparisonPayload comparison,
                                                                 CancellationToken token) {
    // At once: a frame offered after this call is refused.
    m_queue->stopAccepting(takeID);
    std::function<std::optional<QString>()> completion = [this, takeID, comparison] {
        return completeNow(takeID, comparison);
    };
    auto folder = co_await run<std::optional<QString>>(std::move(completion), std::move(token));
    co_return folder ? *folder : std::nullopt;
}

QCoro::Task<void> STTComparisonStore::discard(QUuid takeID) {
    m_queue->invalidate(takeID);
    std::function<bool()> discarding = [this, takeID] {
        discardNow(takeID);
        return true;
    };
    co_await run<bool>(std::move(discarding));
}

QCoro::Task<void> STTComparisonStore::removeAll() {
    m_queue->invalidateAll();
    std::function<bool()> removing = [this] {
        removeAllNow();
        return true;
    };
    co_await run<bool>(std::move(removing));
}

QCoro::Task<bool> STTComparisonStore::drainAudioOperations() {
    return m_queue->drain();
}

std::int64_t STTComparisonStore::pendingAudioOperationCount() const {
    return m_queue->pendingOperationCount();
}

QCoro::Task<QString> STTComparisonStore::ensureDirectoryExists() {
    std::function<bool()> preparing = [this] {
        prepareDirectory();
        return true;
    };
    co_await run<bool>(std::move(preparing));
    co_return QString(m_directory); // a copy: QCoro moves from a returned lvalue
}

// MARK: Work on the queue

void STTComparisonStore::prepareDirectory() {
    try {
        ensurePrivateDirectory(m_directory);
    } catch (const FileError&) {
        // The next begin tries again; a begin that cannot create its folder fails.
    }
}

void STTComparisonStore::removeIncompleteBundles() {
    const QDir root(m_directory);
    const auto entries = root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& entry : entries) {
        if (QFileInfo::exists(QDir(entry.filePath()).filePath(kPartialName))) removeTree(entry.filePath());
    }
}

void STTComparisonStore::evictOldBundles() {
    const QDir root(m_directory);
    auto entries = root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.removeIf([](const QFileInfo& entry) {
        return !QFileInfo::exists(QDir(entry.filePath()).filePath(kRecordName));
    });
    // A creation date that cannot be read counts as the earliest possible.
    auto created = [](const QFileInfo& entry) {
        const auto birth = entry.birthTime();
        return birth.isValid() ? birth.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const QFileInfo& a, const QFileInfo& b) { return created(a) < created(b); });
    const auto excess = qsizetype(entries.size()) - m_maxBundles;
    for (qsizetype i = 0; i < excess; ++i) removeTree(entries[i].filePath());
}

bool STTComparisonStore::beginNow(const QUuid& takeID) {
    if (m_writers.contains(takeID)) return true;
    prepareDirectory();
    const QString stamp = formatIso8601(m_clock.now()).replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString folder = QDir(m_directory).filePath(stamp + QLatin1Char('_') + uuidLowerString(takeID));
    const QString partial = QDir(folder).filePath(kPartialName);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        removeTree(folder);
        return false;
    }
    int fd = ::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const QByteArray reserved(PcmFormat::wavHeaderBytes, '\0');
    if (fd < 0 || !writeAll(fd, reserved.constData(), std::size_t(reserved.size())) ||
        ::lseek(fd, 0, SEEK_END) < 0) {
        closeQuietly(fd);
        removeTree(folder);
        return false;
    }
    m_writers[takeID] = Writer{fd, folder, partial, m_clock.now(), 0};
    // No budget of its own: only the queue's cap limits a take.
    m_queue->register_(takeID, std::numeric_limits<std::int64_t>::max(), {});
    return true;
}

bool STTComparisonStore::append(const QByteArray& frame, const QUuid& takeID) {
    if (frame.isEmpty()) return false;
    auto it = m_writers.find(takeID);
    if (it == m_writers.end()) return false;
    auto& writer = it->second;
    if (!writeAll(writer.fd, frame.constData(), std::size_t(frame.size()))) {
        closeQuietly(writer.fd);
        removeTree(writer.folder);
        m_writers.erase(it);
        return false;
    }
    writer.audioBytes += frame.size();
    return true;
}

std::optional<QString> STTComparisonStore::completeNow(const QUuid& takeID, const STTComparisonPayload& comparison) {
    // A bundle with a gap (a refused or failed frame) is not kept.
    if (const auto progress = m_queue->progress(takeID); progress && (progress->failure || progress->invalidated)) {
        discardNow(takeID);
        return std::nullopt;
    }
    auto node = m_writers.extract(takeID);
    if (node.empty()) {
        m_queue->forget(takeID);
        return std::nullopt;
    }
    Writer writer = std::move(node.mapped());
    auto fail = [&]() -> std::optional<QString> {
        closeQuietly(writer.fd);
        removeTree(writer.folder);
        m_queue->forget(takeID);
        return std::nullopt;
    };
    // Empty, or too long for the header's 32-bit sizes to describe.
    if (writer.audioBytes == 0 || writer.audioBytes > kMaxWavPayload) return fail();
    if (!writeAllAt(writer.fd, PcmFormat::wavHeader(writer.audioBytes), 0) || ::fsync(writer.fd) != 0) return fail();
    const int fd = std::exchange(writer.fd, -1);
    if (::close(fd) != 0) return fail();
    const QString audioPath = QDir(writer.folder).filePath(kAudioName);
    if (::rename(QFile::encodeName(writer.partialPath).constData(), QFile::encodeName(audioPath).constData()) != 0)
        return fail();

    nlohmann::json record = {
        {"takeID", uuidLowerString(takeID).toStdString()},
        {"capturedAt", formatIso8601(writer.createdAt).toStdString()},
        {"sampleRate", 16000},
        {"channelCount", 1},
        {"bitsPerSample", 16},
        {"audioFile", kAudioName},
        {"audioBytes", writer.audioBytes},
        {"durationSeconds", double(writer.audioBytes) / 32000.0},
        {"comparison", comparison.toJson()},
    };
    try {
        atomicWrite(QDir(writer.folder).filePath(kRecordName),
                    encodeJson(record, JsonEncoding{.pretty = true, .escapeSlashes = false}));
    } catch (const std::exception&) {
        return fail();
    }
    evictOldBundles();
    m_queue->forget(takeID);
    return writer.folder;
}

void STTComparisonStore::discardNow(const QUuid& takeID) {
    m_queue->forget(takeID);
    auto node = m_writers.extract(takeID);
    if (node.empty()) return;
    closeQuietly(node.mapped().fd);
    removeTree(node.mapped().folder);
}

void STTComparisonStore::removeAllNow() {
    for (auto& [take, writer] : m_writers) {
        m_queue->forget(take);
        closeQuietly(writer.fd);
    }
    m_writers.clear();
    m_queue->forgetAll();
    removeTree(m_directory);
    prepareDirectory();
}

} // namespace vesk
