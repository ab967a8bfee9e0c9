#include "AudioTestSupport.h"

#include "Platform/UserDefaults.h"
#include "VeskKit/Audio/FileAudioSource.h"
#include "VeskKit/Audio/FileReplayAudioSource.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

void putU16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void putU32(QByteArray& out, quint32 v) {
    putU16(out, quint16(v & 0xffff));
    putU16(out, quint16(v >> 16));
}

// A RIFF/WAVE file; `extra` chunks go between the format and the data.
QByteArray wavFile(quint16 tag, int channels, quint32 rate, int bits, const QByteArray& samples,
                   const QByteArray& extra = {}, bool withData = true) {
    QByteArray body("WAVE");
    body.append("fmt ");
    putU32(body, 16);
    putU16(body, tag);
    putU16(body, quint16(channels));
    putU32(body, quint32(rate));
    putU32(body, quint32(qint64(rate) * channels * bits / 8));
    putU16(body, quint16(channels * bits / 8));
    putU16(body, quint16(bits));
    body.append(extra);
    if (withData) {
        body.append("data");
        putU32(body, quint32(samples.size()));
        body.append(samples);
    }
    QByteArray out("RIFF");
    putU32(out, quint32(body.size()));
    return out + body;
}

QByteArray int16Bytes(const std::vector<std::int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

class FileSourceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock clock;

    QString write(const QString& name, const QByteArray& bytes) {
        const auto path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

// MARK: Reading files

TEST_F(FileSourceTest, ReadsWavByItsFormatAndRawFilesWhole) {
    const auto ramp = int16Bytes(rampSamples(1000));
    QByteArray oddChunk("LIST");
    putU32(oddChunk, 3);
    oddChunk.append("abc").append('\0');
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray pcm;
    };
    const std::vector<Case> cases = {
        {"plain.wav", wavFile(1, 1, 16000, 16, ramp), ramp},
        {"padded.wav", wavFile(1, 1, 16000, 16, ramp, oddChunk), ramp},
        {"nodata.wav", wavFile(1, 1, 16000, 16, ramp, {}, false), {}},
        {"raw.pcm", ramp, ramp},
        {"riff-not-wave.bin", QByteArray("RIFF\x10\0\0\0ABCDxxxxxxxx", 20), QByteArray("RIFF\x10\0\0\0ABCDxxxxxxxx", 20)},
        {"short.bin", QByteArray("RIFF"), QByteArray("RIFF")},
    };
    for (const auto& c : cases) EXPECT_EQ(FileAudioSource::readPCM16(write(c.name, c.file)), c.pcm) << c.name;
}

TEST_F(FileSourceTest, ConvertsOtherWavFormatsAndRefusesWhatItCannotRead) {
    // One second of a 440 Hz tone, 48 kHz stereo float: half on each channel.
    std::vector<float> stereo;
    for (int i = 0; i < 48000; ++i) {
        const float s = 0.25f * float(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const QByteArray floats(reinterpret_cast<const char*>(stereo.data()), qsizetype(stereo.size() * 4));
    const auto pcm = FileAudioSource::readPCM16(write("stereo.wav", wavFile(3, 2, 48000, 32, floats)));
    ASSERT_EQ(pcm.size(), 32000);
    const auto samples = samplesOf(pcm);
    double sumSquares = 0;
    for (std::size_t i = 400; i < samples.size() - 400; ++i) sumSquares += std::pow(samples[i] / 32768.0, 2);
    EXPECT_NEAR(std::sqrt(sumSquares / double(samples.size() - 800)), 0.5 / std::sqrt(2.0), 0.01);

    EXPECT_THROW(FileAudioSource::readPCM16(write("u8.wav", wavFile(1, 1, 16000, 8, QByteArray(100, 'x')))),
                 WavFormatError);
    // Rates outside 8-384 kHz would take seconds and gigabytes to convert.
    for (quint32 rate : {1u, 7999u, 384001u, 2877227009u})
        EXPECT_THROW(FileAudioSource::readPCM16(write("rate.wav", wavFile(1, 1, rate, 16, QByteArray(200, 'x')))),
                     WavFormatError)
            << rate;
    EXPECT_THROW(FileAudioSource::readPCM16(dir.filePath("missing.wav")), FileError);
}

// MARK: Streaming a file

TEST_F(FileSourceTest, StreamsFramesPacedByTheClock) {
    struct Case {
        int frameMillis;
        std::vector<qsizetype> sizes;
    };
    const auto path = write("take.pcm", QByteArray(1000, 'a'));
    for (const auto& c : {Case{20, {640, 360}}, Case{5, {320, 320, 320, 40}}}) {
        FileAudioSource source(path, c.frameMillis, clock);
        auto reader = FrameReader::start(await(source.start()));
        pumpEvents();
        ASSERT_EQ(reader->values.size(), 1u); // the first frame at once
        const auto interval = std::chrono::milliseconds(std::max(10, c.frameMillis));
        for (std::size_t n = 2; n <= c.sizes.size(); ++n) {
            clock.advance(interval - 1ms);
            pumpEvents();
            EXPECT_EQ(reader->values.size(), n - 1);
            clock.advance(1ms);
            pumpEvents();
            EXPECT_EQ(reader->values.size(), n);
        }
        EXPECT_FALSE(reader->ended);
        clock.advance(interval);
        ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
        std::vector<qsizetype> sizes;
        for (const auto& f : reader->values) sizes.push_back(f.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(FileSourceTest, StopEndsTheStream) {
    FileAudioSource source(write("long.pcm", QByteArray(64000, 'a')), 20, clock);
    auto reader = FrameReader::start(await(source.start()));
    advanceTime(clock, 100ms);
    await(source.stop());
    advanceTime(clock, 40ms);
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_LE(reader->values.size(), 7u);
}

TEST_F(FileSourceTest, LateWakeUpsDoNotSlowTheTake) {
    // One second of audio; the clock moves in 30 ms steps, so most wake-ups come late.
    FileAudioSource source(write("second.pcm", QByteArray(32000, 'a')), 20, clock);
    auto reader = FrameReader::start(await(source.start()));
    pumpEvents();
    for (int step = 0; step < 33; ++step) {
        clock.advance(30ms);
        pumpEvents();
        clock.advance(0ms);
        pumpEvents();
    }
    // 990 ms later every frame due by then (at 0, 20, ..., 980 ms) is out.
    EXPECT_EQ(reader->values.size(), 50u);
}

TEST(FileAudioSequence, WalksThePathsThenKeepsTheLast) {
    FileAudioSequence sequence({"A", "B"});
    EXPECT_EQ(sequence.next(), "A");
    EXPECT_EQ(sequence.next(), "B");
    EXPECT_EQ(sequence.next(), "B");
    EXPECT_EQ(FileAudioSequence({}).next(), std::nullopt);
    EXPECT_EQ(FileAudioSequence::nextPath(), std::nullopt);
}

// MARK: Replay of retained audio

class ReplayTest : public FileSourceTest {
protected:
    AppEventBus bus{std::make_shared<InMemoryUserDefaults>(), clock};
};

TEST_F(ReplayTest, RefusesEmptyAndRetiredFilesBeforeStreaming) {
    FileReplayAudioSource empty(write("empty.pcm", {}), 20, 1.0, clock, &bus);
    try {
        await(empty.start());
        FAIL() << "an empty file started";
    } catch (const FileReplayAudioSource::ReplayError& error) {
        EXPECT_EQ(error.code(), FileReplayAudioSource::ReplayError::Code::emptyAudio);
        EXPECT_EQ(error.description(), "The retained-audio file has no audio.");
    }
    FileReplayAudioSource legacy(write("legacy.pcm", QByteArray("VESKAUD1") + QByteArray(100, 'x')), 20, 1.0, clock,
                                 &bus);
    try {
        await(legacy.start());
        FAIL() << "a retired file started";
    } catch (const FileReplayAudioSource::ReplayError& error) {
        EXPECT_EQ(error.code(), FileReplayAudioSource::ReplayError::Code::legacyEncryptedUnsupported);
    }
    FileReplayAudioSource missing(dir.filePath("missing.pcm"), 20, 1.0, clock, &bus);
    EXPECT_THROW(await(missing.start()), FileError);
}

TEST_F(ReplayTest, PacesFramesByTheMultiplier) {
    const auto path = write("take.pcm", QByteArray(1000, 'a'));
    struct Case {
        double pace;
        Duration interval;
    };
    for (const auto& c : {Case{1.0, 20ms}, Case{4.0, 5ms}, Case{0.5, 20ms}}) {
        FileReplayAudioSource source(path, 20, c.pace, clock, &bus);
        auto reader = FrameReader::start(await(source.start()));
        ASSERT_TRUE(pumpUntil([&] { return reader->values.size() == 1; }));
        QThread::msleep(5); // let the reading thread reach its wait
        clock.advance(c.interval - 1ns);
        pumpEvents(20);
        EXPECT_EQ(reader->values.size(), 1u) << c.pace;
        clock.advance(1ns);
        ASSERT_TRUE(pumpUntil([&] { return reader->values.size() == 2; }));
        QThread::msleep(5);
        clock.advance(c.interval);
        ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
        EXPECT_EQ(reader->values[0].size(), 640);
        EXPECT_EQ(reader->values[1].size(), 360);
    }
    EXPECT_TRUE(bus.recent(10).empty());
}

TEST_F(ReplayTest, AbandonedReplayStopsQuietly) {
    FileReplayAudioSource source(write("take.pcm", QByteArray(64000, 'a')), 20, 1.0, clock, &bus);
    {
        auto stream = await(source.start());
        ASSERT_TRUE(pumpUntil([&] { return stream.bufferedCount() == 1; }));
    } // the reader walks away
    clock.advance(20ms);
    pumpEvents();
    EXPECT_TRUE(bus.recent(10).empty());
}

} // namespace
