#include "TakeAudioFixture.h"

#include "VeskKit/Persistence/PersistenceController.h"

#include <future>
#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;
using Reason = Store::CapacityBlockReason;
using AppendResult = Store::AppendResult;
using AdmissionResult = Store::AdmissionResult;
using State = Store::LifecycleState;

using TakeAudioCapture = StoreFixture;

TEST_F(TakeAudioCapture, DirectoriesDeriveFromTheSupportFolder) {
    PersistenceController::setSupportDirectoryOverride(root + "/support");
    EXPECT_EQ(PersistenceController::supportDirectoryURL(), root + "/support");
    EXPECT_TRUE(QFileInfo(root + "/support").isDir());
    EXPECT_EQ(Store::directoryURL(), root + "/support/Vesk/TakeAudio");
    EXPECT_EQ(Store::legacyDirectoryURL(), root + "/support/TakeAudio");
    PersistenceController::setSupportDirectoryOverride(std::nullopt);
}

TEST_F(TakeAudioCapture, CreatingAStoreTouchesNoFile) {
    auto store = makeStore(Store::defaultMaxTotalBytes, 0);
    EXPECT_FALSE(QFileInfo::exists(dir));
    // A take budget of 0 behaves as 1: one counted take blocks.
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    auto snapshot = runSync(store->capacitySnapshot(std::nullopt));
    EXPECT_EQ(snapshot.blockReason, Reason::takeLimit);
}

TEST_F(TakeAudioCapture, FramesLandInOrderInAPrivateFile) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a'), frame('b'), QByteArray(), frame('c')});

    EXPECT_EQ(readAll(fileOf(take)), frame('a') + frame('b') + frame('c'));
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(fileOf(take)), 0600);
    EXPECT_EQ(modeOf(indexPath()), 0600);
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].takeID, uuidString(take));
    EXPECT_EQ(list[0].userId, QStringLiteral("user-a"));
    EXPECT_EQ(list[0].byteCount, 0);
    EXPECT_EQ(list[0].failureLabel, "recording");
    EXPECT_EQ(list[0].formatVersion, 2);
    EXPECT_EQ(list[0].lifecycleState, State::recording);
    EXPECT_EQ(list[0].retryContext, context());
    EXPECT_TRUE(store->hasOpenQueuedCapture());
    EXPECT_EQ(details("takeAudio.lifecycle"),
              QStringList{"take=" + uuidLowerString(take) + " from=none to=recording reason=capture_began bytes=0"});
}

TEST_F(TakeAudioCapture, BeginIsRefusedWithoutOwnerOrTrace) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    EXPECT_FALSE(runSync(store->beginCapture(take, QString(), context(), {})));
    EXPECT_FALSE(runSync(store->beginCapture(take, "user-a", context(QString()), {})));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(store->enqueueFrame(frame('a'), take), AdmissionResult::rejected(AppendResult::writeFailed()));
}

TEST_F(TakeAudioCapture, ANewTakeSettlesTheOpenOne) {
    auto store = makeStore();
    const QUuid first = QUuid::createUuid(), empty = QUuid::createUuid(), next = QUuid::createUuid();
    capture(*store, first, {frame('a'), frame('b')});
    // The second begin stops the first take's frames at once.
    ASSERT_TRUE(runSync(store->beginCapture(empty, "user-a", context(), {})));
    EXPECT_FALSE(store->enqueueFrame(frame('z'), first).isAccepted);

    auto list = entries(*store);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].takeID, uuidString(first));
    EXPECT_EQ(list[0].lifecycleState, State::retryable);
    EXPECT_EQ(list[0].failureLabel, "app_interrupted");
    EXPECT_EQ(list[0].byteCount, 1280);

    // A previous take without audio disappears from disk and index.
    ASSERT_TRUE(runSync(store->beginCapture(next, "user-a", context(), {})));
    EXPECT_FALSE(QFileInfo::exists(fileOf(empty)));
    list = entries(*store);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].takeID, uuidString(next));
    EXPECT_TRUE(details("takeAudio.lifecycle")
                    .contains("take=" + uuidLowerString(first) +
                              " from=sealed_pending to=retained_retryable reason=new_take_began bytes=1280"));
}

TEST_F(TakeAudioCapture, BeginAgainKeepsTheOpenWriterAndItsFile) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    ASSERT_TRUE(store->enqueueFrame(frame('b'), take).isAccepted);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    EXPECT_EQ(readAll(fileOf(take)), frame('a') + frame('b'));
    EXPECT_EQ(entries(*store)[0].lifecycleState, State::recording);
}

TEST_F(TakeAudioCapture, BeginNeverTruncatesAudioKeptForRetry) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a'), frame('b')});
    ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    // A replay reusing the take's identifier reads this very file.
    EXPECT_FALSE(runSync(store->beginCapture(take, "user-a", context(), {})));
    EXPECT_EQ(readAll(fileOf(take)), frame('a') + frame('b'));
    EXPECT_EQ(entries(*store)[0].lifecycleState, State::retryable);
    EXPECT_TRUE(runSync(store->retainedAudioURL(take, QStringLiteral("user-a"))));
}

TEST_F(TakeAudioCapture, QuitSettlesEveryOpenCapture) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a'), frame('b'), frame('c')});
    EXPECT_TRUE(runSync(store->finishOpenCapturesForQuit()));
    EXPECT_FALSE(store->enqueueFrame(frame('d'), take).isAccepted);
    EXPECT_FALSE(store->hasOpenQueuedCapture());
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].byteCount, 1920);
    EXPECT_EQ(list[0].failureLabel, "app_interrupted");
    EXPECT_EQ(list[0].lifecycleState, State::retryable);
    EXPECT_TRUE(runSync(store->finishOpenCapturesForQuit())); // nothing open
}

TEST_F(TakeAudioCapture, AFailedWriteKeepsTheTakeAsIncomplete) {
    std::atomic<int> writes{0};
    auto store = makeStore(Store::defaultMaxTotalBytes, 100, Store::defaultMaxPendingWriteBytes, [&](const QUuid&) {
        if (++writes == 3) throw std::runtime_error("disk went away");
    });
    const QUuid take = QUuid::createUuid();
    std::promise<AppendResult> failure;
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), [&](AppendResult r) { failure.set_value(r); })));
    for (char c : {'a', 'b', 'c', 'd'}) store->enqueueFrame(frame(c), take);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    EXPECT_EQ(failure.get_future().get(), AppendResult::writeFailed());
    EXPECT_EQ(store->enqueueFrame(frame('e'), take), AdmissionResult::rejected(AppendResult::writeFailed()));
    EXPECT_EQ(readAll(fileOf(take)), frame('a') + frame('b'));
    EXPECT_TRUE(runSync(store->isIncompleteRecording(take)));
    EXPECT_TRUE(details("takeAudio.writeFailed")[0].startsWith("take=" + uuidString(take) + " error="));

    EXPECT_FALSE(runSync(store->finishOpenCapturesForQuit()));
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].failureLabel, "local_audio_incomplete");
    EXPECT_EQ(list[0].lifecycleState, State::sealedPending);
    EXPECT_EQ(list[0].byteCount, 1280);
    EXPECT_TRUE(QFileInfo::exists(fileOf(take)));
    EXPECT_EQ(details("takeAudio.incompletePreserved"), QStringList{"take=" + uuidLowerString(take) + " bytes=1280"});
    EXPECT_FALSE(runSync(store->retainedAudioURL(take, QStringLiteral("user-a"))));
}

TEST_F(TakeAudioCapture, CapacityIsCheckedAtBeginAndPerFrame) {
    // Byte budget: a frame that exactly fills it is written, the next refused.
    {
        auto store = makeStore(1920);
        const QUuid take = QUuid::createUuid();
        std::promise<AppendResult> failure;
        ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), [&](AppendResult r) { failure.set_value(r); })));
        EXPECT_TRUE(store->enqueueFrame(frame('a', 1280), take).isAccepted);
        EXPECT_TRUE(store->enqueueFrame(frame('b', 640), take).isAccepted);
        EXPECT_EQ(store->enqueueFrame(frame('c', 1), take),
                  AdmissionResult::rejected(AppendResult::storageFull(Reason::byteLimit)));
        ASSERT_TRUE(runSync(store->drainAudioOperations()));
        EXPECT_EQ(readAll(fileOf(take)).size(), 1920);
        EXPECT_TRUE(runSync(store->finishOpenCapturesForQuit()));
        // Now full: the next take is refused and the block reported.
        EXPECT_FALSE(runSync(store->beginCapture(QUuid::createUuid(), "user-a", context(), {})));
        EXPECT_EQ(details("takeAudio.capacityBlocked"),
                  QStringList{"reason=byte_limit retainedBytes=1920 retainedTakes=1"});
    }
    // Disk reserve: equality with the reserve plus the frame refuses.
    {
        auto store = makeStore();
        const QUuid take = QUuid::createUuid();
        std::promise<AppendResult> failure;
        ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), [&](AppendResult r) { failure.set_value(r); })));
        *freeBytes = Store::minimumVolumeReserveBytes + 641;
        clock.advance(6s); // the cached measurement is older than five seconds
        store->enqueueFrame(frame('a'), take);
        ASSERT_TRUE(runSync(store->drainAudioOperations()));
        *freeBytes = Store::minimumVolumeReserveBytes + 640;
        clock.advance(6s);
        store->enqueueFrame(frame('b'), take);
        ASSERT_TRUE(runSync(store->drainAudioOperations()));
        EXPECT_EQ(failure.get_future().get(), AppendResult::storageFull(Reason::diskSpace));
        EXPECT_EQ(readAll(fileOf(take)), frame('a'));
        EXPECT_EQ(details("takeAudio.captureCapacityReached"),
                  QStringList{"take=" + uuidLowerString(take) + " reason=disk_space"});
        EXPECT_FALSE(runSync(store->finishOpenCapturesForQuit())); // the write failure marks it incomplete
    }
}

TEST_F(TakeAudioCapture, SnapshotCountsWritersQueueAndIndex) {
    auto store = makeStore(1'000'000, 3);
    auto snapshot = runSync(store->capacitySnapshot(std::nullopt));
    EXPECT_EQ(snapshot, (Store::CapacitySnapshot{0, 0, 1'000'000, 8'000'000'000, std::nullopt}));
    EXPECT_TRUE(snapshot.canStartNewTake());

    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    capture(*store, a, {frame('a'), frame('a')});
    EXPECT_TRUE(runSync(store->finishOpenCapturesForQuit()));
    capture(*store, b, {frame('b')});
    snapshot = runSync(store->capacitySnapshot(std::nullopt));
    EXPECT_EQ(snapshot.retainedBytes, 1920);
    EXPECT_EQ(snapshot.retainedTakes, 2);
    EXPECT_EQ(snapshot.remainingPolicyBytes, 1'000'000 - 1920);
    // The excluded take is left out everywhere.
    snapshot = runSync(store->capacitySnapshot(b));
    EXPECT_EQ(snapshot.retainedBytes, 1280);
    EXPECT_EQ(snapshot.retainedTakes, 1);
    EXPECT_EQ(runSync(store->capacitySnapshot(QUuid::createUuid())).retainedTakes, 2);

    // The volume reserve blocks at equality; an unknown volume never does.
    *freeBytes = Store::minimumVolumeReserveBytes;
    EXPECT_EQ(runSync(store->capacitySnapshot(std::nullopt)).blockReason, Reason::diskSpace);
    *freeBytes = Store::minimumVolumeReserveBytes + 1;
    EXPECT_EQ(runSync(store->capacitySnapshot(std::nullopt)).blockReason, std::nullopt);
    *volumeKnown = false;
    EXPECT_EQ(runSync(store->capacitySnapshot(std::nullopt)).availableVolumeBytes, std::nullopt);
    EXPECT_EQ(runSync(store->capacitySnapshot(std::nullopt)).blockReason, std::nullopt);
}

TEST_F(TakeAudioCapture, PerFrameChecksReuseTheVolumeMeasurementForFiveSeconds) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    const int afterBegin = volumeQueries->load();
    for (int i = 0; i < 10; ++i) store->enqueueFrame(frame('a'), take);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    EXPECT_EQ(volumeQueries->load(), afterBegin);
    clock.advance(5s);
    store->enqueueFrame(frame('a'), take);
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    EXPECT_EQ(volumeQueries->load(), afterBegin + 1);
}

TEST_F(TakeAudioCapture, IndexSaveFailureRefusesTheBeginAndLeavesNothing) {
    auto store = makeStore();
    const QUuid kept = QUuid::createUuid();
    capture(*store, kept, {frame('a')});
    ASSERT_TRUE(runSync(store->finishOpenCapturesForQuit()));
    const QByteArray before = readAll(indexPath());

    auto bad = context();
    bad.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    const QUuid take = QUuid::createUuid();
    EXPECT_FALSE(runSync(store->beginCapture(take, "user-a", bad, {})));
    EXPECT_EQ(readAll(indexPath()), before);
    EXPECT_FALSE(QFileInfo::exists(fileOf(take)));
    EXPECT_EQ(events("takeAudio.indexSaveFailed").size(), 1u);
    for (const QString& name : dirNames()) EXPECT_FALSE(name.startsWith(".index-writing-")) << name.toStdString();
}

TEST_F(TakeAudioCapture, AnUnreadableIndexIsSetAsideNeverOverwritten) {
    auto store = makeStore();
    ensurePrivateDirectory(dir);
    writeFile(indexPath(), "[{\"takeID\": \"broken\"");
    const QUuid take = QUuid::createUuid();
    EXPECT_FALSE(runSync(store->beginCapture(take, "user-a", context(), {})));
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    const auto quarantined = QDir(dir).entryList({"index.corrupt-*.json"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(quarantined.size(), 1);
    EXPECT_EQ(readAll(dir + "/" + quarantined[0]), "[{\"takeID\": \"broken\"");
    EXPECT_EQ(modeOf(dir + "/" + quarantined[0]), 0600);
    EXPECT_EQ(events("takeAudio.indexCorrupt").size(), 1u);
    // With the damaged file out of the way, captures go on.
    EXPECT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
}

TEST_F(TakeAudioCapture, FramesFromTheAudioThreadWhileTheStoreIsBusy) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    ASSERT_TRUE(runSync(store->beginCapture(take, "user-a", context(), {})));
    std::thread audio([&] {
        for (int i = 0; i < 500; ++i) store->enqueueFrame(QByteArray::number(i).leftJustified(640, '.'), take);
    });
    for (int i = 0; i < 20; ++i) runSync(store->capacitySnapshot(take));
    audio.join();
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    const QByteArray all = readAll(fileOf(take));
    ASSERT_EQ(all.size(), 500 * 640);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(all.mid(i * 640, 640), QByteArray::number(i).leftJustified(640, '.'));
}
