#include "Platform/Clock.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vesk;

namespace {

std::vector<AppEvent> eventsLabelled(const QString& label) {
    std::vector<AppEvent> out;
    for (const auto& e : AppEventBus::shared().recent(AppEventBus::ringCapacity))
        if (e.label == label) out.push_back(e);
    return out;
}

CaptureDraft draft(const QString& status, const QString& raw = QStringLiteral("raw"),
                   const QString& formatted = QStringLiteral("Formatted."), std::optional<QUuid> take = QUuid::createUuid()) {
    CaptureDraft d;
    d.rawText = raw;
    d.formattedText = formatted;
    d.sourceRaw = QStringLiteral("orb");
    d.modeRaw = QStringLiteral("dictate");
    d.statusRaw = status;
    d.takeID = take;
    return d;
}

struct PersisterFixture : ::testing::Test {
    PrivateTemporaryDirectory dir;
    ManualClock clock;
    std::shared_ptr<ModelContainer> container =
        ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), dir.filePath(QStringLiteral("Vesk.store"))});
    std::unique_ptr<ModelContext> context = container->newContext();
    std::shared_ptr<CaptureJournal> journal =
        std::make_shared<CaptureJournal>(dir.filePath(QStringLiteral("Vesk-pending-captures.jsonl")));

    CapturePersister persister(bool journalAllWrites = false, bool withJournal = true) {
        CapturePersister::Options o;
        o.journal = withJournal ? journal : nullptr;
        o.journalAllWrites = journalAllWrites;
        o.clock = &clock;
        return CapturePersister(*context, o);
    }
    std::shared_ptr<Capture> stored(QUuid id) {
        return container->newContext()->fetchFirst<Capture>(Predicate::equal("id", id));
    }
    int journalLines() {
        QFile f(journal->filePath());
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count('\n'));
    }
};

} // namespace

TEST_F(PersisterFixture, NewTakeIsCommittedWithItsValues) {
    auto p = persister();
    auto d = draft(QStringLiteral("rawOnly"));
    d.orgId = QUuid::createUuid();
    d.workspaceId = QUuid::createUuid();
    d.modeRaw = QStringLiteral("no-such-mode");
    const auto result = p.persistResult(d, QStringLiteral("owner"));
    EXPECT_EQ(result, CapturePersistenceResult::committed(*d.takeID));
    auto c = stored(*d.takeID);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mode, QStringLiteral("dictate"));
    EXPECT_EQ(c->status, QStringLiteral("rawOnly"));
    EXPECT_EQ(c->userId, QStringLiteral("owner"));
    EXPECT_EQ(c->orgId, d.orgId);
    EXPECT_TRUE(c->pendingSync);
    EXPECT_EQ(c->createdAt, clock.now());
    EXPECT_FALSE(journal->hasEntries());

    // No take identifier: a new one is made.
    auto anonymous = p.persist(draft(QStringLiteral("complete"), QStringLiteral("a"), QStringLiteral("A"), std::nullopt),
                               std::nullopt);
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->id.isNull());
}

TEST_F(PersisterFixture, RefusesPartialAndForeignScopes) {
    auto all = persister(/*journalAllWrites=*/true);
    auto partial = draft(QStringLiteral("complete"));
    partial.orgId = QUuid::createUuid();
    EXPECT_EQ(all.persistResult(partial, QStringLiteral("u")).kind, CapturePersistenceResult::Kind::failed);
    EXPECT_FALSE(stored(*partial.takeID));
    EXPECT_FALSE(journal->hasEntries());
    EXPECT_FALSE(eventsLabelled(QStringLiteral("capture.partialTenantScope")).empty());

    auto p = persister();
    auto first = draft(QStringLiteral("complete"), QStringLiteral("mine"), QStringLiteral("Mine."));
    first.orgId = QUuid::createUuid();
    first.workspaceId = QUuid::createUuid();
    ASSERT_EQ(p.persistResult(first, QStringLiteral("alice")).kind, CapturePersistenceResult::Kind::committed);

    struct Case {
        const char* name;
        QString owner;
        bool sameOrg;
        bool sameWorkspace;
    } cases[] = {{"other owner", QStringLiteral("bob"), true, true},
                 {"other org", QStringLiteral("alice"), false, true},
                 {"other workspace", QStringLiteral("alice"), true, false}};
    for (const auto& k : cases) {
        auto second = draft(QStringLiteral("suspect"), QStringLiteral("theirs"), QStringLiteral("Theirs."), first.takeID);
        second.orgId = k.sameOrg ? first.orgId : QUuid::createUuid();
        second.workspaceId = k.sameWorkspace ? first.workspaceId : QUuid::createUuid();
        EXPECT_EQ(p.persistResult(second, k.owner).kind, CapturePersistenceResult::Kind::failed) << k.name;
        auto c = stored(*first.takeID);
        EXPECT_EQ(c->formattedText, QStringLiteral("Mine.")) << k.name;
        EXPECT_EQ(c->status, QStringLiteral("complete")) << k.name;
    }
    EXPECT_GE(eventsLabelled(QStringLiteral("capture.tenantMismatch")).size(), 3u);
}

TEST(CapturePersisterUpgrade, StatusRankingTable) {
    struct Case {
        const char* existing;
        const char* incoming;
        bool authoritative;
        const char* status;
        bool textsReplaced;
    } cases[] = {
        {"audio_pending", "complete", false, "complete", true},
        {"recovered", "suspect", false, "suspect", true},
        {"suspect", "complete", false, "suspect", false},
        {"suspect", "complete", true, "complete", true},
        {"complete", "suspect", false, "suspect", false},
        {"complete", "complete", false, "complete", false},
        {"complete", "complete", true, "complete", true},
        {"retried", "complete", true, "retried", false},
        {"retried", "suspect", false, "suspect", false},
        {"weird", "suspect", false, "suspect", false}, // unknown reads as complete
    };
    const QDateTime later = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
    for (const auto& k : cases) {
        Capture c;
        c.rawText = QStringLiteral("old raw");
        c.formattedText = QStringLiteral("Old.");
        c.status = QString::fromLatin1(k.existing);
        c.pendingSync = false;
        auto d = draft(QString::fromLatin1(k.incoming), QStringLiteral("new raw"), QStringLiteral("New."));
        d.isAuthoritativeReplay = k.authoritative;
        EXPECT_TRUE(CapturePersister::applyUpgrade(d, c, later)) << k.existing << "/" << k.incoming;
        EXPECT_EQ(c.status, QString::fromLatin1(k.status)) << k.existing << "/" << k.incoming;
        EXPECT_EQ(c.formattedText == QStringLiteral("New."), k.textsReplaced) << k.existing << "/" << k.incoming;
        EXPECT_EQ(c.rawText == QStringLiteral("new raw"), k.textsReplaced) << k.existing << "/" << k.incoming;
        EXPECT_TRUE(c.pendingSync);
        EXPECT_EQ(c.updatedAt, later);
    }

    // A provisional draft over a provisional capture only moves the
    // formatted text; empty texts never blank the record.
    Capture pending;
    pending.status = QStringLiteral("audio_pending");
    pending.rawText = QStringLiteral("r");
    pending.formattedText = QStringLiteral("f");
    pending.pendingSync = true;
    auto rawOnly = draft(QStringLiteral("rawOnly"), QStringLiteral("r2"), QStringLiteral("f2"));
    EXPECT_TRUE(CapturePersister::applyUpgrade(rawOnly, pending, later));
    EXPECT_EQ(pending.formattedText, QStringLiteral("f2"));
    EXPECT_EQ(pending.rawText, QStringLiteral("r"));
    EXPECT_EQ(pending.status, QStringLiteral("audio_pending"));
    auto blank = draft(QStringLiteral("complete"), QString(), QString());
    pending.updatedAt = QDateTime();
    EXPECT_TRUE(CapturePersister::applyUpgrade(blank, pending, later));
    EXPECT_EQ(pending.formattedText, QStringLiteral("f2"));
    EXPECT_EQ(pending.status, QStringLiteral("complete"));

    // Already pending and nothing to change: not marked again.
    const QDateTime before = pending.updatedAt;
    EXPECT_FALSE(CapturePersister::applyUpgrade(blank, pending, later.addSecs(5)));
    EXPECT_EQ(pending.updatedAt, before);
}

TEST_F(PersisterFixture, SaveFailuresJournalAndJournalAllWritesReportsJournaled) {
    context->setSaveFailure([] { throw SqliteError(10, QStringLiteral("disk I/O error")); });
    auto p = persister();
    auto d = draft(QStringLiteral("complete"));
    EXPECT_EQ(p.persistResult(d, QStringLiteral("u")), CapturePersistenceResult::journaled(*d.takeID));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(journalLines(), 1);
    auto failures = eventsLabelled(QStringLiteral("capture.saveFailed"));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front().detail, QStringLiteral("error=SQLite#10"));

    auto bare = persister(false, /*withJournal=*/false);
    EXPECT_EQ(bare.persistResult(draft(QStringLiteral("complete")), QStringLiteral("u")).kind,
              CapturePersistenceResult::Kind::failed);
    context->setSaveFailure(nullptr);

    // With every write journaled, a good save still reports `journaled`, and
    // the entry is appended once.
    auto all = persister(true);
    auto saved = draft(QStringLiteral("complete"));
    EXPECT_EQ(all.persistResult(saved, QStringLiteral("u")), CapturePersistenceResult::journaled(*saved.takeID));
    EXPECT_TRUE(stored(*saved.takeID));
    EXPECT_EQ(journalLines(), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(journal->filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PersisterFixture, JournalReplayInsertsUpgradesRefusesAndKeepsWhatItCouldNotLookUp) {
    // Stored: a synced capture owned by alice in one scope.
    auto p = persister();
    auto owned = draft(QStringLiteral("rawOnly"), QStringLiteral("r"), QString());
    owned.orgId = QUuid::createUuid();
    owned.workspaceId = QUuid::createUuid();
    ASSERT_EQ(p.persistResult(owned, QStringLiteral("alice")).kind, CapturePersistenceResult::Kind::committed);

    auto upgrade = draft(QStringLiteral("complete"), QStringLiteral("r2"), QStringLiteral("Done."), owned.takeID);
    upgrade.orgId = owned.orgId;
    upgrade.workspaceId = owned.workspaceId;
    auto foreign = upgrade;
    foreign.rawText = QStringLiteral("intruder");
    auto fresh = draft(QStringLiteral("weird-status"), QStringLiteral("fresh"), QStringLiteral("Fresh."));
    fresh.modeRaw = QStringLiteral("clipboard");
    const QDateTime t = clock.now().addSecs(-60);
    ASSERT_TRUE(journal->append(CaptureJournal::Entry::fromDraft(upgrade, *upgrade.takeID, t, QStringLiteral("alice"))));
    ASSERT_TRUE(journal->append(CaptureJournal::Entry::fromDraft(foreign, *foreign.takeID, t, QStringLiteral("mallory"))));
    ASSERT_TRUE(journal->append(CaptureJournal::Entry::fromDraft(fresh, *fresh.takeID, t, QStringLiteral("bob"))));
    // The same take twice: the second meets the unsaved first.
    ASSERT_TRUE(journal->append(CaptureJournal::Entry::fromDraft(fresh, *fresh.takeID, t, QStringLiteral("bob"))));
    {
        QFile f(journal->filePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"id\":\"not-a-uuid\"}\n\n{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"createdAt\":1");
    }

    auto replayContext = container->newContext();
    const auto result = journal->replayIntoStore(*replayContext);
    EXPECT_EQ(result.replayed, 2);
    EXPECT_EQ(result.skipped, 4); // refused owner, duplicate without change, two unreadable
    EXPECT_FALSE(QFileInfo::exists(journal->filePath()));
    auto replayed = eventsLabelled(QStringLiteral("journal.replayed"));
    ASSERT_FALSE(replayed.empty());
    EXPECT_EQ(replayed.front().detail, QStringLiteral("replayed=2 skipped=4"));

    auto up = stored(*owned.takeID);
    EXPECT_EQ(up->status, QStringLiteral("complete"));
    EXPECT_EQ(up->formattedText, QStringLiteral("Done."));
    EXPECT_EQ(up->rawText, QStringLiteral("r2"));
    auto created = stored(*fresh.takeID);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->mode, QStringLiteral("clipboard"));
    EXPECT_EQ(created->status, QStringLiteral("weird-status"));
    EXPECT_EQ(created->userId, QStringLiteral("bob"));
    EXPECT_EQ(created->createdAt, t);
    EXPECT_EQ(created->updatedAt, t);
}

TEST_F(PersisterFixture, JournalReplaySaveFailureKeepsTheWholeFile) {
    auto d = draft(QStringLiteral("complete"));
    ASSERT_TRUE(journal->append(CaptureJournal::Entry::fromDraft(d, *d.takeID, clock.now(), QStringLiteral("u"))));
    const QByteArray before = [&] {
        QFile f(journal->filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    context->setSaveFailure([] { throw SqliteError(13, QStringLiteral("database or disk is full")); });
    EXPECT_EQ(journal->replayIntoStore(*context), (CaptureJournal::ReplayResult{0, 0}));
    EXPECT_FALSE(context->hasChanges());
    QFile f(journal->filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    auto failures = eventsLabelled(QStringLiteral("journal.replaySaveFailed"));
    ASSERT_FALSE(failures.empty());
    EXPECT_TRUE(failures.front().detail->startsWith(QStringLiteral("error=")));
    context->setSaveFailure(nullptr);
    EXPECT_EQ(journal->replayIntoStore(*context), (CaptureJournal::ReplayResult{1, 0}));
}

TEST(CaptureJournalEntry, EncodesAbsentFieldsByLeavingThemOut) {
    CaptureDraft d = draft(QStringLiteral("complete"));
    d.appBundleId.reset();
    const auto id = QUuid::createUuid();
    auto entry = CaptureJournal::Entry::fromDraft(d, id, QDateTime::fromSecsSinceEpoch(978307200 + 10, Qt::UTC), std::nullopt);
    const auto json = entry.toJson();
    EXPECT_FALSE(json.contains("appBundleId"));
    EXPECT_FALSE(json.contains("userId"));
    EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), 10.0);
    EXPECT_EQ(QString::fromStdString(json["id"].get<std::string>()), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(CaptureJournal::Entry::fromJson(json), entry);
    auto missing = json;
    missing.erase("sourceRaw");
    EXPECT_ANY_THROW(CaptureJournal::Entry::fromJson(missing));
    auto extra = json;
    extra["somethingNew"] = 1;
    EXPECT_NO_THROW(CaptureJournal::Entry::fromJson(extra));
}
