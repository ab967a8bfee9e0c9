#include "TakeAudioFixture.h"
#include "VeskKit/Persistence/EmptyFailedCaptureSweep.h"

#include <future>
#include <thread>

using namespace vesk;
using namespace vesk::test;
using State = Store::LifecycleState;
using Deletion = Store::RecoveryDeletionResult;

using TakeAudioRetention = StoreFixture;

TEST_F(TakeAudioRetention, RetainWaitsForQueuedFramesAndKeepsEarlierFields) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    for (char c : {'a', 'b', 'c', 'd', 'e'}) ASSERT_TRUE(store->enqueueFrame(frame(c), take).isAccepted);
    const auto url = runSync(store->retain(take, "stream_failed", std::nullopt, QStringLiteral("session-1"), std::nullopt));
    ASSERT_EQ(url, fileOf(take));
    EXPECT_EQ(readAll(fileOf(take)).size(), 3200);
    EXPECT_FALSE(store->enqueueFrame(frame('f'), take).isAccepted);

    auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    const auto first = list[0];
    EXPECT_EQ(first.byteCount, 3200);
    EXPECT_EQ(first.lifecycleState, State::retryable);
    EXPECT_EQ(first.failureLabel, "stream_failed");
    EXPECT_EQ(first.userId, QStringLiteral("user-a")); // kept from capture
    EXPECT_EQ(first.sessionID, QStringLiteral("session-1"));
    EXPECT_EQ(first.retryContext, context());
    EXPECT_TRUE(details("takeAudio.lifecycle")
                    .contains("take=" + uuidLowerString(take) +
                              " from=sealed_pending to=retained_retryable reason=failure_resolved bytes=3200"));

    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(runSync(store->retain(take, "again", std::nullopt, std::nullopt, std::nullopt)));
    list = entries(*store);
    EXPECT_EQ(list[0].createdAt, first.createdAt);
    EXPECT_EQ(list[0].sessionID, QStringLiteral("session-1"));
    EXPECT_EQ(runSync(store->retainedByteCount(take)), 3200);
    EXPECT_EQ(runSync(store->retainedByteCount(QUuid::createUuid())), std::nullopt);
}

TEST_F(TakeAudioRetention, RetainWithoutAudioDropsTheTake) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    EXPECT_EQ(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_TRUE(entries(*store).empty());
    EXPECT_FALSE(QFileInfo::exists(fileOf(take)));
    EXPECT_EQ(details("takeAudio.lifecycle").last(),
              "take=" + uuidLowerString(take) + " from=sealed_pending to=dismissed reason=empty_or_missing bytes=0");
}

TEST_F(TakeAudioRetention, DiscardOrDeleteWhileARetentionWaitsWins) {
    // The hook holds the queue inside a frame write so both calls wait in line.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> armed{false};
    auto store = makeStore(Store::defaultMaxTotalBytes, 100, Store::defaultMaxPendingWriteBytes, [&](const QUuid&) {
        if (armed) opened.wait();
    });
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    armed = true;
    ASSERT_TRUE(store->enqueueFrame(frame('b'), take).isAccepted);
    auto retained = store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt);
    auto discarded = store->discard(take, "deliberate_discard");
    gate.set_value();
    EXPECT_EQ(runSync(std::move(retained)), std::nullopt);
    EXPECT_EQ(runSync(std::move(discarded)), Deletion::deleted);
    EXPECT_TRUE(entries(*store).empty());
    EXPECT_FALSE(QFileInfo::exists(fileOf(take)));
}

TEST_F(TakeAudioRetention, TerminalStateFollowsTheExactReason) {
    struct Case {
        bool discard;
        QString reason;
        QString from;
        QString to;
    };
    const std::vector<Case> cases{
        {true, "capture_persisted", "recording", "recovered"},
        {true, "Capture_Persisted", "recording", "dismissed"},
        {false, "retry_succeeded", "retained_retryable", "recovered"},
        {false, "user_deleted", "retained_retryable", "dismissed"},
    };
    auto store = makeStore();
    for (const auto& c : cases) {
        const QUuid unknown = QUuid::createUuid();
        const auto result = runSync(c.discard ? store->discard(unknown, c.reason) : store->delete_(unknown, c.reason));
        EXPECT_EQ(result, Deletion::deleted) << c.reason.toStdString();
        EXPECT_EQ(details("takeAudio.lifecycle").last(), "take=" + uuidLowerString(unknown) + " from=" + c.from +
                                                             " to=" + c.to + " reason=" + c.reason + " bytes=0");
    }
    EXPECT_TRUE(Store::cleanupComplete(Deletion::deleted));
    EXPECT_FALSE(Store::cleanupComplete(Deletion::cleanupPending));
    EXPECT_TRUE(Store::recoveryFinalized(Deletion::cleanupPending));
    EXPECT_FALSE(Store::recoveryFinalized(Deletion::rejected));
}

TEST_F(TakeAudioRetention, DeletingDuringCaptureStopsItAndFreesBudget) {
    auto store = makeStore(4000);
    const QUuid old = QUuid::createUuid(), live = QUuid::createUuid();
    capture(*store, old, {frame('a'), frame('a'), frame('a')});
    ASSERT_TRUE(runSync(store->finishOpenCapturesForQuit()));
    ASSERT_TRUE(runSync(store->beginCapture(live, "user-a", context(), {})));
    // 4000 - 1920 = 2080 bytes of allowance: three frames fit, the fourth not.
    ASSERT_TRUE(store->enqueueFrame(frame('b'), live).isAccepted);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));

    EXPECT_EQ(runSync(store->delete_(old, "user_deleted")), Deletion::deleted);
    EXPECT_FALSE(QFileInfo::exists(fileOf(old)));
    // The freed bytes raise the running take's allowance at once.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(store->enqueueFrame(frame('c'), live).isAccepted) << i;
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    EXPECT_EQ(readAll(fileOf(live)).size(), 6 * 640);

    // Deleting the running take reports its recorded count (0), stops it.
    EXPECT_EQ(runSync(store->delete_(live, "user_deleted")), Deletion::deleted);
    EXPECT_EQ(details("takeAudio.lifecycle").last(),
              "take=" + uuidLowerString(live) + " from=recording to=dismissed reason=user_deleted bytes=0");
    EXPECT_FALSE(store->enqueueFrame(frame('d'), live).isAccepted);
    EXPECT_TRUE(entries(*store).empty());
}

TEST_F(TakeAudioRetention, AFileThatCannotBeRemovedLeavesCleanupPending) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    // A folder in the file's place cannot be unlinked.
    QFile::remove(fileOf(take));
    ASSERT_TRUE(QDir().mkdir(fileOf(take)));
    EXPECT_EQ(runSync(store->delete_(take, "user_deleted")), Deletion::cleanupPending);
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].lifecycleState, State::dismissed);
    EXPECT_EQ(details("takeAudio.deleteFailed"),
              QStringList{"take=" + uuidLowerString(take) + " phase=audio_file reason=user_deleted"});
    EXPECT_FALSE(runSync(store->retainedAudioURL(take, QStringLiteral("user-a"))));

    // The next launch finishes the job once the file can go.
    QDir().rmdir(fileOf(take));
    writeFile(fileOf(take), frame('a'));
    auto relaunched = makeStore();
    runSync(relaunched->evictOnLaunch());
    EXPECT_TRUE(entries(*relaunched).empty());
    EXPECT_FALSE(QFileInfo::exists(fileOf(take)));
}

TEST_F(TakeAudioRetention, ReplayMarksAreBoundToOwnerAndOperation) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const std::optional<QString> owner = QStringLiteral("user-a");

    EXPECT_FALSE(runSync(store->markReplayInFlight(take, std::nullopt, a)));
    EXPECT_FALSE(runSync(store->markReplayInFlight(take, QStringLiteral("USER-A"), a)));
    EXPECT_TRUE(runSync(store->markReplayInFlight(take, owner, std::nullopt)));
    EXPECT_TRUE(runSync(store->markReplayInFlight(take, owner, std::nullopt))); // still no claim held
    EXPECT_TRUE(runSync(store->markReplayInFlight(take, owner, a)));
    EXPECT_EQ(entries(*store)[0].replayOperationID, uuidLowerString(a));
    EXPECT_FALSE(runSync(store->markReplayInFlight(take, owner, std::nullopt)));
    EXPECT_TRUE(runSync(store->markReplayInFlight(take, owner, b))); // a newer claim replaces
    EXPECT_FALSE(runSync(store->markReplayFailed(take, owner, a)));
    EXPECT_FALSE(runSync(store->markReplayFailed(take, owner, std::nullopt)));
    EXPECT_EQ(entries(*store)[0].lifecycleState, State::replayInFlight);
    EXPECT_TRUE(runSync(store->markReplayFailed(take, owner, b)));
    EXPECT_EQ(entries(*store)[0].lifecycleState, State::retryable);
    EXPECT_FALSE(entries(*store)[0].replayOperationID);
    EXPECT_TRUE(details("takeAudio.lifecycle")
                    .contains("take=" + uuidLowerString(take) +
                              " from=replay_in_flight to=retained_retryable reason=replay_failed bytes=640"));

    EXPECT_TRUE(runSync(store->markReplayInFlight(take, owner, a)));
    EXPECT_EQ(runSync(store->deleteRecoveredReplay(take, owner, b, "retry_succeeded")), Deletion::rejected);
    EXPECT_TRUE(QFileInfo::exists(fileOf(take)));
    EXPECT_EQ(runSync(store->deleteRecoveredReplay(take, owner, a, "retry_succeeded")), Deletion::deleted);
    EXPECT_FALSE(QFileInfo::exists(fileOf(take)));
    EXPECT_TRUE(entries(*store).empty());
    EXPECT_EQ(details("takeAudio.lifecycle").last(),
              "take=" + uuidLowerString(take) + " from=replay_in_flight to=recovered reason=retry_succeeded bytes=640");
}

TEST_F(TakeAudioRetention, RetryScheduleAndContextNeedTheOwner) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    const std::optional<QString> owner = QStringLiteral("user-a");

    Store::RetrySchedule schedule(-3, 2, clock.now(), clock.now().addSecs(90), QStringLiteral("network"));
    EXPECT_EQ(schedule.attemptCount, 0);
    runSync(store->updateRetrySchedule(take, QStringLiteral("user-b"), schedule));
    EXPECT_FALSE(entries(*store)[0].retrySchedule);
    runSync(store->updateRetrySchedule(take, owner, schedule));
    EXPECT_EQ(entries(*store)[0].retrySchedule, schedule);
    EXPECT_EQ(indexJson()[0]["retrySchedule"]["attemptCount"], 0);
    runSync(store->updateRetrySchedule(take, owner, std::nullopt));
    EXPECT_FALSE(indexJson()[0].contains("retrySchedule"));

    EXPECT_EQ(runSync(store->retryContext(take, owner)), context());
    EXPECT_EQ(runSync(store->retryContext(take, QStringLiteral("user-b"))), std::nullopt);
}

TEST_F(TakeAudioRetention, IncompleteAudioIsNeverRetainedOrClaimed) {
    std::atomic<bool> fail{false};
    auto store = makeStore(Store::defaultMaxTotalBytes, 100, Store::defaultMaxPendingWriteBytes, [&](const QUuid&) {
        if (fail) throw std::runtime_error("no space");
    });
    const QUuid take = QUuid::createUuid();
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    store->enqueueFrame(frame('a'), take);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    fail = true;
    store->enqueueFrame(frame('b'), take);
    EXPECT_EQ(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)), std::nullopt);
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].failureLabel, "local_audio_incomplete");
    EXPECT_EQ(list[0].lifecycleState, State::sealedPending);
    EXPECT_TRUE(QFileInfo::exists(fileOf(take)));
    EXPECT_FALSE(runSync(store->markReplayInFlight(take, QStringLiteral("user-a"), std::nullopt)));
    EXPECT_EQ(runSync(store->retryContext(take, QStringLiteral("user-a"))), std::nullopt);
}

TEST_F(TakeAudioRetention, AdoptionHandsOverOnlyOrphansThatCannotBeAnotherAccounts) {
    const QUuid orphan = QUuid::createUuid(), legacy = QUuid::createUuid();
    ensurePrivateDirectory(dir);
    writeFile(fileOf(orphan), frame('o'));
    writeFile(fileOf(legacy), QByteArray("VESKAUD1") + frame('x'));
    auto store = makeStore();
    runSync(store->evictOnLaunch());
    ASSERT_EQ(entries(*store).size(), 2u);

    EXPECT_FALSE(runSync(store->adoptRetainedAudio(orphan, QString(), std::nullopt, "recovered")));
    EXPECT_FALSE(runSync(store->adoptRetainedAudio(legacy, "user-a", std::nullopt, "recovered")));
    EXPECT_TRUE(runSync(store->adoptRetainedAudio(orphan, "user-a", QStringLiteral("s-1"), "recovered")));
    auto list = entries(*store);
    const auto adopted = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.takeID == uuidString(orphan); });
    EXPECT_EQ(adopted->userId, QStringLiteral("user-a"));
    EXPECT_EQ(adopted->lifecycleState, State::retryable);
    EXPECT_EQ(adopted->failureLabel, "recovered");
    // An owned entry is never adopted again, not even by its owner.
    EXPECT_FALSE(runSync(store->adoptRetainedAudio(orphan, "user-a", std::nullopt, "recovered")));

    // With another account's audio in the store, an orphan may be its.
    const QUuid second = QUuid::createUuid();
    writeFile(fileOf(second), frame('s'));
    runSync(store->evictOnLaunch());
    EXPECT_FALSE(runSync(store->adoptRetainedAudio(second, "user-b", std::nullopt, "recovered")));
    EXPECT_TRUE(runSync(store->adoptRetainedAudio(second, "user-a", std::nullopt, "recovered")));
}

TEST_F(TakeAudioRetention, OrphansAfterALostIndexAreNotHandedToAnyAccount) {
    const QUuid orphan = QUuid::createUuid();
    ensurePrivateDirectory(dir);
    writeFile(fileOf(orphan), frame('o'));
    writeFile(indexPath(), "not json");
    auto store = makeStore();
    runSync(store->evictOnLaunch());
    ASSERT_EQ(entries(*store).size(), 1u);
    EXPECT_FALSE(runSync(store->adoptRetainedAudio(orphan, "user-a", std::nullopt, "recovered")));

    // A full purge takes the set-aside copy, with the owners it names, along
    // with the audio; later orphans can be adopted again.
    runSync(store->purgeAllRetainedAudio());
    EXPECT_TRUE(QDir(dir).entryList({"index.corrupt-*.json"}, QDir::Files | QDir::Hidden).isEmpty());
    const QUuid later = QUuid::createUuid();
    writeFile(fileOf(later), frame('l'));
    runSync(store->evictOnLaunch());
    EXPECT_TRUE(runSync(store->adoptRetainedAudio(later, "user-a", std::nullopt, "recovered")));
}

TEST_F(TakeAudioRetention, TheEmptyTakeSweepDiscardsOnlyIndexedAudio) {
    auto store = makeStore();
    const QUuid silent = QUuid::createUuid(), kept = QUuid::createUuid(), unknown = QUuid::createUuid();
    for (const QUuid& take : {silent, kept}) {
        capture(*store, take, {frame('s')});
        ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    }
    EXPECT_EQ(runSync(EmptyFailedCaptureSweep::discardRetainedAudio({unknown, silent}, *store)), 1);
    EXPECT_FALSE(QFile::exists(fileOf(silent)));
    EXPECT_TRUE(QFile::exists(fileOf(kept)));
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].takeID, uuidString(kept));
    EXPECT_TRUE(details("takeAudio.lifecycle")
                    .contains("take=" + uuidLowerString(silent) +
                              " from=retained_retryable to=dismissed reason=silence_take bytes=640"));
}
