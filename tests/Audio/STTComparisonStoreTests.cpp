#include "AudioTestSupport.h"

#include "VeskKit/Audio/STTComparisonStore.h"
#include "VeskKit/Core/Json.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::test;

namespace {

STTComparisonPayload payload() {
    STTComparisonPayload p;
    p.currentModel = "current/v2";
    p.legacyModel = "legacy";
    p.currentTranscript = "hello";
    p.legacyTranscript = "hallo";
    p.legacyDetectedLanguages = {"en"};
    p.legacyLatencyMs = 412.5;
    p.audioComplete = true;
    return p;
}

class STTComparisonStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    ManualClock clock;
    QString root = temp.filePath("STT Comparisons");

    QStringList entries() const {
        return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::optional<QString> record(STTComparisonStore& store, const QUuid& take, int frames) {
        EXPECT_TRUE(await(store.beginCapture(take)));
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(store.enqueueFrame(QByteArray(640, char(i)), take));
        return await(store.complete(take, payload()));
    }
};

TEST_F(STTComparisonStoreTest, CompletedBundleHoldsAWavAndItsRecord) {
    STTComparisonStore store(root, 20, clock);
    const QUuid take = QUuid::createUuid();
    const auto folder = record(store, take, 100); // 64,000 bytes: two seconds
    ASSERT_TRUE(folder);
    EXPECT_EQ(QFileInfo(*folder).fileName(), "2026-01-01T00-00-00Z_" + take.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(QFileInfo(*folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    QFile wav(QDir(*folder).filePath("audio.wav"));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_EQ(bytes.size(), 64044);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 64036u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), 64000u);
    EXPECT_EQ(bytes.mid(44 + 640, 640), QByteArray(640, char(1)));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(wav.fileName()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QFile json(QDir(*folder).filePath("comparison.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QByteArray text = json.readAll();
    EXPECT_TRUE(text.contains("current/v2")); // slashes not escaped
    EXPECT_LT(text.indexOf("\"audioBytes\""), text.indexOf("\"takeID\""));
    const auto decoded = decodeJson(text);
    EXPECT_EQ(decoded["audioBytes"], 64000);
    EXPECT_EQ(decoded["durationSeconds"], 2.0);
    EXPECT_EQ(decoded["audioFile"], "audio.wav");
    EXPECT_EQ(decoded["sampleRate"], 16000);
    EXPECT_EQ(decoded["capturedAt"], "2026-01-01T00:00:00Z");
    EXPECT_FALSE(decoded["comparison"].contains("legacy_error"));
    EXPECT_EQ(STTComparisonPayload::fromJson(decoded["comparison"]), payload());
}

TEST_F(STTComparisonStoreTest, DirectoryIsReportedTheSameEveryTime) {
    STTComparisonStore store(root, 20, clock);
    const QString first = test::runSync(store.ensureDirectoryExists());
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(test::runSync(store.ensureDirectoryExists()), first); // not moved out by the first answer
}

TEST_F(STTComparisonStoreTest, TakesThatNeverBeganOrRecordedNothingLeaveNoBundle) {
    STTComparisonStore store(root, 20, clock);
    const QUuid never = QUuid::createUuid();
    EXPECT_FALSE(store.enqueueFrame(QByteArray(640, 'a'), never));
    EXPECT_EQ(await(store.complete(never, payload())), std::nullopt);

    const QUuid silent = QUuid::createUuid();
    EXPECT_TRUE(await(store.beginCapture(silent)));
    EXPECT_TRUE(await(store.beginCapture(silent))); // already recording: no second folder
    EXPECT_EQ(entries().size(), 1);
    EXPECT_TRUE(store.enqueueFrame(QByteArray(), silent));
    EXPECT_EQ(await(store.complete(silent, payload())), std::nullopt);
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(store.enqueueFrame(QByteArray(640, 'a'), silent)); // completion closed admission
}

TEST_F(STTComparisonStoreTest, DiscardAndRemoveAll) {
    STTComparisonStore store(root, 20, clock);
    const QUuid kept = QUuid::createUuid();
    ASSERT_TRUE(record(store, kept, 3));
    const QUuid dropped = QUuid::createUuid();
    ASSERT_TRUE(await(store.beginCapture(dropped)));
    for (int i = 0; i < 50; ++i) store.enqueueFrame(QByteArray(640, 'x'), dropped);
    await(store.discard(dropped));
    EXPECT_FALSE(store.enqueueFrame(QByteArray(640, 'x'), dropped));
    EXPECT_EQ(entries().size(), 1); // a completed bundle is never removed by a discard
    await(store.discard(kept));
    EXPECT_EQ(entries().size(), 1);

    const QUuid open = QUuid::createUuid();
    ASSERT_TRUE(await(store.beginCapture(open)));
    await(store.removeAll());
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(store.enqueueFrame(QByteArray(640, 'x'), open));
    EXPECT_EQ(await(store.complete(open, payload())), std::nullopt);
}

TEST_F(STTComparisonStoreTest, CreationSweepsIncompleteBundlesAndKeepsTheNewest) {
    {
        STTComparisonStore store(root, 30, clock);
        for (int i = 0; i < 22; ++i) {
            ASSERT_TRUE(record(store, QUuid::createUuid(), 1));
            clock.advance(1s);
            QThread::msleep(2);
        }
        // Left recording when the process ended.
        ASSERT_TRUE(await(store.beginCapture(QUuid::createUuid())));
        await(store.drainAudioOperations());
    }
    QDir(root).mkdir("unrelated");
    QFile plain(QDir(root).filePath("note.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const auto before = entries();
    ASSERT_EQ(before.size(), 25);

    STTComparisonStore store(root, 20, clock);
    const auto after = entries();
    EXPECT_EQ(after.size(), 22);
    EXPECT_TRUE(after.contains("unrelated"));
    EXPECT_TRUE(after.contains("note.txt"));
    // The two oldest completed bundles and the incomplete one are gone.
    EXPECT_FALSE(after.contains(before[0]));
    EXPECT_FALSE(after.contains(before[1]));
    EXPECT_TRUE(after.contains(before[2]));

    // The 21st completion evicts the oldest again.
    ASSERT_TRUE(record(store, QUuid::createUuid(), 1));
    EXPECT_FALSE(entries().contains(before[2]));

    STTComparisonStore tight(temp.filePath("tight"), 0, clock);
    EXPECT_EQ(tight.maxBundles(), 1);
}

TEST(STTComparisonPayload, OptionalMembersMayBeMissingOthersAreRequired) {
    auto json = payload().toJson();
    EXPECT_FALSE(json.contains("legacy_request_id"));
    auto withOptionals = payload();
    withOptionals.legacyRequestID = "req-1";
    withOptionals.legacyError = "timeout";
    EXPECT_EQ(STTComparisonPayload::fromJson(withOptionals.toJson()), withOptionals);
    json.erase("audio_complete");
    EXPECT_THROW(STTComparisonPayload::fromJson(json), JsonDecodeError);
}

} // namespace
