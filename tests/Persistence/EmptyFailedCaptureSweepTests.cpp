#include "Platform/Clock.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/EmptyFailedCaptureSweep.h"
#include "VeskKit/Persistence/VeskSchema.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

struct SweepFixture : ::testing::Test {
    PrivateTemporaryDirectory dir;
    ManualClock clock;
    platform::InMemoryUserDefaults defaults;
    std::shared_ptr<ModelContainer> container =
        ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), dir.filePath(QStringLiteral("Vesk.store"))});
    std::unique_ptr<ModelContext> context = container->newContext();
    int saves = 0;
    std::function<void(ModelContext&)> save = [this](ModelContext& c) {
        ++saves;
        c.save();
    };

    QUuid add(const QString& status, const QString& raw, const QString& formatted, bool archived = false) {
        auto c = Capture::make(QUuid::createUuid(), raw, formatted, std::nullopt, std::nullopt, std::nullopt,
                               CaptureMode::dictate, false, archived, QStringLiteral("u"), std::nullopt, std::nullopt,
                               QUuid::createUuid(), false, clock.now().addDays(-1), clock.now().addDays(-1), 0, status);
        context->insert(c);
        context->save();
        return c->id;
    }
};

struct FakeAudioStore {
    struct Entry {
        QString takeID;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<QUuid, QString>> discarded;
    QCoro::Task<std::vector<Entry>> indexEntries() { co_return entries; }
    QCoro::Task<int> discard(QUuid id, QString reason) {
        discarded.emplace_back(id, reason);
        co_return 0;
    }
};

} // namespace

TEST_F(SweepFixture, ArchivesOnlyBlankFailedCapturesOnce) {
    const QUuid blankRawOnly = add(QStringLiteral("rawOnly"), QStringLiteral(" \n\t"), QString());
    add(QStringLiteral("recovered"), QString(), QStringLiteral("word"));
    add(QStringLiteral("complete"), QString(), QString());
    add(QStringLiteral("suspect"), QString(), QString());
    add(QStringLiteral("rawOnly"), QString(), QString(), /*archived=*/true);
    const QUuid blankRecovered = add(QStringLiteral("recovered"), QString(), QStringLiteral("  "));

    auto archived = EmptyFailedCaptureSweep::sweepIfNeeded(*context, defaults, save, clock);
    ASSERT_TRUE(archived);
    EXPECT_EQ(*archived, (std::vector<QUuid>{blankRawOnly, blankRecovered}));
    EXPECT_EQ(defaults.boolValue(EmptyFailedCaptureSweep::sweepCompletedFlagKey), true);
    const auto events = AppEventBus::shared().recent(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, QStringLiteral("capture.emptyFailedSweep"));
    EXPECT_EQ(events[0].detail, QStringLiteral("archived=2"));

    auto stored = container->newContext()->fetchFirst<Capture>(Predicate::equal("id", blankRawOnly));
    EXPECT_TRUE(stored->archived);
    EXPECT_TRUE(stored->pendingSync);
    EXPECT_EQ(stored->updatedAt, clock.now());

    // Once done, never again.
    add(QStringLiteral("rawOnly"), QString(), QString());
    EXPECT_FALSE(EmptyFailedCaptureSweep::sweepIfNeeded(*context, defaults, save, clock).has_value());
    EXPECT_EQ(saves, 1);
}

TEST_F(SweepFixture, NothingToArchiveSetsTheFlagWithoutSaving) {
    add(QStringLiteral("complete"), QString(), QString());
    auto archived = EmptyFailedCaptureSweep::sweepIfNeeded(*context, defaults, save, clock);
    ASSERT_TRUE(archived);
    EXPECT_TRUE(archived->empty());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(defaults.boolValue(EmptyFailedCaptureSweep::sweepCompletedFlagKey), true);
}

TEST_F(SweepFixture, AFailedSaveRollsBackAndRetriesNextTime) {
    const QUuid blank = add(QStringLiteral("rawOnly"), QString(), QString());
    auto failing = [](ModelContext&) { throw SqliteError(10, QStringLiteral("I/O")); };
    EXPECT_FALSE(EmptyFailedCaptureSweep::sweepIfNeeded(*context, defaults, failing, clock).has_value());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(defaults.contains(EmptyFailedCaptureSweep::sweepCompletedFlagKey));
    const auto events = AppEventBus::shared().recent(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, QStringLiteral("capture.emptyFailedSweepFailed"));
    EXPECT_TRUE(events[0].detail->startsWith(QStringLiteral("error=")));
    EXPECT_FALSE(context->fetchFirst<Capture>(Predicate::equal("id", blank))->archived);

    auto archived = EmptyFailedCaptureSweep::sweepIfNeeded(*context, defaults, save, clock);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->size(), 1u);
}

TEST(EmptyFailedCaptureSweepAudio, DiscardsOnlyIndexedTakesInOrder) {
    FakeAudioStore store;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    store.entries = {{uuidString(b)}, {QStringLiteral("not-a-uuid")}, {uuidString(a)}};
    EXPECT_EQ(test::runSync(EmptyFailedCaptureSweep::discardRetainedAudio({}, store)), 0);
    EXPECT_EQ(test::runSync(EmptyFailedCaptureSweep::discardRetainedAudio({a, b, c}, store)), 2);
    ASSERT_EQ(store.discarded.size(), 2u);
    EXPECT_EQ(store.discarded[0], std::make_pair(a, QStringLiteral("silence_take")));
    EXPECT_EQ(store.discarded[1].first, b);
}
