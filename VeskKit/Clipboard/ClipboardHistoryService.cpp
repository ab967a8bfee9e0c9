#include "VeskKit/Clipboard/ClipboardHistoryService.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"

#include <mutex>

namespace vesk {

using Service = ClipboardHistoryService;

std::shared_ptr<Service> Service::create(PasteboardReading& pasteboard, PasteboardWriting* writer, Clock& clock,
                                         std::optional<ClipboardPersistence> persistence) {
    return std::shared_ptr<Service>(new Service(pasteboard, writer, clock, std::move(persistence)));
}

Service::ClipboardHistoryService(PasteboardReading& pasteboard, PasteboardWriting* writer, Clock& clock,
                                 std::optional<ClipboardPersistence> persistence)
    : m_pasteboard(pasteboard),
      m_writer(writer ? writer : dynamic_cast<PasteboardWriting*>(&pasteboard)),
      m_clock(clock),
      m_persistence(std::move(persistence)),
      m_lastChangeCount(pasteboard.changeCount()) {}

Service::~ClipboardHistoryService() {
    m_executor.drain();
    if (m_pollingTask) m_pollingTask->cancel();
    for (auto& [id, continuation] : m_continuations) continuation.finish();
}

// MARK: Polling

QCoro::Task<void> pollClipboard(std::weak_ptr<ClipboardHistoryService> weak, std::uint64_t generation, Clock& clock,
                                CancellationToken cancellation) {
    while (!cancellation.isCancelled()) {
        bool current = false;
        {
            auto service = weak.lock();
            if (!service) co_return;
            Service* raw = service.get();
            auto job = [raw, generation, cancellation] { return raw->tickIfCurrent(generation, cancellation); };
            current = co_await raw->m_executor.run(std::move(job));
        }
        if (!current) co_return;
        try {
            co_await clock.sleep(Service::pollInterval, cancellation);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

std::optional<std::uint64_t> Service::beginPollingStep() {
    if (m_polling) return std::nullopt;
    m_polling = true;
    return ++m_pollingGeneration;
}

QCoro::Task<void> Service::beginPolling(std::optional<std::uint64_t> generation) {
    if (!generation) co_return;
    auto self = shared_from_this();
    std::weak_ptr<Service> weak = self;
    Clock* clock = &m_clock;
    const std::uint64_t loop = *generation;
    TaskHandle handle = spawn([weak, loop, clock](CancellationToken cancellation) {
        return pollClipboard(weak, loop, *clock, cancellation);
    });
    auto keep = [this, handle, loop] {
        if (m_polling && m_pollingGeneration == loop) {
            m_pollingTask = handle;
        } else {
            handle.cancel();
        }
    };
    co_await m_executor.run(std::move(keep));
}

void Service::stopPollingStep() {
    ++m_pollingGeneration;
    if (m_pollingTask) m_pollingTask->cancel();
    m_pollingTask.reset();
    m_polling = false;
}

bool Service::tickIfCurrent(std::uint64_t generation, const CancellationToken& cancellation) {
    if (!m_enabled || m_paused || m_pollingGeneration != generation || cancellation.isCancelled()) return false;
    tickStep();
    return true;
}

void Service::tickStep() {
    // The probe depth and the reads that follow are one step under the lock,
    // so a copy probe cannot open in between.
    std::lock_guard guard(PasteboardAccess::lock());
    if (PasteboardAccess::isTransientProbeActive()) return;
    const std::int64_t count = m_pasteboard.changeCount();
    if (m_captureOnNextTick) {
        m_captureOnNextTick = false;
    } else if (count == m_lastChangeCount) {
        return;
    }
    m_lastChangeCount = count;
    captureCurrentText();
}

void Service::captureCurrentText() {
    if (m_pasteboard.hasType(transientType) || m_pasteboard.hasType(concealedType)) return;
    const auto text = m_pasteboard.readString();
    if (!text || text->isEmpty()) return;
    const bool vesk = m_pasteboard.hasType(VeskPasteboardType::voiceNote) ||
                      m_pasteboard.hasType(VeskPasteboardType::legacyVoiceNote);
    appendAndPersist(makeEntry(*text, vesk ? ClipboardEntry::Source::vesk : ClipboardEntry::Source::general));
}

ClipboardEntry Service::makeEntry(const QString& text, ClipboardEntry::Source source) const {
    return ClipboardEntry{QUuid::createUuid(), graphemePrefix(text, maxTextLength), source, m_clock.now()};
}

void Service::appendAndPersist(const ClipboardEntry& entry) {
    if (m_boundaryCleared) return;
    const auto& entries = m_model.entries();
    const std::optional<QUuid> before = entries.empty() ? std::nullopt : std::optional(entries.front().id);
    m_model.append(entry);
    const std::optional<QUuid> after = entries.empty() ? std::nullopt : std::optional(entries.front().id);
    if (before == after) return;
    if (m_persistence) m_persistence->save(m_model.entries());
    publish();
}

void Service::publish() {
    for (auto& [id, continuation] : m_continuations) continuation.yield(m_model.entries());
}

// MARK: Life cycle

QCoro::Task<void> Service::start() {
    auto self = shared_from_this();
    auto job = [this]() -> std::optional<std::uint64_t> {
        if (m_enabled) return std::nullopt;
        m_enabled = true;
        if (m_persistence && m_model.entries().empty()) {
            auto loaded = m_persistence->load();
            if (!loaded.empty()) {
                m_model = ClipboardHistoryModel(std::move(loaded));
                publish();
            }
        }
        {
            std::lock_guard guard(PasteboardAccess::lock());
            if (PasteboardAccess::isTransientProbeActive()) {
                // What a copy probe put there is not the user's.
                m_captureOnNextTick = true;
            } else {
                captureCurrentText();
                m_lastChangeCount = m_pasteboard.changeCount();
            }
        }
        if (m_paused) return std::nullopt;
        return beginPollingStep();
    };
    const auto generation = co_await m_executor.run(std::move(job));
    co_await beginPolling(generation);
}

QCoro::Task<void> Service::stop() {
    auto self = shared_from_this();
    auto job = [this] {
        m_enabled = false;
        m_captureOnNextTick = false;
        stopPollingStep();
    };
    co_await m_executor.run(std::move(job));
}

QCoro::Task<void> Service::pause() {
    auto self = shared_from_this();
    auto job = [this] {
        if (m_paused) return;
        m_paused = true;
        stopPollingStep();
    };
    co_await m_executor.run(std::move(job));
}

QCoro::Task<void> Service::resume() {
    auto self = shared_from_this();
    auto job = [this]() -> std::optional<std::uint64_t> {
        if (!m_paused) return std::nullopt;
        m_paused = false;
        if (!m_enabled || m_polling) return std::nullopt;
        tickStep();
        return beginPollingStep();
    };
    const auto generation = co_await m_executor.run(std::move(job));
    co_await beginPolling(generation);
}

QCoro::Task<void> Service::rearmAfterAccountBoundary(bool resumeHistory) {
    auto self = shared_from_this();
    auto job = [this, resumeHistory]() -> std::optional<std::uint64_t> {
        m_boundaryCleared = false;
        if (!resumeHistory || m_enabled) return std::nullopt;
        m_enabled = true;
        // What is on the pasteboard now belongs to the account before.
        m_captureOnNextTick = false;
        m_lastChangeCount = m_pasteboard.changeCount();
        if (m_paused) return std::nullopt;
        return beginPollingStep();
    };
    const auto generation = co_await m_executor.run(std::move(job));
    co_await beginPolling(generation);
}

QCoro::Task<void> Service::tick() {
    auto self = shared_from_this();
    auto job = [this] { tickStep(); };
    co_await m_executor.run(std::move(job));
}

// MARK: Own writes

QCoro::Task<void> Service::recordVesk(QString text) {
    auto self = shared_from_this();
    auto job = [this, text] {
        // The user's switch: nothing is recorded while recording is off.
        if (!m_enabled || text.isEmpty()) return;
        appendAndPersist(makeEntry(text, ClipboardEntry::Source::vesk));
    };
    co_await m_executor.run(std::move(job));
}

QCoro::Task<std::optional<std::int64_t>> Service::write(QString text, QStringList types) {
    auto self = shared_from_this();
    auto job = [this, text, types]() -> std::optional<std::int64_t> {
        if (!m_writer) return std::nullopt;
        if (m_enabled) tickStep();
        const auto count = m_writer->write(text, types);
        if (count) m_lastChangeCount = *count;
        return count;
    };
    const auto count = co_await m_executor.run(std::move(job));
    co_return count;
}

QCoro::Task<std::optional<std::int64_t>> Service::writePayload(PastePayload payload) {
    auto self = shared_from_this();
    auto job = [this, payload]() -> std::optional<std::int64_t> {
        if (!m_writer) return std::nullopt;
        if (m_enabled) tickStep();
        const auto count = m_writer->writePayload(payload);
        if (count) m_lastChangeCount = *count;
        return count;
    };
    const auto count = co_await m_executor.run(std::move(job));
    co_return count;
}

QCoro::Task<void> Service::noteOwnWrite() {
    auto self = shared_from_this();
    auto job = [this] { m_lastChangeCount = std::min(m_pasteboard.changeCount(), m_lastChangeCount + 1); };
    co_await m_executor.run(std::move(job));
}

// MARK: Reading and clearing

QCoro::Task<AsyncStream<Service::Entries>> Service::observe() {
    auto self = shared_from_this();
    std::weak_ptr<Service> weak = self;
    auto job = [this, weak] {
        auto pair = AsyncStream<Entries>::make();
        const QUuid id = QUuid::createUuid();
        pair.continuation.setOnTermination([weak, id] {
            if (auto service = weak.lock()) {
                Service* raw = service.get();
                raw->m_executor.post([raw, id] { raw->m_continuations.erase(id); });
            }
        });
        pair.continuation.yield(m_model.entries());
        m_continuations.emplace(id, pair.continuation);
        return std::make_shared<AsyncStream<Entries>>(std::move(pair.stream));
    };
    auto stream = co_await m_executor.run(std::move(job));
    co_return std::move(*stream);
}

QCoro::Task<Service::Entries> Service::entries() {
    auto self = shared_from_this();
    auto job = [this] { return m_model.entries(); };
    const Entries entries = co_await m_executor.run(std::move(job));
    co_return entries;
}

QCoro::Task<std::vector<DisplayRow>> Service::rows(SourceFilter filter, QString search, std::optional<int> limit) {
    auto self = shared_from_this();
    auto job = [this, filter, search, limit] { return m_model.rows(filter, search, limit); };
    const std::vector<DisplayRow> rows = co_await m_executor.run(std::move(job));
    co_return rows;
}

QCoro::Task<void> Service::clearHistory() {
    auto self = shared_from_this();
    auto job = [this] {
        m_model.removeAll();
        if (m_persistence) m_persistence->clear();
        publish();
    };
    co_await m_executor.run(std::move(job));
}

QCoro::Task<bool> Service::clearHistoryForAccountBoundary() {
    auto self = shared_from_this();
    auto job = [this] {
        m_boundaryCleared = true;
        stopPollingStep();
        m_enabled = false;
        m_captureOnNextTick = false;
        m_model.removeAll();
        const bool cleared = m_persistence ? m_persistence->clearReportingSuccess() : true;
        publish();
        return cleared;
    };
    const bool cleared = co_await m_executor.run(std::move(job));
    co_return cleared;
}

QCoro::Task<void> Service::remove(QString text) {
    auto self = shared_from_this();
    auto job = [this, text] {
        const auto before = m_model.entries().size();
        m_model.removeMatching(text);
        if (m_model.entries().size() == before) return;
        if (m_persistence) m_persistence->save(m_model.entries());
        publish();
    };
    co_await m_executor.run(std::move(job));
}

void installPublicationHandlers(Paster& paster, std::shared_ptr<ClipboardHistoryService> service) {
    paster.setClipboardPublicationHandlers(
        [service](const QString& text, const QStringList& types) { return service->write(text, types); },
        [service](const PastePayload& payload) { return service->writePayload(payload); },
        [service] { return service->noteOwnWrite(); });
}

} // namespace vesk
