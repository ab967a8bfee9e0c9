#pragma once

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace vesk::test {

using Store = TakeAudioStore;

inline QByteArray frame(char fill, qsizetype size = 640) {
    return QByteArray(size, fill);
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

inline int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

inline Store::RetryContext context(QString trace = QStringLiteral("trace-1")) {
    Store::RetryContext c;
    c.sourceRaw = QStringLiteral("hotkey");
    c.parentTraceID = std::move(trace);
    return c;
}

// A store over a private folder, a manual clock, its own event bus and a
// volume whose free space the test sets.
struct StoreFixture : ::testing::Test {
    PrivateTemporaryDirectory temp{QStringLiteral("take-audio-test")};
    QString root = temp.path();
    QString dir = temp.filePath(QStringLiteral("Vesk/TakeAudio"));
    QString legacyDir = temp.filePath(QStringLiteral("TakeAudio"));
    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    std::shared_ptr<std::atomic<std::int64_t>> freeBytes = std::make_shared<std::atomic<std::int64_t>>(8'000'000'000);
    std::shared_ptr<std::atomic<bool>> volumeKnown = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<int>> volumeQueries = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<Store> makeStore(std::int64_t maxTotalBytes = Store::defaultMaxTotalBytes,
                                     int maxTakes = Store::defaultMaxRetainedTakes,
                                     std::int64_t maxPending = Store::defaultMaxPendingWriteBytes,
                                     Store::BeforeQueuedWrite hook = {}) {
        auto probe = [free = freeBytes, known = volumeKnown,
                      queries = volumeQueries](const QString&) -> std::optional<std::int64_t> {
            ++*queries;
            if (!known->load()) return std::nullopt;
            return free->load();
        };
        return std::make_unique<Store>(dir, legacyDir, maxTotalBytes, maxTakes, clock, maxPending, std::move(hook),
                                       bus, probe);
    }

    QString fileOf(const QUuid& take) const { return dir + QLatin1Char('/') + uuidString(take) + ".pcm"; }
    QString indexPath() const { return dir + "/index.json"; }

    // Events of one label, oldest first.
    std::vector<AppEvent> events(const QString& label) const {
        std::vector<AppEvent> out;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity)) {
            if (e.label == label) out.insert(out.begin(), e);
        }
        return out;
    }
    QStringList details(const QString& label) const {
        QStringList out;
        for (const auto& e : events(label)) out << e.detail.value_or(QString());
        return out;
    }

    std::vector<Store::IndexEntry> entries(Store& store) { return runSync(store.indexEntries()); }

    nlohmann::json indexJson() const { return decodeJson(readAll(indexPath())); }

    void writeIndex(const nlohmann::json& document) {
        ensurePrivateDirectory(dir);
        writeFile(indexPath(), encodeJson(document));
    }

    // Begins a capture, offers the frames and waits until they are written.
    void capture(Store& store, const QUuid& take, const std::vector<QByteArray>& frames,
                 QString owner = QStringLiteral("user-a")) {
        ASSERT_TRUE(runSync(store.beginCapture(take, owner, context(), {})));
        for (const auto& f : frames) ASSERT_TRUE(store.enqueueFrame(f, take).isAccepted);
        ASSERT_TRUE(runSync(store.drainAudioOperations()));
    }

    QStringList dirNames() const {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

inline nlohmann::json entryJson(const QString& takeID, const char* label, std::int64_t bytes,
                                const char* created = "2025-03-07T14:05:09Z") {
    return nlohmann::json{{"takeID", takeID.toStdString()}, {"createdAt", created}, {"byteCount", bytes},
                          {"failureLabel", label}};
}

} // namespace vesk::test
