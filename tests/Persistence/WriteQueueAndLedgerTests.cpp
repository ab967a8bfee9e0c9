#include "Platform/Clock.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Persistence/VeskSchema.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>

using namespace vesk;

namespace {

std::vector<AppEvent> eventsLabelled(const QString& label) {
    std::vector<AppEvent> out;
    for (const auto& e : AppEventBus::shared().recent(AppEventBus::ringCapacity))
        if (e.label == label) out.push_back(e);
    return out;
}

CaptureDraft draft(const QString& text, std::optional<QUuid> take = QUuid::createUuid()) {
    CaptureDraft d;
    d.rawText = text;
    d.formattedText = text + QLatin1Char('.');
    d.sourceRaw = QStringLiteral("orb");
    d.modeRaw = QStringLiteral("dictate");
    d.statusRaw = QStringLiteral("complete");
    d.takeID = take;
    return d;
}

std::shared_ptr<ModelContainer> openStore(const QString& path) {
    return ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), path});
}

std::vector<nlohmann::json> lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<nlohmann::json> out;
    for (const auto& l : f.readAll().split('\n'))
        if (!l.isEmpty()) out.push_back(nlohmann::json::parse(l.toStdString()));
    return out;
}

} // namespace

TEST(CaptureWriteQueue, RunsJobsInOrderPersistsWithReceiptsAndDrains) {
    PrivateTemporaryDirectory dir;
    auto container = openStore(dir.filePath(QStringLiteral("Vesk.store")));
    CaptureWriteQueue queue(container);

    std::vector<int> order;
    std::atomic<bool> overlapping{false}, running{false};
    std::atomic<bool> release{false};
    queue.submit([&](CaptureWriteQueue::Deps&) {
        while (!release) QThread::msleep(1);
    });
    for (int i = 0; i < 3; ++i)
        queue.submit([&, i](CaptureWriteQueue::Deps&) {
            if (running.exchange(true)) overlapping = true;
            order.push_back(i);
            running = false;
        });
    EXPECT_EQ(queue.pendingWriteCount(), 4);

    std::vector<QUuid> committed;
    auto d = draft(QStringLiteral("hello"));
    auto receipt = queue.submitPersist(d, QStringLiteral("owner"), [&](QUuid id) { committed.push_back(id); });
    EXPECT_FALSE(receipt->isResolved());
    release = true;

    // Two waiters get the same result; a later resolve changes nothing.
    auto first = receipt->value();
    auto second = receipt->value();
    EXPECT_EQ(test::runSync(std::move(first)), CapturePersistenceResult::committed(*d.takeID));
    EXPECT_EQ(test::runSync(std::move(second)), CapturePersistenceResult::committed(*d.takeID));
    receipt->resolve(CapturePersistenceResult::failed(*d.takeID));
    EXPECT_EQ(receipt->wait().kind, CapturePersistenceResult::Kind::committed);
    EXPECT_EQ(committed, std::vector<QUuid>{*d.takeID});

    test::runSync(queue.drain());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(overlapping);
    EXPECT_EQ(queue.pendingWriteCount(), 0);

    // A job's value comes back to the caller's thread.
    const auto count = test::runSync(queue.run([](CaptureWriteQueue::Deps& deps) {
        return deps.context.count(Capture::schema());
    }));
    EXPECT_EQ(count, 1);
}

TEST(CaptureWriteQueue, UnsavedWorkOfAJobIsRolledBackBeforeTheNext) {
    PrivateTemporaryDirectory dir;
    auto container = openStore(dir.filePath(QStringLiteral("Vesk.store")));
    CaptureWriteQueue queue(container);
    queue.submit([](CaptureWriteQueue::Deps& deps) {
        deps.context.insert(Capture::make(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("x"), std::nullopt,
                                          std::nullopt, std::nullopt, CaptureMode::dictate, false, false, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, true,
                                          QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), 0,
                                          QStringLiteral("complete")));
    });
    const auto seen = test::runSync(queue.run([](CaptureWriteQueue::Deps& deps) {
        return std::make_pair(deps.context.hasChanges(), deps.context.count(Capture::schema()));
    }));
    EXPECT_FALSE(seen.first);
    EXPECT_EQ(seen.second, 0);
}

TEST(CaptureWriteQueue, DrainCancelsPromptlyAndFinishedQueueRefusesWithResolvedReceipts) {
    PrivateTemporaryDirectory dir;
    auto container = openStore(dir.filePath(QStringLiteral("Vesk.store")));
    CaptureWriteQueue queue(container);
    std::atomic<bool> release{false};
    queue.submit([&](CaptureWriteQueue::Deps&) {
        while (!release) QThread::msleep(1);
    });
    CancellationSource source;
    source.cancel();
    test::runSync(queue.drain(source.token())); // returns although the job still runs
    EXPECT_EQ(queue.pendingWriteCount(), 1);
    release = true;
    test::runSync(queue.drain());

    queue.finish();
    auto d = draft(QStringLiteral("late"));
    auto receipt = queue.submitPersist(d, QStringLiteral("u"));
    EXPECT_EQ(receipt->wait(), CapturePersistenceResult::failed(*d.takeID));
    queue.submit([](CaptureWriteQueue::Deps&) {});
    EXPECT_EQ(queue.pendingWriteCount(), 0);
    test::runSync(queue.drain());
}

TEST(TakeLedger, WritesSequencedLinesAndDeletesOnClose) {
    PrivateTemporaryDirectory dir;
    const QString ledgerDir = dir.filePath(QStringLiteral("TakeLedgers"));
    TakeLedger ledger(ledgerDir, {});
    const QUuid take = QUuid::createUuid();
    const QString file = QDir(ledgerDir).filePath(uuidString(take) + QStringLiteral(".jsonl"));

    ledger.append(TakeLedger::Event::segment(0, QStringLiteral("dropped")), take); // not open yet
    EXPECT_EQ(ledger.pendingWriteCount(), 0);
    const QUuid org = QUuid::createUuid();
    ledger.append(TakeLedger::Event::openedScoped(QStringLiteral("orb"), TakeKind::dictation, std::nullopt,
                                                  QStringLiteral("en"), QStringLiteral("u1"), org, QUuid::createUuid()),
                  take);
    ledger.append(TakeLedger::Event::segment(0, QStringLiteral("one")), take);
    ledger.append(TakeLedger::Event::eosSent(), take);
    ledger.drainBlocking();
    EXPECT_EQ(ledger.pendingWriteCount(), 0);

    auto written = lines(file);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["seq"], 0);
    EXPECT_EQ(written[0]["event"], "opened");
    EXPECT_EQ(written[0]["payload"]["kindRaw"], "dictation");
    EXPECT_EQ(QString::fromStdString(written[0]["payload"]["orgId"].get<std::string>()), uuidString(org));
    EXPECT_FALSE(written[0]["payload"].contains("appBundleId"));
    EXPECT_EQ(written[2]["payload"], nlohmann::json::object());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(ledgerDir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ledger.close(TakeLedger::Outcome::cancelled, take);
    ledger.close(TakeLedger::Outcome::final, take); // a second close does nothing
    ledger.append(TakeLedger::Event::segment(1, QStringLiteral("late")), take);
    test::runSync(ledger.drain());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ledger.pendingWriteCount(), 0);
}

TEST(TakeLedger, DrainWaitsForGatedWritesAndACancelledDrainReturns) {
    PrivateTemporaryDirectory dir;
    QSemaphore gate(0);
    TakeLedger ledger(dir.path(), {}, &gate);
    const QUuid take = QUuid::createUuid();
    ledger.append(TakeLedger::Event::opened(QStringLiteral("orb"), TakeKind::dictation, std::nullopt, std::nullopt,
                                            std::nullopt),
                  take);
    ledger.append(TakeLedger::Event::failed(QStringLiteral("server.TENANT_CONTEXT_CHANGED")), take);
    CancellationSource source;
    source.cancel();
    test::runSync(ledger.drain(source.token()));
    EXPECT_EQ(ledger.pendingWriteCount(), 2);
    gate.release(2);
    test::runSync(ledger.drain());
    EXPECT_EQ(ledger.pendingWriteCount(), 0);
    EXPECT_EQ(lines(QDir(dir.path()).filePath(uuidString(take) + QStringLiteral(".jsonl"))).size(), 2u);
}

namespace {

void writeLedgerFile(const QString& dir, const QUuid& take, const QList<QByteArray>& rows) {
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(uuidString(take) + QStringLiteral(".jsonl")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const auto& r : rows) f.write(r + '\n');
}

QByteArray row(int seq, const char* event, const char* payload = "{}") {
    return QStringLiteral("{\"seq\":%1,\"at\":100.5,\"event\":\"%2\",\"payload\":%3}")
        .arg(seq)
        .arg(QString::fromLatin1(event), QString::fromLatin1(payload))
        .toUtf8();
}

} // namespace

TEST(TakeLedgerRecovery, RecoversKeepsAndDeletesByWhatEachLedgerHolds) {
    PrivateTemporaryDirectory dir;
    const QString ledgerDir = dir.filePath(QStringLiteral("TakeLedgers"));
    auto container = openStore(dir.filePath(QStringLiteral("Vesk.store")));
    auto context = container->newContext();
    CapturePersister persister(*context);

    const QUuid withText = QUuid::createUuid(), cancelled = QUuid::createUuid(), blank = QUuid::createUuid(),
                noOpened = QUuid::createUuid(), finished = QUuid::createUuid(), notInSnapshot = QUuid::createUuid();
    writeLedgerFile(ledgerDir, withText,
                    {row(0, "opened", R"({"sourceRaw":"mainWindow","userId":"u1","appBundleId":"com.x"})"),
                     row(1, "segment", R"({"index":2,"text":"two"})"), row(2, "failed", R"({"reason":"x"})"),
                     row(3, "segment", R"({"index":0,"text":"zero"})"), "{\"seq\":4,\"at\":1"});
    writeLedgerFile(ledgerDir, cancelled, {row(0, "opened"), row(1, "segment", R"({"index":0,"text":"t"})"), row(2, "cancelled")});
    writeLedgerFile(ledgerDir, blank, {row(0, "opened"), row(1, "segment", R"({"index":0,"text":" \n "})")});
    writeLedgerFile(ledgerDir, noOpened, {row(5, "segment", R"({"index":0,"text":"orphan"})")});
    writeLedgerFile(ledgerDir, finished, {row(0, "opened"), row(1, "closed", R"({"reason":"final"})"), row(2, "segment", R"({"index":0,"text":"t"})")});
    writeLedgerFile(ledgerDir, notInSnapshot, {row(0, "opened"), row(1, "segment", R"({"index":0,"text":"live"})")});
    QFile stray(QDir(ledgerDir).filePath(QStringLiteral("notes.jsonl")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    const std::set<QUuid> snapshot{withText, cancelled, blank, noOpened, finished};
    const auto result = TakeLedgerRecovery::recover(ledgerDir, persister, snapshot);
    EXPECT_EQ(result, (TakeLedgerRecovery::Result{2, 1, 1, 0}));
    auto events = eventsLabelled(QStringLiteral("ledger.recovered"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().detail, QStringLiteral("recovered=2 empty=1 cancelled=1 kept=0"));

    auto recovered = context->fetchFirst<Capture>(Predicate::equal("id", withText));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->rawText, QStringLiteral("zero\ntwo"));
    EXPECT_EQ(recovered->formattedText, QString());
    EXPECT_EQ(recovered->status, QStringLiteral("recovered"));
    EXPECT_EQ(recovered->userId, QStringLiteral("u1"));
    EXPECT_EQ(recovered->appBundleId, QStringLiteral("com.x"));
    auto orphan = context->fetchFirst<Capture>(Predicate::equal("id", noOpened));
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->userId.has_value());

    QStringList expected{uuidString(finished) + QStringLiteral(".jsonl"),
                         uuidString(notInSnapshot) + QStringLiteral(".jsonl"), QStringLiteral("notes.jsonl")};
    expected.sort();
    EXPECT_EQ(QDir(ledgerDir).entryList(QDir::Files, QDir::Name).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));

    // A failed save keeps the ledger for the next launch.
    const QUuid again = QUuid::createUuid();
    writeLedgerFile(ledgerDir, again, {row(0, "opened"), row(1, "segment", R"({"index":0,"text":"retry me"})")});
    context->setSaveFailure([] { throw SqliteError(10, QStringLiteral("I/O")); });
    EXPECT_EQ(TakeLedgerRecovery::recover(ledgerDir, persister, std::set<QUuid>{again}),
              (TakeLedgerRecovery::Result{0, 0, 0, 1}));
    EXPECT_TRUE(QFileInfo::exists(QDir(ledgerDir).filePath(uuidString(again) + QStringLiteral(".jsonl"))));
}

TEST(TakeLedger, ALaunchRemovesLedgersWhoseLastEventIsClosed) {
    PrivateTemporaryDirectory dir;
    const QString ledgerDir = dir.filePath(QStringLiteral("TakeLedgers"));
    const QUuid closed = QUuid::createUuid(), closedThenTorn = QUuid::createUuid(), open = QUuid::createUuid(),
                closedThenMore = QUuid::createUuid();
    writeLedgerFile(ledgerDir, closed,
                    {row(0, "opened"), row(1, "segment", R"({"index":0,"text":"t"})"), row(2, "closed", R"({"reason":"final"})")});
    writeLedgerFile(ledgerDir, closedThenTorn, {row(0, "opened"), row(1, "closed", R"({"reason":"failed"})"), "{\"seq\":2,\"at\":1"});
    writeLedgerFile(ledgerDir, open, {row(0, "opened"), row(1, "segment", R"({"index":0,"text":"t"})")});
    writeLedgerFile(ledgerDir, closedThenMore, {row(0, "opened"), row(1, "closed", R"({"reason":"final"})"), row(2, "segment", R"({"index":0,"text":"t"})")});

    TakeLedger ledger(ledgerDir, {});
    EXPECT_EQ(ledger.launchSnapshot(), std::set<QUuid>{open});
    QStringList expected{uuidString(open) + QStringLiteral(".jsonl"), uuidString(closedThenMore) + QStringLiteral(".jsonl")};
    expected.sort();
    EXPECT_EQ(QDir(ledgerDir).entryList(QDir::Files, QDir::Name), expected);
}

// MARK: Killed mid-take

namespace {
const char* kChildDirVariable = "VESK_CAPTURE_CRASH_DIR";
}

// Runs only as the child of the test below: records a take and a journaled
// save failure, says it is ready, and waits to be killed.
TEST(CaptureStoreCrashChild, RecordsATakeAndWaitsToBeKilled) {
    const QString dir = qEnvironmentVariable(kChildDirVariable);
    if (dir.isEmpty()) GTEST_SKIP() << "only runs as a child process";
    const QUuid take = QUuid::fromString(qEnvironmentVariable("VESK_CAPTURE_CRASH_TAKE"));

    auto container = openStore(QDir(dir).filePath(QStringLiteral("Vesk.store")));
    auto journal = std::make_shared<CaptureJournal>(QDir(dir).filePath(CaptureJournal::fileName));
    CaptureWriteQueue queue(container, [journal](ModelContext& context) {
        context.setSaveFailure([] { throw SqliteError(13, QStringLiteral("database or disk is full")); });
        CapturePersister::Options o;
        o.journal = journal;
        return std::make_unique<CapturePersister>(context, o);
    });
    auto failedSave = draft(QStringLiteral("saved nowhere"),
                            QUuid::fromString(qEnvironmentVariable("VESK_CAPTURE_CRASH_JOURNALED")));
    const auto result = queue.submitPersist(failedSave, QStringLiteral("u1"))->wait();
    if (result.kind != CapturePersistenceResult::Kind::journaled) std::abort();
    {
        // A crash in the middle of an append leaves a torn last line.
        QFile f(journal->filePath());
        f.open(QIODevice::Append);
        f.write("{\"id\":\"E621E1F8-C36C-495A-93FC");
    }

    TakeLedger ledger(QDir(dir).filePath(QStringLiteral("TakeLedgers")), {});
    ledger.append(TakeLedger::Event::openedScoped(QStringLiteral("orb"), TakeKind::dictation, QStringLiteral("com.host"),
                                                  QStringLiteral("en"), QStringLiteral("u1"), std::nullopt, std::nullopt),
                  take);
    ledger.append(TakeLedger::Event::segment(0, QStringLiteral("first words")), take);
    ledger.append(TakeLedger::Event::segment(1, QStringLiteral("second words")), take);
    ledger.drainBlocking();
    QFile ready(QDir(dir).filePath(QStringLiteral("ready")));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    for (;;) QThread::sleep(1);
}

TEST(CaptureStoreCrash, ATakeKilledMidwayIsRecoveredAtTheNextLaunch) {
    PrivateTemporaryDirectory dir;
    const QUuid take = QUuid::createUuid();
    const QUuid journaled = QUuid::createUuid();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildDirVariable), dir.path());
    env.insert(QStringLiteral("VESK_CAPTURE_CRASH_TAKE"), take.toString());
    env.insert(QStringLiteral("VESK_CAPTURE_CRASH_JOURNALED"), journaled.toString());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CaptureStoreCrashChild.RecordsATakeAndWaitsToBeKilled")});
    ASSERT_TRUE(child.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("ready")))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never became ready";
        ASSERT_EQ(child.state(), QProcess::Running) << "the child ended early";
        QThread::msleep(10);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());

    // The next launch: the journal is replayed and the ledger recovered in
    // one job of the write queue, before any take of this process.
    auto container = openStore(QDir(dir.path()).filePath(QStringLiteral("Vesk.store")));
    auto journal = std::make_shared<CaptureJournal>(QDir(dir.path()).filePath(CaptureJournal::fileName));
    CaptureWriteQueue queue(container, [journal](ModelContext& context) {
        CapturePersister::Options o;
        o.journal = journal;
        return std::make_unique<CapturePersister>(context, o);
    });
    TakeLedger ledger(QDir(dir.path()).filePath(QStringLiteral("TakeLedgers")), {});
    const auto [replay, recovery] = test::runSync(queue.run([&](CaptureWriteQueue::Deps& deps) {
        CaptureJournal::ReplayResult replayed;
        if (journal->hasEntries()) replayed = journal->replayIntoStore(deps.context);
        return std::make_pair(replayed, TakeLedgerRecovery::recover(ledger.directory(), deps.persister,
                                                                    ledger.launchSnapshot()));
    }));
    EXPECT_EQ(replay, (CaptureJournal::ReplayResult{1, 1}));
    EXPECT_EQ(recovery, (TakeLedgerRecovery::Result{1, 0, 0, 0}));
    EXPECT_FALSE(journal->hasEntries());
    EXPECT_TRUE(QDir(ledger.directory()).isEmpty(QDir::Files));

    auto context = container->newContext();
    auto recovered = context->fetchFirst<Capture>(Predicate::equal("id", take));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->status, QStringLiteral("recovered"));
    EXPECT_EQ(recovered->rawText, QStringLiteral("first words\nsecond words"));
    EXPECT_EQ(recovered->userId, QStringLiteral("u1"));
    auto fromJournal = context->fetchFirst<Capture>(Predicate::equal("id", journaled));
    ASSERT_TRUE(fromJournal);
    EXPECT_EQ(fromJournal->rawText, QStringLiteral("saved nowhere"));
}
