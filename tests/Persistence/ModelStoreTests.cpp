#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Sqlite.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Models/CaptureTextState.h"
#include "VeskKit/Models/LocalMemoryObject.h"
#include "VeskKit/Models/VeskSessionTurnContextRecord.h"
#include "VeskKit/Persistence/CaptureHistoryStore.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vesk;

namespace {

QDateTime at(int seconds) {
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC);
}

std::shared_ptr<Capture> makeCapture(const QString& text, const QString& status = QStringLiteral("complete"),
                                     std::optional<QString> user = QStringLiteral("u1"), int time = 0) {
    return Capture::make(QUuid::createUuid(), text, text + QLatin1Char('.'), QStringLiteral("com.example.app"),
                         QStringLiteral("en"), 1.5, CaptureMode::dictateEdit, false, false, user, std::nullopt,
                         std::nullopt, std::nullopt, true, at(time), at(time), 0, status);
}

struct StoreFixture : ::testing::Test {
    PrivateTemporaryDirectory dir;
    QString path() const { return dir.filePath(QStringLiteral("Vesk.store")); }
    std::shared_ptr<ModelContainer> open(std::optional<size_t> target = std::nullopt) {
        return ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), path()}, target);
    }
};

} // namespace

TEST_F(StoreFixture, CaptureRoundTripsWithEveryFieldAndOwnerOnlyFile) {
    const auto original = makeCapture(QStringLiteral("hello"), QStringLiteral("rawOnly"));
    original->orgId = QUuid::createUuid();
    original->workspaceId = QUuid::createUuid();
    original->durationSeconds.reset();
    {
        auto container = open();
        auto context = container->newContext();
        context->insert(original);
        context->save();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto container = open();
    EXPECT_EQ(container->stagesRun(), 0);
    auto context = container->newContext();
    auto found = context->fetchFirst<Capture>(Predicate::equal("id", original->id));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->rawText, QStringLiteral("hello"));
    EXPECT_EQ(found->formattedText, QStringLiteral("hello."));
    EXPECT_EQ(found->appBundleId, QStringLiteral("com.example.app"));
    EXPECT_EQ(found->languageHint, QStringLiteral("en"));
    EXPECT_FALSE(found->durationSeconds.has_value());
    EXPECT_EQ(found->mode, QStringLiteral("dictate+edit"));
    EXPECT_EQ(found->captureMode(), CaptureMode::dictateEdit);
    EXPECT_EQ(found->status, QStringLiteral("rawOnly"));
    EXPECT_EQ(found->userId, QStringLiteral("u1"));
    EXPECT_EQ(found->orgId, original->orgId);
    EXPECT_EQ(found->workspaceId, original->workspaceId);
    EXPECT_FALSE(found->remoteId.has_value());
    EXPECT_TRUE(found->pendingSync);
    EXPECT_EQ(found->createdAt, at(0));
    // Fetching again in the same context gives the same object.
    EXPECT_EQ(context->fetchFirst<Capture>(Predicate::equal("id", original->id)), found);
}

TEST_F(StoreFixture, DeletingACaptureCascadesToItsRevisionsOnly) {
    auto container = open();
    auto context = container->newContext();
    auto capture = makeCapture(QStringLiteral("a"));
    context->insert(capture);
    for (int i = 0; i < 3; ++i)
        context->insert(CaptureRevision::make(QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("n"), at(i),
                                              EditorSource::voice, capture));
    auto orphan = CaptureRevision::make(QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("n"), at(9),
                                        EditorSource::restore, nullptr);
    context->insert(orphan);
    context->save();
    EXPECT_EQ(capture->revisions().size(), 3u);

    // Another context, so the revisions are not in memory: the store's
    // cascade removes them.
    auto other = container->newContext();
    auto reread = other->fetchFirst<Capture>(Predicate::equal("id", capture->id));
    other->remove(reread);
    other->save();
    EXPECT_EQ(other->count(CaptureRevision::schema()), 1);
    auto left = other->fetch<CaptureRevision>();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->source(), EditorSource::restore);

    // In memory, revisions that hang off a deleted capture go with it.
    auto second = makeCapture(QStringLiteral("b"));
    other->insert(second);
    auto rev = CaptureRevision::make(QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("n"), at(1),
                                     EditorSource::manual, second);
    other->insert(rev);
    other->save();
    other->remove(second);
    EXPECT_TRUE(rev->isDeleted());
    other->save();
    EXPECT_EQ(other->count(CaptureRevision::schema()), 1);
}

TEST_F(StoreFixture, FetchSeesUnsavedWorkWithPredicateSortAndLimit) {
    auto container = open();
    auto context = container->newContext();
    auto saved = makeCapture(QStringLiteral("saved"), QStringLiteral("rawOnly"), QStringLiteral("u1"), 5);
    auto doomed = makeCapture(QStringLiteral("doomed"), QStringLiteral("rawOnly"), QStringLiteral("u1"), 7);
    context->insert(saved);
    context->insert(doomed);
    context->save();

    auto fresh = makeCapture(QStringLiteral("fresh"), QStringLiteral("rawOnly"), QStringLiteral("u1"), 9);
    context->insert(fresh);
    context->remove(doomed);
    saved->createdAt = at(10); // an unsaved change moves it to the front

    const FetchDescriptor newestRawOnly{Predicate::in("status", std::vector<QString>{QStringLiteral("rawOnly")}),
                                        {{QStringLiteral("createdAt"), false}},
                                        2};
    auto found = context->fetch<Capture>(newestRawOnly);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], saved);
    EXPECT_EQ(found[1], fresh);
    EXPECT_TRUE(context->hasChanges());

    // Nothing of that reached the store.
    auto other = container->newContext();
    EXPECT_EQ(other->count(Capture::schema()), 2);

    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(saved->createdAt, at(5));
    // Deleting and inserting again in one context keeps the row.
    context->remove(doomed);
    context->insert(doomed);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(fresh->context(), nullptr);
    EXPECT_EQ(context->fetch<Capture>(newestRawOnly).size(), 2u);

    // A user-supplied value only ever travels as a parameter.
    auto injected = context->fetch<Capture>({Predicate::equal("rawText", QStringLiteral("x' OR '1'='1")), {}, {}});
    EXPECT_TRUE(injected.empty());
}

TEST_F(StoreFixture, ASecondCaptureWithTheSameIdIsRefusedAndNothingIsWritten) {
    auto container = open();
    auto context = container->newContext();
    auto first = makeCapture(QStringLiteral("one"));
    context->insert(first);
    context->save();
    auto twin = makeCapture(QStringLiteral("two"));
    twin->id = first->id;
    auto bystander = makeCapture(QStringLiteral("three"));
    context->insert(bystander);
    context->insert(twin);
    EXPECT_THROW(context->save(), SqliteError);
    EXPECT_TRUE(context->hasChanges());
    context->rollback();
    EXPECT_EQ(container->newContext()->count(Capture::schema()), 1);
}

TEST_F(StoreFixture, AVersionZeroStoreIsCarriedToTheCurrentModels) {
    const QUuid ids[5] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                          QUuid::createUuid()};
    const char* modes[5] = {"dictate", "edit", "act", "dictate+edit", "clipboard"};
    {
        auto v0 = open(0);
        auto context = v0->newContext();
        for (int i = 0; i < 5; ++i) {
            auto c = std::make_shared<VeskSchemaV0::Capture>();
            c->id = ids[i];
            c->rawText = QStringLiteral("raw %1").arg(i);
            c->formattedText = QStringLiteral("text %1").arg(i);
            c->mode = QString::fromLatin1(modes[i]);
            c->createdAt = c->updatedAt = at(i);
            c->revisionCount = i == 3 ? 1 : 0;
            context->insert(c);
            if (i == 3) {
                auto r = std::make_shared<VeskSchemaV0::CaptureRevision>();
                r->id = QUuid::createUuid();
                r->previousText = QStringLiteral("before");
                r->newText = QStringLiteral("after");
                r->createdAt = at(20);
                r->editorSource = QStringLiteral("voice");
                r->capture = c;
                context->insert(r);
            }
        }
        context->save();
    }
    auto current = open();
    EXPECT_EQ(current->stagesRun(), 13);
    auto context = current->newContext();
    for (int i = 0; i < 5; ++i) {
        auto c = context->fetchFirst<Capture>(Predicate::equal("id", ids[i]));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->mode, QString::fromLatin1(modes[i]));
        EXPECT_EQ(c->status, QStringLiteral("complete"));
        EXPECT_FALSE(c->orgId.has_value());
        EXPECT_FALSE(c->workspaceId.has_value());
        EXPECT_EQ(c->revisionCount, i == 3 ? 1 : 0);
        EXPECT_EQ(c->revisions().size(), i == 3 ? 1u : 0u);
    }
    EXPECT_EQ(context->count(LocalMemoryObject::schema()), 0);
    EXPECT_EQ(context->count(VeskSessionTurnContextRecord::schema()), 0);
    EXPECT_EQ(open()->stagesRun(), 0);
}

namespace {
// How SQLite would run `sql`: one line per step of its plan.
QStringList queryPlan(SqliteDatabase& db, const QString& sql) {
    QStringList steps;
    auto plan = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    while (plan.step()) steps << plan.columnText(3);
    return steps;
}
} // namespace

TEST_F(StoreFixture, AStoreWithoutTheCaptureIndexesGainsThemAtOpen) {
    {
        auto container = open();
        auto context = container->newContext();
        for (int i = 0; i < 3; ++i) context->insert(makeCapture(QStringLiteral("t%1").arg(i), "complete", "u1", i));
        context->save();
    }
    {
        // As an earlier build left it.
        auto db = SqliteDatabase::open(path());
        db.exec(QStringLiteral("DROP INDEX ZCAPTURE_ZCREATEDAT_DESC"));
        db.exec(QStringLiteral("DROP INDEX ZCAPTURE_ZSTATUS"));
    }
    auto container = open();
    auto db = SqliteDatabase::open(path());
    // The newest page is read from the index in order, without sorting the table.
    const auto page = queryPlan(db, QStringLiteral("SELECT Z_PK FROM ZCAPTURE WHERE (ZUSERID = 'u1') AND (ZARCHIVED = 0) "
                                                   "ORDER BY ZCREATEDAT DESC, Z_PK ASC LIMIT 50"));
    EXPECT_EQ(page, QStringList{"SCAN ZCAPTURE USING INDEX ZCAPTURE_ZCREATEDAT_DESC"});
    const auto repair = queryPlan(db, QStringLiteral("SELECT 1 FROM ZCAPTURE WHERE ZSTATUS IS NULL OR ZSTATUS = '' LIMIT 1"));
    EXPECT_TRUE(repair.join('\n').contains("USING COVERING INDEX ZCAPTURE_ZSTATUS")) << repair.join('\n').toStdString();

    auto context = container->newContext();
    auto newest = context->fetch<Capture>({Predicate::equal("userId", QStringLiteral("u1")), {{QStringLiteral("createdAt"), false}}, 2});
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0]->rawText, "t2");
    EXPECT_EQ(newest[1]->rawText, "t1");
}

TEST_F(StoreFixture, AVersionEightTurnContextGainsAnEmptySourceKind) {
    {
        auto v8 = open(8);
        auto context = v8->newContext();
        auto r = std::make_shared<VeskSchemaV8::VeskSessionTurnContextRecord>();
        r->storageKey = QStringLiteral("k1");
        r->scopeKey = QStringLiteral("scope");
        r->orgID = QUuid::createUuid();
        r->workspaceID = QUuid::createUuid();
        r->matchedMemoryTermsData = QByteArray("[]");
        r->updatedAt = at(3);
        context->insert(r);
        context->save();
    }
    auto current = open();
    EXPECT_EQ(current->stagesRun(), 5);
    auto records = current->newContext()->fetch<VeskSessionTurnContextRecord>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->storageKey, QStringLiteral("k1"));
    EXPECT_FALSE(records[0]->sourceKindRawValue.has_value());
    EXPECT_FALSE(records[0]->selectedText.has_value());
    // Empty data stays data, not absence.
    EXPECT_FALSE(records[0]->matchedScreenContextTermsData.isNull());
    EXPECT_TRUE(records[0]->matchedScreenContextTermsData.isEmpty());
    EXPECT_EQ(records[0]->matchedMemoryTermsData, QByteArray("[]"));
}

TEST_F(StoreFixture, AStoreOfUnknownVersionIsRefused) {
    {
        auto db = SqliteDatabase::open(path());
        db.exec(QStringLiteral("CREATE TABLE ZSOMETHING (Z_PK INTEGER PRIMARY KEY)"));
        db.exec(QStringLiteral("PRAGMA user_version = 77"));
    }
    EXPECT_THROW(open(), ModelStoreError);
}

TEST(MigrationPlan, ListsFourteenVersionsAndThirteenLightweightStages) {
    const auto& plan = VeskMigrationPlan::plan();
    ASSERT_EQ(plan.schemas.size(), 14u);
    const size_t counts[14] = {2, 2, 2, 4, 5, 7, 8, 12, 13, 13, 14, 15, 18, 19};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(plan.schemas[i].models.size(), counts[i]) << i;
    EXPECT_EQ(plan.schemas[0].stamp(), 900);
    EXPECT_EQ(plan.schemas[13].stamp(), 130000);
    EXPECT_EQ(plan.schemas[13].models.front()->name, QStringLiteral("Capture"));
    EXPECT_EQ(plan.schemas[13].models.back()->name, QStringLiteral("VeskSessionOpeningVisibilityRecord"));
    EXPECT_EQ(plan.schemas[8].models.back()->name, plan.schemas[9].models.back()->name);
    const auto stages = VeskMigrationPlan::stages();
    ASSERT_EQ(stages.size(), 13u);
    EXPECT_EQ(stages.front().name, QStringLiteral("migrateV0toV1"));
    EXPECT_EQ(stages.back().name, QStringLiteral("migrateV12toV13"));
}

TEST(CaptureModel, ModeAndStatusTraits) {
    EXPECT_EQ(allCaptureModes().size(), 5u);
    EXPECT_EQ(badge(CaptureMode::dictateEdit), QStringLiteral("dictate+edit"));
    EXPECT_EQ(originTag(CaptureMode::dictateEdit), QStringLiteral("dictated + edited"));
    EXPECT_EQ(originTag(CaptureMode::edit), QStringLiteral("edited"));
    EXPECT_FALSE(originTag(CaptureMode::clipboard).has_value());
    EXPECT_TRUE(countsAsDictation(CaptureMode::dictateEdit));
    EXPECT_FALSE(countsAsDictation(CaptureMode::act));
    for (auto s : {CaptureStatus::audioPending, CaptureStatus::rawOnly, CaptureStatus::recovered})
        EXPECT_TRUE(isRetryable(s));
    for (auto s : {CaptureStatus::complete, CaptureStatus::retried, CaptureStatus::suspect}) EXPECT_FALSE(isRetryable(s));
}

TEST(CaptureModel, TypedViewsAndEditedRule) {
    auto c = makeCapture(QStringLiteral("x"));
    c->mode = QStringLiteral("Dictate");
    c->status = QStringLiteral("audio-pending");
    EXPECT_EQ(c->captureMode(), CaptureMode::dictate);
    EXPECT_EQ(c->captureStatus(), CaptureStatus::complete);
    EXPECT_EQ(c->status, QStringLiteral("audio-pending"));

    struct Case {
        const char* raw;
        QString formatted;
        qint64 revisions;
        bool edited;
    } cases[] = {
        {"hello world", QStringLiteral("Hello world."), 0, true},
        {"anything", QString(), 0, false},
        {"anything", QString(), 1, true},
        {"same", QStringLiteral("same"), 0, false},
        // Two spellings of "é" are one text.
        {"caf\xc3\xa9", QStringLiteral("cafe\u0301"), 0, false},
    };
    for (const auto& k : cases) {
        c->rawText = QString::fromUtf8(k.raw);
        c->formattedText = k.formatted;
        c->revisionCount = k.revisions;
        EXPECT_EQ(c->wasEdited(), k.edited) << k.raw;
    }
}

TEST_F(StoreFixture, TextStatesFollowRevisionTimes) {
    auto container = open();
    auto context = container->newContext();
    auto capture = makeCapture(QStringLiteral("raw"));
    capture->formattedText = QStringLiteral("now");
    context->insert(capture);
    context->insert(CaptureRevision::make(QUuid::createUuid(), QStringLiteral("second before"), QStringLiteral("second"),
                                          at(20), EditorSource::voice, capture));
    auto odd = CaptureRevision::make(QUuid::createUuid(), QStringLiteral("first before"), QStringLiteral("first"), at(10),
                                     EditorSource::restore, capture);
    odd->editorSource = QStringLiteral("keyboard");
    context->insert(odd);
    auto states = capture->textStates();
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].label(), QStringLiteral("transcribed text"));
    EXPECT_EQ(states[1].text, QStringLiteral("first before"));
    EXPECT_EQ(states[2].text, QStringLiteral("first"));
    EXPECT_EQ(states[2].label(), QStringLiteral("manual edit 1"));
    EXPECT_EQ(states[3].label(), QStringLiteral("voice edit 2"));
    EXPECT_EQ(states[3].id(), 3);
    EXPECT_FALSE(states[1].isEdit());
    EXPECT_TRUE(states[3].isEdit());

    auto bare = CaptureTextStates::states(QStringLiteral("r"), QStringLiteral("f"), {});
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[1].text, QStringLiteral("f"));
    auto restored = CaptureTextStates::states(QStringLiteral("r"), QStringLiteral("f"),
                                              {{QStringLiteral("a"), QStringLiteral("b"), EditorSource::restore, at(1)}});
    EXPECT_EQ(restored[2].label(), QStringLiteral("restored 1"));
}

TEST_F(StoreFixture, ClearAllRemovesEveryOwnersTakesAndKeepsOrphanRevisions) {
    auto container = open();
    auto context = container->newContext();
    context->insert(makeCapture(QStringLiteral("a"), QStringLiteral("complete"), QStringLiteral("u1")));
    auto other = makeCapture(QStringLiteral("b"), QStringLiteral("complete"), QStringLiteral("u2"));
    context->insert(other);
    context->insert(CaptureRevision::make(QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("n"), at(1),
                                          EditorSource::voice, other));
    context->insert(CaptureRevision::make(QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("n"), at(1),
                                          EditorSource::voice, nullptr));
    context->save();
    EXPECT_TRUE(CaptureHistoryStore::clearAll(*context));
    EXPECT_EQ(context->count(Capture::schema()), 0);
    EXPECT_EQ(context->count(CaptureRevision::schema()), 1);

    context->insert(makeCapture(QStringLiteral("c")));
    context->save();
    context->setSaveFailure([] { throw std::runtime_error("disk full"); });
    EXPECT_FALSE(CaptureHistoryStore::clearAll(*context));
    context->setSaveFailure(nullptr);
    EXPECT_EQ(context->count(Capture::schema()), 1);
}
