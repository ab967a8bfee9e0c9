#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "Platform/Sim/SimVoiceProcessing.h"
#include "VeskKit/Audio/AudioCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

class AudioCaptureTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioSystem audio{clock};
    AudioLevelMeter meter;
    WarmCaptureHolder holder{clock};
    CaptureProcessState processState;
    CaptureSessionInputUnit::Slot slot;

    AudioCapture::Environment env() {
        return {.clock = clock,
                .catalog = audio,
                .meter = meter,
                .warmHolder = holder,
                .processState = processState,
                .preparedGraphs = slot};
    }

    std::shared_ptr<AudioCapture> makeCapture(std::optional<AudioDeviceId> preferred = {}) {
        return AudioCapture::create(env(), preferred);
    }

    AudioDeviceId addRamp(std::optional<AudioTransport> transport = AudioTransport::builtIn) {
        SimAudioDevice device;
        device.uid = QStringLiteral("ramp-%1").arg(audio.inputDevices().size());
        device.name = QStringLiteral("Ramp");
        device.transport = transport;
        device.signal = int16Wav(16000, 1, rampSamples(65536 * 4));
        device.atEnd = SimSignalEnd::loop;
        return audio.addDevice(device);
    }
};

// The frames form one gap-free, repeat-free piece of the looping ramp.
void expectContiguousRamp(const QByteArray& pcm, std::optional<int> firstSample = {}) {
    const auto samples = samplesOf(pcm);
    ASSERT_FALSE(samples.empty());
    const int start = ((samples[0] + 32768) * 28087) % 65536; // 7 * 28087 = 1 (mod 65536)
    if (firstSample) {
        EXPECT_EQ(start, *firstSample % 65536);
    }
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const auto expected = static_cast<std::int16_t>(((start + int(k)) * 7) % 65536 - 32768);
        if (samples[k] != expected) {
            ADD_FAILURE() << "gap or repeat at sample " << k;
            return;
        }
    }
}

// MARK: Formats

struct DeviceCase {
    double rate;
    int channels;
    AudioSampleType type;
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channels, " << (c.type == AudioSampleType::int16 ? "int16" : "float32");
}

class CaptureFormatTest : public AudioCaptureTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(CaptureFormatTest, AnyDeviceRateAndLayoutBecomesExact16kMonoFrames) {
    const auto param = GetParam();
    SimAudioDevice device;
    device.uid = QStringLiteral("dev");
    device.name = QStringLiteral("Device");
    device.nativeFormat = {param.rate, param.channels, param.type};
    // Every channel carries the tone; the sum of all channels peaks at 0.5.
    device.signal = SimSine{440, 0.5 / param.channels};
    audio.addDevice(device);

    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    advanceTime(clock, 1000ms);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));

    // One second minus the converter's delay (under a millisecond).
    EXPECT_GE(reader->values.size(), 49u);
    EXPECT_LE(reader->values.size(), 50u);
    for (const auto& frame : reader->values) ASSERT_EQ(frame.size(), 640);

    // Past the filter's settling, the tone keeps its pitch and level.
    const auto samples = samplesOf(concat(reader->values));
    const std::size_t from = 1600, to = samples.size();
    double sumSquares = 0;
    int crossings = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = samples[i] / 32768.0;
        sumSquares += s * s;
        if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double seconds = double(to - from) / 16000.0;
    EXPECT_NEAR(std::sqrt(sumSquares / double(to - from)), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(crossings / seconds, 880.0, 880.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureFormatTest,
                         ::testing::Values(DeviceCase{8000, 1, AudioSampleType::int16},
                                           DeviceCase{8000, 64, AudioSampleType::int16},
                                           DeviceCase{11025, 2, AudioSampleType::float32},
                                           DeviceCase{16000, 1, AudioSampleType::int16},
                                           DeviceCase{22050, 1, AudioSampleType::float32},
                                           DeviceCase{44100, 2, AudioSampleType::int16},
                                           DeviceCase{47999, 3, AudioSampleType::float32},
                                           DeviceCase{48000, 2, AudioSampleType::float32},
                                           DeviceCase{96000, 6, AudioSampleType::int16},
                                           DeviceCase{192000, 2, AudioSampleType::float32},
                                           DeviceCase{384000, 1, AudioSampleType::float32},
                                           DeviceCase{384000, 64, AudioSampleType::float32}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                             const auto& c = info.param;
                             return std::to_string(int(c.rate)) + "Hz_" + std::to_string(c.channels) + "ch_" +
                                    (c.type == AudioSampleType::int16 ? "int16" : "float32");
                         });

TEST_F(AudioCaptureTest, SixteenKilohertzAudioPassesBitExactAndChannelsSumWithClamp) {
    struct Case {
        int channels;
        std::vector<std::int16_t> frame; // one interleaved frame, repeated
        std::int16_t expected;
    };
    const std::vector<Case> cases = {
        {1, {1234}, 1234},
        {2, {1000, -3000}, -2000},
        {2, {20000, 20000}, 32767},
        {3, {-20000, -20000, -20000}, -32768},
    };
    for (const auto& c : cases) {
        ManualClock localClock;
        SimAudioSystem localAudio{localClock};
        std::vector<std::int16_t> samples;
        for (int i = 0; i < 16000; ++i) samples.insert(samples.end(), c.frame.begin(), c.frame.end());
        SimAudioDevice device;
        device.uid = QStringLiteral("wav");
        device.signal = int16Wav(16000, c.channels, samples);
        device.atEnd = SimSignalEnd::stop;
        localAudio.addDevice(device);
        AudioCapture::Environment local{.clock = localClock, .catalog = localAudio, .meter = meter,
                                        .warmHolder = holder, .processState = processState,
                                        .preparedGraphs = slot};
        auto capture = AudioCapture::create(local);
        auto reader = FrameReader::start(await(capture->start()));
        advanceTime(localClock, 1100ms);
        await(capture->stop());
        ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
        ASSERT_EQ(reader->values.size(), 50u) << c.channels;
        for (auto s : samplesOf(concat(reader->values))) ASSERT_EQ(s, c.expected) << c.channels;
    }
}

TEST_F(AudioCaptureTest, FramesAreCutInOrderWithoutGapsAcrossOddDeviceBuffers) {
    SimAudioDevice device;
    device.uid = QStringLiteral("odd");
    device.signal = int16Wav(16000, 1, rampSamples(65536 * 4));
    device.atEnd = SimSignalEnd::loop;
    device.bufferFrames = 401; // 25 ms: frames straddle every buffer boundary
    audio.addDevice(device);
    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    advanceTime(clock, 2000ms);
    // Buffers arrive once whole: 79 of them by 2 s, cut into 98 frames.
    EXPECT_EQ(capture->emittedFrameCount(), (32000 / 401) * 401 / 320);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    for (const auto& frame : reader->values) ASSERT_EQ(frame.size(), 640);
    expectContiguousRamp(concat(reader->values), 0);
}

// MARK: Start, stop and errors

TEST_F(AudioCaptureTest, StartupObservationsAndSingleRetry) {
    addRamp();
    struct Case {
        int failures;
        std::vector<QString> install;
        bool throws;
    };
    const std::vector<Case> cases = {
        {0, {"first_attempt_succeeded"}, false},
        {1, {"retry_pending", "retry_succeeded"}, false},
        {2, {"retry_pending", "retry_failed"}, true},
    };
    for (const auto& c : cases) {
        audio.failNextStarts(AudioInputErrorCode::startFailed, c.failures);
        auto capture = makeCapture();
        std::vector<std::pair<QString, QString>> observed;
        auto task = capture->start([&](const QString& k, const QString& v) { observed.emplace_back(k, v); });
        bool threw = false;
        try {
            auto stream = await(std::move(task), &clock);
        } catch (const CaptureSessionError& error) {
            threw = true;
            EXPECT_EQ(error.code(), CaptureSessionError::Code::startFailed);
        }
        EXPECT_EQ(threw, c.throws);
        std::vector<std::pair<QString, QString>> expected = {{"startup_capture_backend", "capture_session"},
                                                             {"startup_capture_state", "cold_start"}};
        for (const auto& v : c.install) expected.emplace_back("startup_capture_install", v);
        EXPECT_EQ(observed, expected) << c.failures;
        EXPECT_EQ(capture->isCapturing(), !c.throws);
        await(capture->stop());
        EXPECT_EQ(audio.runningStreamCount(), 0);
    }
}

TEST_F(AudioCaptureTest, SecondStartThrowsAlreadyCapturingAndAbandonedStreamStops) {
    addRamp();
    auto capture = makeCapture();
    auto stream = await(capture->start());
    EXPECT_THROW(await(capture->start()), AudioCaptureError);
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_EQ(audio.runningStreamCount(), 1);

    stream.cancel(); // the reader walks away
    ASSERT_TRUE(pumpUntil([&] { return !capture->isCapturing(); }));
    EXPECT_EQ(audio.runningStreamCount(), 0);

    // An old stream ending after a new start does not stop the new one.
    auto first = await(capture->start());
    await(capture->stop());
    auto second = await(capture->start());
    first.cancel();
    pumpEvents(10);
    EXPECT_TRUE(capture->isCapturing());
    await(capture->stop());
}

TEST_F(AudioCaptureTest, DeviceRemovalEndsTheStream) {
    const auto id = addRamp();
    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    advanceTime(clock, 200ms);
    audio.removeDevice(id);
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_GE(reader->values.size(), 9u);
}

TEST_F(AudioCaptureTest, StartupFactsRecordFirstStartAndFirstBuffer) {
    addRamp();
    auto first = makeCapture();
    auto stream = await(first->start());
    advanceTime(clock, 100ms);
    const auto facts = first->startupFacts().snapshot();
    EXPECT_EQ(facts.processFirstStart, true);
    EXPECT_EQ(facts.preparedBeforeStart, false);
    EXPECT_EQ(facts.adoptedPreparedGraph, false);
    ASSERT_TRUE(facts.startRunningMs);
    ASSERT_TRUE(facts.firstDeviceBufferAtMs);
    EXPECT_GT(*facts.firstDeviceBufferAtMs, 1000.0 * 1000);
    await(first->stop());

    auto second = makeCapture();
    auto again = await(second->start());
    EXPECT_EQ(second->startupFacts().snapshot().processFirstStart, false);
    await(second->stop());
}

TEST_F(AudioCaptureTest, PreparedGraphIsAdoptedForItsDevice) {
    addRamp();
    ASSERT_TRUE(CaptureSessionInputUnit::prepareGraphSilently(audio, QStringLiteral("ramp-0"), slot));
    EXPECT_FALSE(CaptureSessionInputUnit::prepareGraphSilently(audio, QStringLiteral("nope"), slot));
    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    EXPECT_EQ(capture->startupFacts().snapshot().adoptedPreparedGraph, true);
    EXPECT_TRUE(slot.isEmpty());
    advanceTime(clock, 100ms);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_EQ(reader->values.size(), 5u);
}

// MARK: Early start

TEST_F(AudioCaptureTest, EarlyCaptureAdoptedAfterTenSecondsFlushesItsLast320Frames) {
    addRamp();
    auto capture = makeCapture();
    int firstPCM = 0;
    await(capture->startEarly([&] { ++firstPCM; }));
    EXPECT_TRUE(capture->isEarly());
    advanceTime(clock, 10000ms, 20ms);
    EXPECT_EQ(capture->earlyPrefixCount(), 320);
    EXPECT_EQ(firstPCM, 1);

    std::vector<QString> states;
    auto stream = await(capture->start([&](const QString& k, const QString& v) {
        if (k == "startup_capture_state") states.push_back(v);
    }));
    EXPECT_EQ(states, std::vector<QString>{"early_running"});
    EXPECT_EQ(capture->startupFacts().snapshot().adoptedPrefixFrames, 320);
    auto reader = FrameReader::start(std::move(stream));
    advanceTime(clock, 1000ms);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    ASSERT_GE(reader->values.size(), 370u);
    // 500 frames were captured by 10 s; the oldest 180 made room.
    expectContiguousRamp(concat(reader->values), 180 * 320);
}

TEST_F(AudioCaptureTest, EarlyCaptureAdoptedBeforeAWholeFrameFlushesNothing) {
    addRamp();
    auto capture = makeCapture();
    await(capture->startEarly({}));
    advanceTime(clock, 10ms);
    auto reader = FrameReader::start(await(capture->start()));
    EXPECT_EQ(capture->startupFacts().snapshot().adoptedPrefixFrames, 0);
    advanceTime(clock, 200ms);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    // The 10 ms buffered before adoption continue into the first live frame.
    expectContiguousRamp(concat(reader->values), 0);
}

TEST_F(AudioCaptureTest, DiscardEarlyReleasesTheDeviceOnlyWhileEarly) {
    addRamp();
    auto capture = makeCapture();
    await(capture->startEarly({}));
    EXPECT_EQ(audio.runningStreamCount(), 1);
    await(capture->discardEarly());
    EXPECT_EQ(audio.runningStreamCount(), 0);
    EXPECT_FALSE(capture->isCapturing());

    auto adopted = makeCapture();
    await(adopted->startEarly({}));
    auto stream = await(adopted->start());
    await(adopted->discardEarly());
    EXPECT_TRUE(adopted->isCapturing());
    await(adopted->stop());
}

TEST_F(AudioCaptureTest, FailedEarlyStartLeavesTheTakeToColdStart) {
    addRamp();
    audio.failNextStarts(AudioInputErrorCode::startFailed, 2);
    auto capture = makeCapture();
    await(capture->startEarly({}), &clock);
    EXPECT_FALSE(capture->isCapturing());
    std::vector<QString> states;
    auto stream = await(capture->start([&](const QString& k, const QString& v) {
        if (k == "startup_capture_state") states.push_back(v);
    }));
    EXPECT_EQ(states, std::vector<QString>{"cold_start"});
    await(capture->stop());
}

// MARK: Warm reuse

TEST_F(AudioCaptureTest, BuiltInMicrophoneIsReleasedExternalOnesStayWarmForTwelveSeconds) {
    struct Case {
        std::optional<AudioTransport> transport;
        bool parks;
    };
    for (const auto& c : {Case{AudioTransport::builtIn, false}, Case{AudioTransport::usb, true},
                          Case{AudioTransport::bluetooth, true}, Case{std::nullopt, true}}) {
        ManualClock localClock;
        SimAudioSystem localAudio{localClock};
        WarmCaptureHolder localHolder{localClock};
        SimAudioDevice device;
        device.uid = QStringLiteral("mic");
        device.transport = c.transport;
        localAudio.addDevice(device);
        auto capture = AudioCapture::create({.clock = localClock, .catalog = localAudio, .meter = meter,
                                             .warmHolder = localHolder, .processState = processState,
                                             .preparedGraphs = slot});
        auto stream = await(capture->start());
        await(capture->stop());
        EXPECT_EQ(capture->isParked(), c.parks);
        EXPECT_EQ(localAudio.runningStreamCount(), c.parks ? 1 : 0);
        EXPECT_EQ(localHolder.isHolding(), c.parks);
        EXPECT_TRUE(stream.isAtEnd() || (pumpUntil([&] { return stream.isAtEnd(); })));
        advanceTime(localClock, 11900ms, 100ms);
        EXPECT_EQ(localAudio.runningStreamCount(), c.parks ? 1 : 0);
        advanceTime(localClock, 200ms, 100ms);
        EXPECT_EQ(localAudio.runningStreamCount(), 0);
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_FALSE(localHolder.isHolding());
    }
}

TEST_F(AudioCaptureTest, WarmAdoptionCarriesNothingFromThePark) {
    const auto id = addRamp(AudioTransport::usb);
    auto capture = makeCapture();
    auto firstReader = FrameReader::start(await(capture->start()));
    advanceTime(clock, 205ms);
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return firstReader->ended; }));
    const auto emittedBeforePark = capture->emittedFrameCount();
    advanceTime(clock, 3000ms);
    EXPECT_EQ(capture->emittedFrameCount(), emittedBeforePark);

    auto claimed = await(holder.claim(id));
    ASSERT_EQ(claimed.get(), capture.get());
    std::vector<QString> states;
    auto reader = FrameReader::start(await(capture->start([&](const QString& k, const QString& v) {
        if (k == "startup_capture_state") states.push_back(v);
    })));
    EXPECT_EQ(states, std::vector<QString>{"warm_running"});
    EXPECT_EQ(capture->startupFacts().snapshot().processFirstStart, false);
    advanceTime(clock, 400ms);
    // Past the 12 s window nothing expires a claimed capture.
    advanceTime(clock, 12000ms, 100ms);
    EXPECT_TRUE(capture->isCapturing());
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    // The adopted stream starts on a frame boundary of fresh audio, after the park.
    const auto pcm = concat(reader->values);
    const auto first = samplesOf(pcm.left(2));
    const int start = ((first[0] + 32768) * 28087) % 65536;
    EXPECT_GE(start, 3200 * 16);
    expectContiguousRamp(pcm);
}

TEST_F(AudioCaptureTest, ClaimForAnotherDeviceRetiresTheWarmCapture) {
    const auto id = addRamp(AudioTransport::usb);
    auto capture = makeCapture();
    auto stream = await(capture->start());
    await(capture->stop());
    EXPECT_EQ(await(holder.claim(id + 1)), nullptr);
    EXPECT_EQ(audio.runningStreamCount(), 0);
    EXPECT_FALSE(capture->isCapturing());
}

TEST_F(AudioCaptureTest, EchoCancellationCapturesThroughTheDeviceUnitAndNeverParks) {
    addRamp(AudioTransport::usb);
    SimVoiceProcessingSystem vp(audio);
    auto environment = env();
    environment.voiceProcessing = &vp;
    auto capture = AudioCapture::create(environment, std::nullopt, true);
    std::vector<QString> backends;
    auto reader = FrameReader::start(await(capture->start([&](const QString& k, const QString& v) {
        if (k == "startup_capture_backend") backends.push_back(v);
    })));
    EXPECT_EQ(backends, std::vector<QString>{"legacy_voice_processing"});
    advanceTime(clock, 500ms);
    await(capture->stop());
    EXPECT_FALSE(capture->isParked());
    EXPECT_EQ(audio.runningStreamCount(), 0);
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_EQ(reader->values.size(), 25u);
    expectContiguousRamp(concat(reader->values), 0);
}

// MARK: Losses are counted

TEST_F(AudioCaptureTest, OversizedDeviceBuffersAreDroppedAndReported) {
    SimAudioDevice device;
    device.uid = QStringLiteral("huge");
    device.nativeFormat = {48000, 1, AudioSampleType::float32};
    device.signal = SimSine{440, 0.5};
    device.bufferFrames = 16385;
    audio.addDevice(device);
    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    advanceTime(clock, 1100ms, 50ms);
    await(capture->stop());
    EXPECT_TRUE(reader->values.empty());
    const auto snapshot = meter.consumeCompletedTakeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->droppedBuffers, 3);
    EXPECT_EQ(snapshot->observedFrames, 0);
}

TEST_F(AudioCaptureTest, FramesALaggingReaderLosesAreCountedInTheTakeStatistics) {
    addRamp();
    auto capture = makeCapture();
    auto stream = await(capture->start());
    advanceTime(clock, 50000ms, 100ms); // 2500 frames, nobody reading
    EXPECT_EQ(stream.bufferedCount(), 2048u);
    EXPECT_EQ(capture->droppedFrameCount(), 2500 - 2048);
    await(capture->stop());
    const auto snapshot = meter.consumeCompletedTakeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->droppedFrames, 2500 - 2048);
    // The kept frames are the newest, still in order.
    std::vector<QByteArray> kept;
    while (auto frame = stream.tryNext()) kept.push_back(*frame);
    ASSERT_EQ(kept.size(), 2048u);
    expectContiguousRamp(concat(kept), (2500 - 2048) * 320);
}

} // namespace
