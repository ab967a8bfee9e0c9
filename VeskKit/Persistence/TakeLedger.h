#pragma once

#include "Platform/Cancellation.h"
#include "VeskKit/Contracts/TakeResult.h"

#include <QDateTime>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace vesk {

class CapturePersister;

// The crash-safety trail of a dictation take: one JSON Lines file per open
// take ("TakeLedgers/<UUID>.jsonl", owner-only), appended by a background
// worker in call order and deleted when the take closes. A file still there
// at the next launch belongs to a take that never finished.
class TakeLedger {
public:
    struct Payload {
        std::optional<QString> sourceRaw;
        std::optional<QString> kindRaw;
        std::optional<QString> appBundleId;
        std::optional<QString> languageHint;
        std::optional<QString> userId;
        std::optional<QUuid> orgId;
        std::optional<QUuid> workspaceId;
        std::optional<qint64> index;
        std::optional<QString> text;
        std::optional<QString> reason;

        nlohmann::json toJson() const;
        static Payload fromJson(const nlohmann::json& json); // throws JsonDecodeError
        bool operator==(const Payload&) const = default;
    };

    struct Entry {
        qint64 seq = 0;
        QDateTime at;
        QString event;
        Payload payload;

        nlohmann::json toJson() const;
        static Entry fromJson(const nlohmann::json& json); // throws JsonDecodeError
    };

    struct Event {
        enum class Kind { opened, openedScoped, segment, failed, stopRequested, eosSent, finalReceived, cancelled };
        Kind kind = Kind::stopRequested;
        Payload payload;

        static Event opened(QString sourceRaw, TakeKind kind, std::optional<QString> appBundleId,
                            std::optional<QString> languageHint, std::optional<QString> userId);
        static Event openedScoped(QString sourceRaw, TakeKind kind, std::optional<QString> appBundleId,
                                  std::optional<QString> languageHint, std::optional<QString> userId,
                                  std::optional<QUuid> orgId, std::optional<QUuid> workspaceId);
        static Event segment(qint64 index, QString text);
        static Event failed(QString reason);
        static Event stopRequested() { return {Kind::stopRequested, {}}; }
        static Event eosSent() { return {Kind::eosSent, {}}; }
        static Event finalReceived() { return {Kind::finalReceived, {}}; }
        static Event cancelled() { return {Kind::cancelled, {}}; }
    };

    enum class Outcome { final, failed, cancelled };

    // A take left unfinished on disk.
    struct OpenLedger {
        QUuid takeID;
        std::optional<Payload> opened;
        std::map<qint64, QString> segments;
        bool cancelled = false;
        std::optional<QDateTime> lastEventAt;

        // Ascending by index; gaps are skipped.
        QStringList orderedSegmentTexts() const;
    };

    static QString eventName(Event::Kind kind);
    static QString outcomeName(Outcome outcome);
    // "opened", "segment" and "closed" lines are flushed to disk.
    static bool isSynced(const QString& eventName);

    // "TakeLedgers" in the capture store's folder.
    static QString directoryURL();

    explicit TakeLedger(std::function<std::optional<QString>()> userIDProvider = {});
    TakeLedger(QString directory, std::function<std::optional<QString>()> userIDProvider,
               QSemaphore* operationGate = nullptr);
    // Writes what is queued, then stops the worker.
    ~TakeLedger();
    TakeLedger(const TakeLedger&) = delete;
    TakeLedger& operator=(const TakeLedger&) = delete;

    const QString& directory() const { return m_directory; }

    // Never blocks on the disk and never fails towards the caller. Events
    // of a take that is not open (no "opened" yet, or closed) are dropped.
    void append(const Event& event, QUuid takeID);
    // Writes the synced "closed" line, then deletes the take's file.
    void close(Outcome outcome, QUuid takeID);

    QCoro::Task<void> drain(CancellationToken token = {});
    void drainBlocking();
    int pendingWriteCount() const;

    // The takes whose files were in the folder when this ledger started,
    // before any take of this process was written. Recovery works only on
    // these, so a live take is never recovered or deleted. Blocks until the
    // worker has listed the folder (its first item).
    std::set<QUuid> launchSnapshot() const;

    // Every unfinished ledger in the folder, by file name; anything
    // unreadable is left out.
    static std::vector<OpenLedger> openLedgers(const QString& directory);
    // Deletes the files whose last event is "closed" (the process died
    // before deleting them); returns how many. A ledger does this when it
    // starts, before writing anything.
    static int removeClosedLedgers(const QString& directory);

private:
    struct Item {
        enum class Kind { append, close, barrier };
        Kind kind = Kind::barrier;
        Entry entry;
        QUuid takeID;
        bool fsync = false;
        std::function<void()> barrier;
    };
    void enqueue(Item item, bool counted);
    void workerLoop();
    void write(const Entry& entry, const QUuid& takeID, bool fsync);
    void removeFile(const QUuid& takeID);
    QString fileFor(const QUuid& takeID) const;

    QString m_directory;
    QSemaphore* m_gate = nullptr;
    std::mutex m_seqMutex;
    std::map<QUuid, qint64> m_seqByTake;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    int m_pending = 0;
    bool m_closed = false;
    std::promise<std::set<QUuid>> m_snapshotPromise;
    std::shared_future<std::set<QUuid>> m_snapshot;
    std::thread m_worker;
};

namespace TakeLedgerRecovery {

struct Result {
    int recovered = 0;
    int empty = 0;
    int cancelled = 0;
    int kept = 0;
    bool operator==(const Result&) const = default;
};

// Rebuilds interrupted takes as "recovered" captures through the persister,
// deletes cancelled and empty ledgers, keeps those whose save failed. With
// `onlyTakes`, files of other takes are not touched.
Result recover(const QString& ledgerDirectory, CapturePersister& persister,
               const std::optional<std::set<QUuid>>& onlyTakes = std::nullopt);

} // namespace TakeLedgerRecovery

} // namespace vesk
