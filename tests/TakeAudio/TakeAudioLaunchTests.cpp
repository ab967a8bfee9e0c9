#include "TakeAudioFixture.h"

#include <sys/stat.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;
using json = nlohmann::json;
using State = Store::LifecycleState;

namespace {

void setModified(const QString& path, std::int64_t unixSeconds) {
    struct utimbuf times {unixSeconds, unixSeconds};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QString id() { return uuidString(QUuid::createUuid()); }

} // namespace

using TakeAudioLaunch = StoreFixture;

// MARK: Index file

TEST_F(TakeAudioLaunch, IndexRecordsRoundTripWithoutNulls) {
    Store::IndexEntry entry;
    entry.takeID = id();
    entry.createdAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 250), Qt::UTC);
    entry.byteCount = 640;
    entry.failureLabel = "recording";
    auto c = context();
    c.tenantScope = CaptureTenantScope{QUuid::createUuid(), QUuid::createUuid()};
    c.durationSeconds = 1.5;
    entry.retryContext = c;
    entry.retrySchedule = Store::RetrySchedule(2, 1, entry.createdAt);
    const json encoded = entry.toJson();
    EXPECT_EQ(encoded["createdAt"], "2025-03-07T14:05:09Z");
    EXPECT_FALSE(encoded.contains("userId"));
    EXPECT_FALSE(encoded.contains("lifecycleState"));
    const auto decoded = Store::IndexEntry::fromJson(encoded);
    EXPECT_EQ(decoded.createdAt, entry.createdAt.addMSecs(-250));
    EXPECT_EQ(decoded.retryContext, entry.retryContext);
    EXPECT_EQ(decoded.resolvedLifecycleState(), State::recording);
    entry.failureLabel = "anything";
    EXPECT_EQ(entry.resolvedLifecycleState(), State::retryable);
    EXPECT_EQ(fromRaw<State>(u"paused"), std::nullopt);
    EXPECT_EQ(fromRaw<Store::CapacityBlockReason>(u"disk_space"), Store::CapacityBlockReason::diskSpace);
    EXPECT_EQ(fromRaw<Store::CapacityBlockReason>(u"DISK_SPACE"), std::nullopt);
    QStringList all;
    for (auto r : Store::allCapacityBlockReasons) all << rawValue(r);
    EXPECT_EQ(all, (QStringList{"byte_limit", "take_limit", "disk_space", "write_queue_full"}));
}

TEST_F(TakeAudioLaunch, OneBadEntryMakesTheWholeIndexUnreadable) {
    const QString t = id();
    json nulls = entryJson(t, "stream_failed", 640);
    nulls["userId"] = nullptr;
    nulls["extra"] = "dropped at the next save";
    json withoutAutoEdit = entryJson(id(), "x", 1);
    withoutAutoEdit["retryContext"] = {{"sourceRaw", "s"}, {"parentTraceID", "t"}};
    json paused = entryJson(id(), "x", 1);
    paused["lifecycleState"] = "paused";
    struct Case {
        const char* name;
        json document;
        std::size_t entries;
    };
    const std::vector<Case> cases{
        {"nulls and unknown keys", json::array({nulls}), 1},
        {"whole seconds", json::array({entryJson(id(), "x", 1, "2025-03-07T14:05:09Z")}), 1},
        {"fractional seconds", json::array({nulls, entryJson(id(), "x", 1, "2025-03-07T14:05:09.250Z")}), 0},
        {"missing label", json::array({nulls, json{{"takeID", "A"}, {"createdAt", "2025-03-07T14:05:09Z"}, {"byteCount", 1}}}), 0},
        {"retry context without autoEdit", json::array({nulls, withoutAutoEdit}), 0},
        {"unknown state", json::array({nulls, paused}), 0},
        {"not an array", json::object(), 0},
    };
    auto store = makeStore();
    for (const auto& c : cases) {
        writeIndex(c.document);
        EXPECT_EQ(entries(*store).size(), c.entries) << c.name;
    }
}

TEST_F(TakeAudioLaunch, RemovingAnUnknownTakeLeavesTheFileAlone) {
    auto store = makeStore();
    const QUuid take = QUuid::createUuid();
    capture(*store, take, {frame('a')});
    const auto before = QFileInfo(indexPath()).lastModified();
    EXPECT_EQ(runSync(store->discard(QUuid::createUuid(), "x")), Store::RecoveryDeletionResult::deleted);
    EXPECT_EQ(QFileInfo(indexPath()).lastModified(), before);
    EXPECT_EQ(entries(*store).size(), 1u);
}

// MARK: Reconciliation

TEST_F(TakeAudioLaunch, ReconciliationSettlesEveryEntryAgainstItsFile) {
    ensurePrivateDirectory(dir);
    const QString recording = id(), replaying = id(), incomplete = id(), dismissed = id(), recovered = id(),
                  duplicate = id(), empty = id(), v3 = id(), legacy = id(), missing = id();
    auto file = [&](const QString& t, const QByteArray& bytes) { writeFile(dir + "/" + t + ".pcm", bytes); };
    file(recording, frame('r', 3200));
    file(replaying, frame('p'));
    file(incomplete, frame('i'));
    file(dismissed, frame('d'));
    file(duplicate, frame('u'));
    file(empty, "");
    file(v3, frame('3', 1000));
    file(legacy, "VESKAUD1" + frame('l', 100));

    json replay = entryJson(replaying, "stream_failed", 640);
    replay["lifecycleState"] = "replay_in_flight";
    replay["replayOperationID"] = "abc";
    replay["retrySchedule"] = {{"attemptCount", 2}, {"backoffRung", 1}};
    replay["userId"] = "user-a";
    json gone = entryJson(dismissed, "x", 640);
    gone["lifecycleState"] = "dismissed";
    json done = entryJson(recovered, "x", 640);
    done["lifecycleState"] = "recovered";
    json v3entry = entryJson(v3, "x", 1200);
    v3entry["formatVersion"] = 3;
    json legacyEntry = entryJson(legacy, "x", 10);
    legacyEntry["formatVersion"] = 2;
    writeIndex(json::array({
        entryJson(recording, "recording", 0, "2025-03-07T10:00:00Z"),
        replay,
        entryJson(incomplete, "local_audio_incomplete", 640),
        gone,
        done,
        entryJson(duplicate, "older", 640, "2025-03-01T00:00:00Z"),
        entryJson(duplicate, "newer", 640, "2025-03-02T00:00:00Z"),
        entryJson(empty, "x", 640),
        v3entry,
        legacyEntry,
        entryJson(missing, "x", 640),
        entryJson("not-a-uuid", "x", 640),
    }));

    auto store = makeStore();
    runSync(store->evictOnLaunch());
    std::map<QString, Store::IndexEntry> byId;
    for (const auto& e : entries(*store)) {
        EXPECT_FALSE(byId.contains(e.takeID)) << "twice: " << e.takeID.toStdString();
        byId[e.takeID] = e;
    }
    EXPECT_EQ(byId[recording].failureLabel, "app_interrupted");
    EXPECT_EQ(byId[recording].lifecycleState, State::retryable);
    EXPECT_EQ(byId[recording].byteCount, 3200);
    EXPECT_EQ(byId[recording].formatVersion, 2);
    EXPECT_EQ(byId[replaying].lifecycleState, State::retryable);
    EXPECT_FALSE(byId[replaying].replayOperationID);
    EXPECT_EQ(byId[replaying].retrySchedule, Store::RetrySchedule(2, 1));
    EXPECT_EQ(byId[incomplete].lifecycleState, State::sealedPending);
    EXPECT_EQ(byId[duplicate].failureLabel, "newer");
    EXPECT_EQ(byId[v3].formatVersion, 3);
    EXPECT_EQ(byId[v3].byteCount, 1200);
    EXPECT_EQ(byId[legacy].formatVersion, 1);
    for (const QString& goneId : {dismissed, recovered, empty, missing, QStringLiteral("not-a-uuid")})
        EXPECT_FALSE(byId.contains(goneId)) << goneId.toStdString();
    EXPECT_EQ(byId.size(), 6u);

    EXPECT_FALSE(QFileInfo::exists(dir + "/" + dismissed + ".pcm"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/" + empty + ".pcm")); // kept, and reported
    EXPECT_EQ(details("takeAudio.unrecoverableMaterialPreserved"), QStringList{"file=" + empty + ".pcm"});
    EXPECT_EQ(details("takeAudio.unsupportedFormatPreserved"),
              QStringList{"file=" + v3 + ".pcm version=3 retryable=false"});
    EXPECT_EQ(details("takeAudio.legacyEncryptedMaterialPreserved"),
              QStringList{"file=" + legacy + ".pcm retryable=false keychain_access=false"});
    for (const QString& name : dirNames()) {
        if (name.endsWith(".pcm")) {
            EXPECT_EQ(modeOf(dir + "/" + name), 0600) << name.toStdString();
        }
    }
}

TEST_F(TakeAudioLaunch, OrphanFilesAreAdoptedNewestFirstAfterKeptEntries) {
    ensurePrivateDirectory(dir);
    const QString kept = id(), older = id(), newer = id();
    writeFile(dir + "/" + kept + ".pcm", frame('k'));
    writeFile(dir + "/" + older + ".pcm", frame('o'));
    writeFile(dir + "/" + newer + ".pcm", frame('n', 1280));
    writeFile(dir + "/notes.pcm", frame('x'));
    writeFile(dir + "/" + id() + ".PCM", frame('x'));
    writeFile(dir + "/" + id() + ".wav", frame('x'));
    setModified(dir + "/" + older + ".pcm", 1'700'000'000);
    setModified(dir + "/" + newer + ".pcm", 1'700'003'600);
    writeIndex(json::array({entryJson(kept, "stream_failed", 640)}));

    auto store = makeStore();
    runSync(store->evictOnLaunch());
    const json doc = indexJson();
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["takeID"], kept.toStdString());
    EXPECT_EQ(doc[1], (json{{"takeID", newer.toStdString()},
                            {"createdAt", "2023-11-14T23:13:20Z"},
                            {"failureLabel", "recovered_index"},
                            {"formatVersion", 2},
                            {"byteCount", 1280}}));
    EXPECT_EQ(doc[2]["takeID"], older.toStdString());
    EXPECT_TRUE(QFileInfo::exists(dir + "/notes.pcm"));
}

TEST_F(TakeAudioLaunch, KilledMidWriteTheNextLaunchKeepsEveryFrameOnDisk) {
    // What a process killed during a capture leaves: a writer's file with the
    // frames it got to, an index still saying "recording" with 0 bytes, a torn
    // index temporary, and a file whose entry was never written.
    ensurePrivateDirectory(dir);
    const QString live = id(), unindexed = id();
    writeFile(dir + "/" + live + ".pcm", frame('a', 640 * 7));
    writeFile(dir + "/" + unindexed + ".pcm", frame('b', 640 * 2));
    writeFile(dir + "/.index-writing-" + id() + ".json", "[{\"takeID\":");
    json entry = entryJson(live, "recording", 0);
    entry["userId"] = "user-a";
    entry["lifecycleState"] = "recording";
    entry["formatVersion"] = 2;
    entry["retryContext"] = context().toJson();
    writeIndex(json::array({entry}));

    auto store = makeStore();
    store->scheduleLaunchPreparation();
    ASSERT_TRUE(runSync(store->drainAudioOperations()));
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].takeID, live);
    EXPECT_EQ(list[0].byteCount, 640 * 7);
    EXPECT_EQ(list[0].failureLabel, "app_interrupted");
    EXPECT_EQ(list[0].lifecycleState, State::retryable);
    EXPECT_EQ(list[1].takeID, unindexed);
    EXPECT_EQ(list[1].byteCount, 1280);

    // The owner gets the interrupted take back whole.
    const std::optional<QString> owner = QStringLiteral("user-a");
    const auto frames = runSync(store->addressedFrames(*parseUuid(live), owner, {{0, 6}}));
    EXPECT_EQ(frames.size(), 7u);
    EXPECT_TRUE(runSync(store->markReplayInFlight(*parseUuid(live), owner, std::nullopt)));
}

TEST_F(TakeAudioLaunch, AnUnreadableIndexIsQuarantinedAndRebuiltFromFiles) {
    ensurePrivateDirectory(dir);
    const QString take = id();
    writeFile(dir + "/" + take + ".pcm", frame('a'));
    writeFile(indexPath(), "{broken");
    auto store = makeStore();
    runSync(store->evictOnLaunch());
    const auto quarantined = QDir(dir).entryList({"index.corrupt-*.json"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(quarantined.size(), 1);
    EXPECT_EQ(quarantined[0].size(), QStringLiteral("index.corrupt-.json").size() + 36);
    EXPECT_EQ(readAll(dir + "/" + quarantined[0]), "{broken");
    EXPECT_EQ(modeOf(dir + "/" + quarantined[0]), 0600);
    EXPECT_EQ(events("takeAudio.indexCorrupt").size(), 1u);
    const auto list = entries(*store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].failureLabel, "recovered_index");
}

TEST_F(TakeAudioLaunch, ACapacityBlockIsReportedAtLaunch) {
    ensurePrivateDirectory(dir);
    json list = json::array();
    for (int i = 0; i < 2; ++i) {
        const QString t = id();
        writeFile(dir + "/" + t + ".pcm", frame('a'));
        list.push_back(entryJson(t, "stream_failed", 640));
    }
    writeIndex(list);
    auto store = makeStore(Store::defaultMaxTotalBytes, 2);
    runSync(store->evictOnLaunch());
    EXPECT_EQ(details("takeAudio.capacityBlocked"),
              QStringList{"reason=take_limit retainedBytes=1280 retainedTakes=2"});
}

// MARK: Legacy migration

TEST_F(TakeAudioLaunch, LegacyTakesMoveAndTheirIndexMerges) {
    ensurePrivateDirectory(legacyDir);
    ensurePrivateDirectory(dir);
    const QString a = id(), b = id(), dup = id(), lost = id();
    writeFile(legacyDir + "/" + a + ".pcm", frame('a'));
    writeFile(legacyDir + "/" + b + ".pcm", frame('b'));
    writeFile(legacyDir + "/" + dup + ".pcm", frame('L'));
    writeFile(dir + "/" + dup + ".pcm", frame('S'));
    writeFile(legacyDir + "/index.json",
              encodeJson(json::array({entryJson(a, "legacy-a", 640), entryJson(b, "legacy-b", 640),
                                      entryJson(lost, "lost", 640)})));
    writeIndex(json::array({entryJson(b, "current-b", 640), entryJson(dup, "current-dup", 640)}));

    auto store = makeStore();
    runSync(store->evictOnLaunch());
    EXPECT_FALSE(QFileInfo::exists(legacyDir));
    EXPECT_EQ(readAll(dir + "/" + dup + ".pcm"), frame('S'));
    QMap<QString, QString> labels;
    for (const auto& e : entries(*store)) labels[e.takeID] = e.failureLabel;
    EXPECT_EQ(labels.value(a), "legacy-a");
    EXPECT_EQ(labels.value(b), "current-b");
    EXPECT_FALSE(labels.contains(lost));
    EXPECT_EQ(details("takeAudio.migrated"), QStringList{"files=3"}); // a, b and the legacy index
}

TEST_F(TakeAudioLaunch, UnreadableIndexesStopTheMigrationAndTheLaunch) {
    ensurePrivateDirectory(legacyDir);
    const QString a = id();
    writeFile(legacyDir + "/" + a + ".pcm", frame('a'));
    writeFile(legacyDir + "/index.json", "not json");
    ensurePrivateDirectory(dir);
    const QString orphan = id();
    writeFile(dir + "/" + orphan + ".pcm", frame('o'));

    auto store = makeStore();
    runSync(store->evictOnLaunch());
    EXPECT_TRUE(QFileInfo::exists(legacyDir + "/" + a + ".pcm"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/" + a + ".pcm"));
    EXPECT_FALSE(QFileInfo::exists(indexPath())); // no reconciliation either
    EXPECT_TRUE(events("takeAudio.migrated").empty());
}

// MARK: Privacy purges

TEST_F(TakeAudioLaunch, PurgingOneAccountKeepsOnlyOtherAccountsAudio) {
    ensurePrivateDirectory(dir);
    const QString a = id(), b = id(), nobody = id();
    json list = json::array();
    for (const auto& [t, owner] : std::vector<std::pair<QString, const char*>>{{a, "user-a"}, {b, "user-b"}, {nobody, ""}}) {
        writeFile(dir + "/" + t + ".pcm", frame('x'));
        json e = entryJson(t, "stream_failed", 640);
        if (*owner) e["userId"] = owner;
        list.push_back(e);
    }
    list.push_back(entryJson("../../escape", "stream_failed", 640));
    writeFile(root + "/escape.pcm", "outside");
    writeIndex(list);

    auto store = makeStore();
    EXPECT_EQ(runSync(store->purgeRetainedAudio(QString())), 0);
    EXPECT_EQ(runSync(store->purgeRetainedAudio(std::nullopt)), 0);
    EXPECT_EQ(runSync(store->purgeRetainedAudio(QStringLiteral("user-a"))), 2);
    const auto left = entries(*store);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].takeID, b);
    EXPECT_TRUE(QFileInfo::exists(dir + "/" + b + ".pcm"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/" + a + ".pcm"));
    EXPECT_TRUE(QFileInfo::exists(root + "/escape.pcm")); // an index entry never names a path
    EXPECT_EQ(details("takeAudio.lifecycle").size(), 2);
    for (const QString& d : details("takeAudio.lifecycle")) EXPECT_TRUE(d.contains(" reason=privacy_purge "));
}

TEST_F(TakeAudioLaunch, PurgingWithoutAReadableIndexRemovesAllAudio) {
    ensurePrivateDirectory(dir);
    for (int i = 0; i < 2; ++i) writeFile(dir + "/" + id() + ".pcm", frame('x'));
    writeFile(dir + "/" + id() + ".PCM", frame('x'));
    auto store = makeStore();
    EXPECT_EQ(runSync(store->purgeRetainedAudio(QStringLiteral("user-a"))), 2);
    EXPECT_EQ(indexJson(), json::array());
    EXPECT_EQ(QDir(dir).entryList({"*.PCM"}, QDir::Files | QDir::CaseSensitive).size(), 1);

    // A readable, empty index: the one-account purge touches no file.
    writeFile(dir + "/" + id() + ".pcm", frame('x'));
    EXPECT_EQ(runSync(store->purgeRetainedAudio(QStringLiteral("user-a"))), 0);
    EXPECT_EQ(QDir(dir).entryList({"*.pcm"}, QDir::Files | QDir::CaseSensitive).size(), 1);
}

TEST_F(TakeAudioLaunch, FullPurgeStopsARunningCapture) {
    auto store = makeStore();
    const QUuid running = QUuid::createUuid(), kept = QUuid::createUuid();
    capture(*store, kept, {frame('k')});
    ASSERT_TRUE(runSync(store->finishOpenCapturesForQuit()));
    capture(*store, running, {frame('r')});
    EXPECT_EQ(runSync(store->purgeAllRetainedAudio()), 2);
    EXPECT_FALSE(store->enqueueFrame(frame('r'), running).isAccepted);
    EXPECT_EQ(indexJson(), json::array());
    EXPECT_TRUE(QDir(dir).entryList({"*.pcm"}, QDir::Files | QDir::CaseSensitive).isEmpty());
    EXPECT_EQ(details("takeAudio.lifecycle").filter("reason=privacy_purge").size(), 2);
}

TEST_F(TakeAudioLaunch, AFilePurgeCouldNotRemoveIsRemovedAtTheNextLaunch) {
    ensurePrivateDirectory(dir);
    const QString stuck = id();
    json e = entryJson(stuck, "stream_failed", 640);
    e["userId"] = "user-a";
    writeIndex(json::array({e}));
    // A folder in the file's place cannot be unlinked.
    ASSERT_TRUE(QDir().mkpath(dir + "/" + stuck + ".pcm"));
    auto store = makeStore();
    EXPECT_EQ(runSync(store->purgeRetainedAudio(QStringLiteral("user-a"))), 0);
    auto left = entries(*store);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].lifecycleState, State::dismissed); // never re-adopted as ownerless

    QDir().rmdir(dir + "/" + stuck + ".pcm");
    writeFile(dir + "/" + stuck + ".pcm", frame('x'));
    auto relaunched = makeStore();
    runSync(relaunched->evictOnLaunch());
    EXPECT_TRUE(entries(*relaunched).empty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/" + stuck + ".pcm"));
}
