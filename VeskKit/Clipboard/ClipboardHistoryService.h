#pragma once

// Watches the general pasteboard once a second and records every newly
// copied plain text, keeps the history file in step and publishes the whole
// list to its subscribers. Transient and concealed content is left out, and
// so are the writes that pass through the service itself.
//
// An actor on its own serial executor: every operation is awaited and runs
// there in turn. The polling loop runs on the thread that started it (it
// needs that thread's event loop for its sleeps) and holds the service
// weakly.

#include "Platform/Clock.h"
#include "VeskKit/Clipboard/ClipboardHistoryModel.h"
#include "VeskKit/Clipboard/ClipboardPersistence.h"
#include "VeskKit/Clipboard/PasteboardWriting.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/AsyncStream.h"

#include <QUuid>


#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace vesk {

class Paster;

class ClipboardHistoryService : public std::enable_shared_from_this<ClipboardHistoryService> {
public:
    static inline const QString transientType = QStringLiteral("org.nspasteboard.TransientType");
    static inline const QString concealedType = QStringLiteral("org.nspasteboard.ConcealedType");
    static constexpr int maxTextLength = 20000;
    static constexpr std::chrono::seconds pollInterval{1};

    using Entries = std::vector<ClipboardEntry>;

    // `writer` none: the pasteboard writes when it can. New entries are
    // stamped with the clock's wall time; polls follow its uptime.
    static std::shared_ptr<ClipboardHistoryService> create(PasteboardReading& pasteboard, PasteboardWriting* writer,
                                                           Clock& clock,
                                                           std::optional<ClipboardPersistence> persistence);
    ~ClipboardHistoryService();
    ClipboardHistoryService(const ClipboardHistoryService&) = delete;
    ClipboardHistoryService& operator=(const ClipboardHistoryService&) = delete;

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> rearmAfterAccountBoundary(bool resumeHistory);
    QCoro::Task<void> tick();
    // Records a text of this application, whether or not recording is on.
    QCoro::Task<void> recordVesk(QString text);
    // Write through the writer without recording the write.
    QCoro::Task<std::optional<std::int64_t>> write(QString text, QStringList types);
    QCoro::Task<std::optional<std::int64_t>> writePayload(PastePayload payload);
    // Counts one change made by this application elsewhere as seen.
    QCoro::Task<void> noteOwnWrite();
    // The first element is the current list.
    QCoro::Task<AsyncStream<Entries>> observe();
    QCoro::Task<Entries> entries();
    QCoro::Task<std::vector<DisplayRow>> rows(SourceFilter filter, QString search = {},
                                              std::optional<int> limit = std::nullopt);
    QCoro::Task<void> clearHistory();
    // True when no history file remains.
    QCoro::Task<bool> clearHistoryForAccountBoundary();
    QCoro::Task<void> remove(QString text);

private:
    ClipboardHistoryService(PasteboardReading& pasteboard, PasteboardWriting* writer, Clock& clock,
                            std::optional<ClipboardPersistence> persistence);

    // On the executor. A generation to begin polling with, or none.
    std::optional<std::uint64_t> beginPollingStep();
    QCoro::Task<void> beginPolling(std::optional<std::uint64_t> generation);
    void stopPollingStep();
    bool tickIfCurrent(std::uint64_t generation, const CancellationToken& cancellation);
    void tickStep();
    void captureCurrentText();
    ClipboardEntry makeEntry(const QString& text, ClipboardEntry::Source source) const;
    void appendAndPersist(const ClipboardEntry& entry);
    void publish();

    friend QCoro::Task<void> pollClipboard(std::weak_ptr<ClipboardHistoryService> weak, std::uint64_t generation,
                                           Clock& clock, CancellationToken cancellation);

    PasteboardReading& m_pasteboard;
    PasteboardWriting* m_writer;
    Clock& m_clock;
    std::optional<ClipboardPersistence> m_persistence;
    ClipboardHistoryModel m_model;
    std::int64_t m_lastChangeCount = 0;
    std::map<QUuid, AsyncStream<Entries>::Continuation> m_continuations;
    std::optional<TaskHandle> m_pollingTask;
    bool m_polling = false;
    std::uint64_t m_pollingGeneration = 0;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_boundaryCleared = false;
    // Set by a start during a copy probe: the first tick after it records
    // what is on the pasteboard then.
    bool m_captureOnNextTick = false;
    // Last, so it is destroyed first: it waits for queued jobs, which use
    // the members above.
    SerialExecutor m_executor{QStringLiteral("ClipboardHistory")};
};

// Paste delivery publishes through the service, so its own publications
// are never recorded, and a completed restoration counts as its own write.
void installPublicationHandlers(Paster& paster, std::shared_ptr<ClipboardHistoryService> service);

} // namespace vesk
