#include "TakeAudioFixture.h"

#include "VeskKit/Audio/FileReplayAudioSource.h"

#include <QtEndian>

using namespace vesk;
using namespace vesk::test;
using Range = AudioSequenceRange;
using ExportError = Store::ExportError;

namespace {

// Frame n is filled with the byte n, so a read-back names its own sequence.
std::vector<QByteArray> numberedFrames(int count) {
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i) out.push_back(frame(char(i)));
    return out;
}

std::vector<std::uint64_t> sequences(const std::vector<Store::SequencedFrame>& frames) {
    std::vector<std::uint64_t> out;
    for (const auto& f : frames) {
        EXPECT_EQ(f.data, frame(char(f.sequence)));
        out.push_back(f.sequence);
    }
    return out;
}

template <typename F>
ExportError::Kind exportErrorOf(F&& call) {
    try {
        call();
    } catch (const ExportError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no ExportError";
    return ExportError::Kind::unavailable;
}

} // namespace

struct TakeAudioReads : StoreFixture {
    std::unique_ptr<Store> store = makeStore();
    QUuid take = QUuid::createUuid();
    std::optional<QString> owner = QStringLiteral("user-a");

    void retainFrames(int count) {
        capture(*store, take, numberedFrames(count));
        ASSERT_TRUE(runSync(store->retain(take, "stream_failed", std::nullopt, std::nullopt, std::nullopt)));
    }
    std::vector<std::uint64_t> read(std::vector<Range> ranges, std::optional<QString> who = QStringLiteral("user-a")) {
        return sequences(runSync(store->addressedFrames(take, who, std::move(ranges))));
    }
};

TEST_F(TakeAudioReads, AddressedFramesFollowTheSortedRanges) {
    retainFrames(6);
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(read({{2, 3}, {0, 1}}), (V{0, 1, 2, 3}));
    EXPECT_EQ(read({{0, 1}, {1, 2}}), (V{0, 1, 1, 2}));
    EXPECT_EQ(read({{4, 5}, {4, 4}}), (V{4, 5, 4}));
    EXPECT_EQ(read({{5, 5}, {9, 2}}), (V{5}));
    QFile::remove(fileOf(take));
    EXPECT_TRUE(read({{5, 3}}).empty()); // nothing to read, even without a file
}

TEST_F(TakeAudioReads, AddressedFramesFailWholeOrNotAtAll) {
    capture(*store, take, {});
    writeFile(fileOf(take), QByteArray(1000, '\0'));
    EXPECT_EQ(read({{0, 0}}).size(), 1u);
    EXPECT_EQ(exportErrorOf([&] { read({{0, 1}}); }), ExportError::Kind::truncatedFile);
    EXPECT_EQ(exportErrorOf([&] { read({{Store::maxAddressableSequence + 1, Store::maxAddressableSequence + 1}}); }),
              ExportError::Kind::unavailable);
    EXPECT_EQ(exportErrorOf([&] { read({{0, 0}}, std::nullopt); }), ExportError::Kind::unavailable);
    EXPECT_EQ(exportErrorOf([&] { read({{0, 0}}, QStringLiteral("USER-A")); }), ExportError::Kind::unavailable);
}

TEST_F(TakeAudioReads, DuringCaptureFramesAreReadableButNothingElse) {
    capture(*store, take, numberedFrames(3));
    EXPECT_EQ(read({{0, 2}}).size(), 3u);
    EXPECT_EQ(exportErrorOf([&] { runSync(store->exportWAV(take, owner, root + "/out.wav")); }),
              ExportError::Kind::unavailable);
    EXPECT_FALSE(runSync(store->recoveryUploadSource(take, owner)));
    EXPECT_FALSE(runSync(store->replayAudioSource(take, owner)));
}

TEST_F(TakeAudioReads, ExportWritesAWavFileAndReplacesTheTarget) {
    retainFrames(50); // one second
    const QString out = root + "/take.wav";
    writeFile(out, "old content");
    EXPECT_EQ(runSync(store->exportWAV(take, owner, out)), 32000);
    const QByteArray wav = readAll(out);
    ASSERT_EQ(wav.size(), 44 + 32000);
    EXPECT_EQ(wav.left(44), PcmFormat::wavHeader(32000));
    EXPECT_EQ(wav.mid(44), readAll(fileOf(take)));
    EXPECT_EQ(details("takeAudio.exported"), QStringList{"take=" + uuidLowerString(take) + " bytes=32000"});
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".vesk-audio-export-")) << name.toStdString();

    // Onto the take's own file: refused, and the take is untouched.
    EXPECT_EQ(exportErrorOf([&] { runSync(store->exportWAV(take, owner, fileOf(take))); }),
              ExportError::Kind::unavailable);
    EXPECT_EQ(readAll(fileOf(take)).size(), 32000);
}

TEST_F(TakeAudioReads, ExportOfAFileThatGrewFailsAndLeavesNothing) {
    retainFrames(2);
    QFile f(fileOf(take));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
    f.close();
    const QString out = root + "/grown.wav";
    EXPECT_EQ(exportErrorOf([&] { runSync(store->exportWAV(take, owner, out)); }), ExportError::Kind::truncatedFile);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(QDir(root).entryList({".vesk-audio-export-*"}, QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(details("takeAudio.exportFailed"), QStringList{"take=" + uuidLowerString(take)});
}

TEST(TakeAudioWav, HeaderFields) {
    for (std::int64_t count : {std::int64_t(0), std::int64_t(32000), Store::maxWavPayloadBytes}) {
        const QByteArray h = PcmFormat::wavHeader(count);
        ASSERT_EQ(h.size(), 44);
        EXPECT_EQ(h.mid(0, 4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 4), quint32(36 + count));
        EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 16), 16u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 20), 1);
        EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 22), 1);
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 24), 16000u);
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 28), 32000u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 32), 2);
        EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 34), 16);
        EXPECT_EQ(h.mid(36, 4), "data");
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 40), quint32(count));
    }
}

TEST_F(TakeAudioReads, UploadSourceChecksTheFileAgain) {
    retainFrames(3);
    const auto source = runSync(store->recoveryUploadSource(take, owner));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->byteCount, 1920);
    EXPECT_EQ(source->url, fileOf(take));
    auto stream = source->makeInputStream();
    ASSERT_TRUE(stream->open(QIODevice::ReadOnly));
    EXPECT_EQ(stream->readAll(), readAll(fileOf(take)));
    EXPECT_NE(source->makeInputStream().get(), stream.get());
    EXPECT_FALSE(runSync(store->recoveryUploadSource(take, QStringLiteral("user-b"))));

    using Kind = RetainedAudioUploadSource::SourceFailure::Kind;
    auto failureOf = [](const RetainedAudioUploadSource& s) -> std::optional<Kind> {
        try {
            s.makeInputStream();
        } catch (const RetainedAudioUploadSource::SourceFailure& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    const QString path = root + "/upload.pcm";
    writeFile(path, "VESKAUD1" + frame('x', 32));
    EXPECT_EQ(failureOf({40, path}), Kind::legacyEncryptedUnsupported);
    EXPECT_EQ(failureOf({41, path}), Kind::byteCountMismatch);
    writeFile(path, "VESKAUD2" + frame('x', 32));
    EXPECT_EQ(failureOf({40, path}), std::nullopt);
    writeFile(path, "abc");
    EXPECT_EQ(failureOf({3, path}), std::nullopt); // shorter than the magic
    writeFile(path, "");
    EXPECT_EQ(failureOf({0, path}), Kind::byteCountMismatch);
    EXPECT_THROW(RetainedAudioUploadSource({3, root + "/missing.pcm"}).makeInputStream(), FileError);
}

TEST_F(TakeAudioReads, ReplaySourceOverTheRetainedFile) {
    retainFrames(2);
    const auto source = runSync(store->replayAudioSource(take, owner));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->path(), fileOf(take));
    EXPECT_EQ(source->frameMillis(), 20);
    EXPECT_EQ(source->paceMultiplier(), 1.0);
    EXPECT_FALSE(runSync(store->replayAudioSource(take, QStringLiteral("user-b"))));
}

TEST_F(TakeAudioReads, RetainedTakeIsOfferedForRetryOnlyWhileReplayable) {
    retainFrames(3);
    auto listed = runSync(store->retainedTakeCandidates());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].takeID, take);
    EXPECT_EQ(listed[0].ownerUserID, owner);

    QFile::remove(fileOf(take)); // no audio left to replay: nothing to offer
    EXPECT_TRUE(runSync(store->retainedTakeCandidates()).empty());
}

TEST_F(TakeAudioReads, WhoMayReadWhat) {
    retainFrames(1);
    EXPECT_EQ(runSync(store->retainedAudioURL(take, owner)), fileOf(take));
    EXPECT_FALSE(runSync(store->retainedAudioURL(take, std::nullopt)));
    EXPECT_FALSE(runSync(store->retainedAudioURL(take, QStringLiteral("user-b"))));
    EXPECT_FALSE(runSync(store->isIncompleteRecording(take)));
    EXPECT_FALSE(runSync(store->isIncompleteRecording(QUuid::createUuid())));

    // An expired entry whose file is still there: frames yes, whole reads no.
    auto doc = indexJson();
    doc[0]["lifecycleState"] = "expired";
    writeIndex(doc);
    EXPECT_FALSE(runSync(store->retainedAudioURL(take)));
    EXPECT_EQ(read({{0, 0}}).size(), 1u);
    EXPECT_FALSE(runSync(store->replayAudioSource(take, owner)));

    // Format 1, the legacy magic and an empty file are never raw audio.
    Store::IndexEntry entry;
    const QString path = root + "/probe.pcm";
    writeFile(path, frame('a'));
    EXPECT_TRUE(Store::isReplayableRawEntry(entry, path));
    entry.formatVersion = 1;
    EXPECT_FALSE(Store::isReplayableRawEntry(entry, path));
    entry.formatVersion.reset();
    writeFile(path, "VESKAUD1");
    EXPECT_FALSE(Store::isReplayableRawEntry(entry, path));
    writeFile(path, "");
    EXPECT_FALSE(Store::isReplayableRawEntry(entry, path));
    for (const auto& [bytes, expected] : std::vector<std::pair<QByteArray, bool>>{
             {"VESKA", false}, {"", false}, {"VESKAUD2", false}, {"VESKAUD1", true}, {"VESKAUD1rest", true}}) {
        writeFile(path, bytes);
        EXPECT_EQ(Store::fileHasLegacyEncryptedMagic(path), expected) << bytes.toStdString();
    }
    EXPECT_EQ(Store::fileModificationDate(root + "/nothing").date(), QDate(1, 1, 1));
}

TEST_F(TakeAudioReads, RetainedMaterialOnDisk) {
    const QString a = root + "/a", b = root + "/b";
    EXPECT_FALSE(Store::hasRetainedMaterial(a, b));
    ensurePrivateDirectory(a);
    writeFile(a + "/index.json", "[]");
    writeFile(a + "/.index-writing-x.json", "junk");
    EXPECT_FALSE(Store::hasRetainedMaterial(a, b));
    writeFile(a + "/index.json", "{");
    EXPECT_TRUE(Store::hasRetainedMaterial(a, b));
    writeFile(a + "/index.json", "[]");
    ensurePrivateDirectory(b);
    writeFile(b + "/x.pcm", "");
    EXPECT_TRUE(Store::hasRetainedMaterial(a, b));
    EXPECT_FALSE(Store::hasRetainedMaterial(a, std::nullopt));
    writeFile(root + "/file", "");
    EXPECT_TRUE(Store::hasRetainedMaterial(root + "/file", std::nullopt));
}
