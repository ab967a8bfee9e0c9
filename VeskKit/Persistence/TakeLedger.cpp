#include "VeskKit/Persistence/TakeLedger.h"

#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "VeskKit/Persistence/PersistenceEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace vesk {

namespace {

QString takeKindName(TakeKind kind) {
    switch (kind) {
    case TakeKind::dictation: return QStringLiteral("dictation");
    case TakeKind::editInstruction: return QStringLiteral("editInstruction");
    case TakeKind::action: return QStringLiteral("action");
    }
    return QStringLiteral("dictation");
}

std::optional<QUuid> optionalUuid(const nlohmann::json& object, const char* key) {
    auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    if (auto id = parseUuid(*text)) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, key, "not a UUID");
}

QDateTime wallNow() {
    return Clock::system().now();
}

} // namespace

// MARK: Wire forms

nlohmann::json TakeLedger::Payload::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    auto text = [&](const char* key, const std::optional<QString>& v) {
        if (v) j[key] = v->toStdString();
    };
    text("sourceRaw", sourceRaw);
    text("kindRaw", kindRaw);
    text("appBundleId", appBundleId);
    text("languageHint", languageHint);
    text("userId", userId);
    if (orgId) j["orgId"] = uuidString(*orgId).toStdString();
    if (workspaceId) j["workspaceId"] = uuidString(*workspaceId).toStdString();
    if (index) j["index"] = *index;
    text("text", this->text);
    text("reason", reason);
    return j;
}

TakeLedger::Payload TakeLedger::Payload::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "payload", "expected an object");
    Payload p;
    p.sourceRaw = optionalString(j, "sourceRaw");
    p.kindRaw = optionalString(j, "kindRaw");
    p.appBundleId = optionalString(j, "appBundleId");
    p.languageHint = optionalString(j, "languageHint");
    p.userId = optionalString(j, "userId");
    p.orgId = optionalUuid(j, "orgId");
    p.workspaceId = optionalUuid(j, "workspaceId");
    p.index = optionalInt64(j, "index");
    p.text = optionalString(j, "text");
    p.reason = optionalString(j, "reason");
    return p;
}

nlohmann::json TakeLedger::Entry::toJson() const {
    return {{"seq", seq}, {"at", toReferenceSeconds(at)}, {"event", event.toStdString()}, {"payload", payload.toJson()}};
}

TakeLedger::Entry TakeLedger::Entry::fromJson(const nlohmann::json& j) {
    Entry e;
    e.seq = requireInt64(j, "seq");
    e.at = fromReferenceSeconds(requireDouble(j, "at"));
    e.event = requireString(j, "event");
    e.payload = Payload::fromJson(requireObject(j, "payload"));
    return e;
}

TakeLedger::Event TakeLedger::Event::opened(QString sourceRaw, TakeKind kind, std::optional<QString> appBundleId,
                                            std::optional<QString> languageHint, std::optional<QString> userId) {
    Event e{Kind::opened, {}};
    e.payload.sourceRaw = std::move(sourceRaw);
    e.payload.kindRaw = takeKindName(kind);
    e.payload.appBundleId = std::move(appBundleId);
    e.payload.languageHint = std::move(languageHint);
    e.payload.userId = std::move(userId);
    return e;
}

TakeLedger::Event TakeLedger::Event::openedScoped(QString sourceRaw, TakeKind kind, std::optional<QString> appBundleId,
                                                  std::optional<QString> languageHint, std::optional<QString> userId,
                                                  std::optional<QUuid> orgId, std::optional<QUuid> workspaceId) {
    Event e = opened(std::move(sourceRaw), kind, std::move(appBundleId), std::move(languageHint), std::move(userId));
    e.kind = Kind::openedScoped;
    e.payload.orgId = orgId;
    e.payload.workspaceId = workspaceId;
    return e;
}

TakeLedger::Event TakeLedger::Event::segment(qint64 index, QString text) {
    Event e{Kind::segment, {}};
    e.payload.index = index;
    e.payload.text = std::move(text);
    return e;
}

TakeLedger::Event TakeLedger::Event::failed(QString reason) {
    Event e{Kind::failed, {}};
    e.payload.reason = std::move(reason);
    return e;
}

QString TakeLedger::eventName(Event::Kind kind) {
    switch (kind) {
    case Event::Kind::opened:
    case Event::Kind::openedScoped: return QStringLiteral("opened");
    case Event::Kind::segment: return QStringLiteral("segment");
    case Event::Kind::failed: return QStringLiteral("failed");
    case Event::Kind::stopRequested: return QStringLiteral("stopRequested");
    case Event::Kind::eosSent: return QStringLiteral("eosSent");
    case Event::Kind::finalReceived: return QStringLiteral("finalReceived");
    case Event::Kind::cancelled: return QStringLiteral("cancelled");
    }
    return QString();
}

QString TakeLedger::outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::final: return QStringLiteral("final");
    case Outcome::failed: return QStringLiteral("failed");
    case Outcome::cancelled: return QStringLiteral("cancelled");
    }
    return QString();
}

bool TakeLedger::isSynced(const QString& name) {
    return name == QLatin1String("opened") || name == QLatin1String("segment") || name == QLatin1String("closed");
}

QStringList TakeLedger::OpenLedger::orderedSegmentTexts() const {
    QStringList texts;
    for (const auto& [index, text] : segments) texts << text;
    return texts;
}

// MARK: Ledger

QString TakeLedger::directoryURL() {
    return QDir(PersistenceController::captureStoreDirectoryURL()).filePath(QStringLiteral("TakeLedgers"));
}

TakeLedger::TakeLedger(std::function<std::optional<QString>()> userIDProvider)
    : TakeLedger(directoryURL(), std::move(userIDProvider)) {}

TakeLedger::TakeLedger(QString directory, std::function<std::optional<QString>()>, QSemaphore* operationGate)
    : m_directory(std::move(directory)), m_gate(operationGate), m_snapshot(m_snapshotPromise.get_future().share()) {
    m_worker = std::thread([this] { workerLoop(); });
}

TakeLedger::~TakeLedger() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

QString TakeLedger::fileFor(const QUuid& takeID) const {
    return QDir(m_directory).filePath(uuidString(takeID) + QStringLiteral(".jsonl"));
}

void TakeLedger::enqueue(Item item, bool counted) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            if (item.barrier) item.barrier();
            return;
        }
        if (counted) ++m_pending;
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
}

void TakeLedger::append(const Event& event, QUuid takeID) {
    const QString name = eventName(event.kind);
    qint64 seq = 0;
    {
        std::lock_guard lock(m_seqMutex);
        auto it = m_seqByTake.find(takeID);
        if (name != QLatin1String("opened") && it == m_seqByTake.end()) return;
        seq = it == m_seqByTake.end() ? 0 : it->second;
        m_seqByTake[takeID] = seq + 1;
    }
    Item item;
    item.kind = Item::Kind::append;
    item.entry = Entry{seq, wallNow(), name, event.payload};
    item.takeID = takeID;
    item.fsync = isSynced(name);
    enqueue(std::move(item), true);
}

void TakeLedger::close(Outcome outcome, QUuid takeID) {
    qint64 seq = 0;
    {
        std::lock_guard lock(m_seqMutex);
        auto it = m_seqByTake.find(takeID);
        if (it == m_seqByTake.end()) return;
        seq = it->second;
        m_seqByTake.erase(it);
    }
    Payload payload;
    payload.reason = outcomeName(outcome);
    Item item;
    item.kind = Item::Kind::close;
    item.entry = Entry{seq, wallNow(), QStringLiteral("closed"), payload};
    item.takeID = takeID;
    item.fsync = true;
    enqueue(std::move(item), true);
}

namespace {

struct Latch {
    std::mutex mutex;
    bool resumed = false;
    QPromise<void> promise;
    Latch() { promise.start(); }
    void resume() {
        std::lock_guard lock(mutex);
        if (resumed) return;
        resumed = true;
        promise.finish();
    }
};

} // namespace

QCoro::Task<void> TakeLedger::drain(CancellationToken token) {
    auto latch = std::make_shared<Latch>();
    QFuture<void> future = latch->promise.future();
    auto registration = token.onCancel([latch] { latch->resume(); });
    if (token.isCancelled()) latch->resume();
    Item item;
    item.barrier = [latch] { latch->resume(); };
    enqueue(std::move(item), false);
    if (!future.isFinished()) co_await future;
}

void TakeLedger::drainBlocking() {
    auto latch = std::make_shared<Latch>();
    QFuture<void> future = latch->promise.future();
    Item item;
    item.barrier = [latch] { latch->resume(); };
    enqueue(std::move(item), false);
    future.waitForFinished();
}

int TakeLedger::pendingWriteCount() const {
    std::lock_guard lock(m_mutex);
    return m_pending;
}

std::set<QUuid> TakeLedger::launchSnapshot() const {
    return m_snapshot.get();
}

void TakeLedger::write(const Entry& entry, const QUuid& takeID, bool fsync) {
    try {
        if (!QDir(m_directory).exists()) ensurePrivateDirectory(m_directory);
        JsonLinesFile(fileFor(takeID), {.syncEachAppend = fsync}).append(entry.toJson());
    } catch (const std::exception& error) {
        persistence::publish(AppEvent::Category::take, AppEvent::Severity::error, QStringLiteral("ledger.appendFailed"),
                             QString::fromUtf8(error.what()));
    }
}

void TakeLedger::removeFile(const QUuid& takeID) {
    QFile file(fileFor(takeID));
    if (file.exists() && !file.remove())
        persistence::publish(AppEvent::Category::take, AppEvent::Severity::warning,
                             QStringLiteral("ledger.closeDeleteFailed"), file.errorString());
}

void TakeLedger::workerLoop() {
    {
        // Taken before any item of this process is written; a process that
        // died between a take's "closed" line and deleting its file left the
        // file behind, and this is the launch that removes it.
        removeClosedLedgers(m_directory);
        std::set<QUuid> present;
        for (const auto& ledger : openLedgers(m_directory)) present.insert(ledger.takeID);
        m_snapshotPromise.set_value(std::move(present));
    }
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_items.empty() || m_closed; });
            if (m_items.empty()) break;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (item.kind == Item::Kind::barrier) {
            item.barrier();
            continue;
        }
        if (m_gate) m_gate->acquire();
        write(item.entry, item.takeID, item.fsync);
        if (item.kind == Item::Kind::close) removeFile(item.takeID);
        std::lock_guard lock(m_mutex);
        --m_pending;
    }
}

namespace {

struct LedgerFile {
    TakeLedger::OpenLedger ledger;
    bool finished = false;   // a "closed" line anywhere
    bool closedLast = false; // "closed" is the last readable event
};

// Every readable ledger file in the folder, by file name.
std::vector<std::pair<QString, LedgerFile>> readLedgerFiles(const QString& directory) {
    std::vector<std::pair<QString, LedgerFile>> out;
    QDir dir(directory);
    if (!dir.exists()) return out;
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.sort();
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".jsonl"))) continue;
        auto takeID = parseUuid(QStringView(name).left(name.size() - 6));
        if (!takeID) continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray content = file.readAll();
        LedgerFile read;
        auto& ledger = read.ledger;
        ledger.takeID = *takeID;
        for (const QByteArray& line : content.split('\n')) {
            if (line.isEmpty()) continue;
            TakeLedger::Entry entry;
            try {
                entry = TakeLedger::Entry::fromJson(decodeJson(line));
            } catch (const std::exception&) {
                continue; // a torn last line, or damage
            }
            ledger.lastEventAt = entry.at;
            read.closedLast = entry.event == QLatin1String("closed");
            if (entry.event == QLatin1String("opened"))
                ledger.opened = entry.payload;
            else if (entry.event == QLatin1String("segment") && entry.payload.index && entry.payload.text)
                ledger.segments[*entry.payload.index] = *entry.payload.text;
            else if (entry.event == QLatin1String("cancelled"))
                ledger.cancelled = true;
            else if (read.closedLast)
                read.finished = true;
        }
        out.emplace_back(dir.filePath(name), std::move(read));
    }
    return out;
}

} // namespace

std::vector<TakeLedger::OpenLedger> TakeLedger::openLedgers(const QString& directory) {
    std::vector<OpenLedger> out;
    for (auto& [path, read] : readLedgerFiles(directory))
        if (!read.finished) out.push_back(std::move(read.ledger));
    return out;
}

int TakeLedger::removeClosedLedgers(const QString& directory) {
    int removed = 0;
    for (const auto& [path, read] : readLedgerFiles(directory)) {
        if (!read.closedLast) continue;
        if (QFile::remove(path))
            ++removed;
        else
            persistence::publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                 QStringLiteral("ledger.closeDeleteFailed"), QFileInfo(path).fileName());
    }
    return removed;
}

// MARK: Recovery

TakeLedgerRecovery::Result TakeLedgerRecovery::recover(const QString& ledgerDirectory, CapturePersister& persister,
                                                       const std::optional<std::set<QUuid>>& onlyTakes) {
    Result result;
    auto ledgers = TakeLedger::openLedgers(ledgerDirectory);
    if (onlyTakes)
        std::erase_if(ledgers, [&](const TakeLedger::OpenLedger& l) { return !onlyTakes->contains(l.takeID); });
    if (ledgers.empty()) return result;

    const QDir dir(ledgerDirectory);
    for (const auto& ledger : ledgers) {
        const QString path = dir.filePath(uuidString(ledger.takeID) + QStringLiteral(".jsonl"));
        if (ledger.cancelled) {
            QFile::remove(path);
            ++result.cancelled;
            continue;
        }
        const QString text = ledger.orderedSegmentTexts().join(QLatin1Char('\n'));
        if (text.trimmed().isEmpty()) {
            QFile::remove(path);
            ++result.empty;
            persistence::publish(AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("ledger.recoveredEmpty"),
                                 QStringLiteral("take=") + uuidString(ledger.takeID));
            continue;
        }
        const TakeLedger::Payload opened = ledger.opened.value_or(TakeLedger::Payload{});
        CaptureDraft draft;
        draft.rawText = text;
        draft.formattedText = QString();
        draft.sourceRaw = opened.sourceRaw.value_or(QStringLiteral("orb"));
        draft.appBundleId = opened.appBundleId;
        draft.languageHint = opened.languageHint;
        draft.ownerUserId = opened.userId;
        draft.orgId = opened.orgId;
        draft.workspaceId = opened.workspaceId;
        draft.modeRaw = QStringLiteral("dictate");
        draft.statusRaw = QStringLiteral("recovered");
        draft.takeID = ledger.takeID;
        draft.isAuthoritativeReplay = false;
        const auto persisted = persister.persistResult(draft, opened.userId);
        if (persisted.kind == CapturePersistenceResult::Kind::failed) {
            ++result.kept;
        } else {
            QFile::remove(path);
            ++result.recovered;
        }
    }
    persistence::publish(AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("ledger.recovered"),
                         QStringLiteral("recovered=%1 empty=%2 cancelled=%3 kept=%4")
                             .arg(result.recovered)
                             .arg(result.empty)
                             .arg(result.cancelled)
                             .arg(result.kept));
    return result;
}

} // namespace vesk
