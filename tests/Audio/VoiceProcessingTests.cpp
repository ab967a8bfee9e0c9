#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "Platform/Sim/SimVoiceProcessing.h"
#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/SharedVoiceProcessingEngine.h"
#include "VeskKit/Audio/VoiceProcessingAudioSource.h"

#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

// Advances manual time in small steps until `done` holds.
bool advanceUntil(ManualClock& clock, const std::function<bool()>& done, Duration step = 10ms, int limit = 3000) {
    for (int i = 0; i < limit && !done(); ++i) {
        clock.advance(step);
        pumpEvents(2);
        QThread::usleep(300); // the drain thread runs on its own
    }
    return done();
}

struct Received {
    std::mutex mutex;
    QByteArray pcm;
    std::vector<float> levels;
    int chunks = 0;
    int invalidations = 0;

    SharedVoiceProcessingEngine::Consumer consumer() {
        return [this](const QByteArray& bytes, float rms) {
            std::lock_guard lock(mutex);
            pcm += bytes;
            levels.push_back(rms);
            ++chunks;
        };
    }
    int chunkCount() {
        std::lock_guard lock(mutex);
        return chunks;
    }
};

class VoiceProcessingTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimMicrophonePermission permission{clock};
    SimAudioSystem audio{clock, &permission};
    SimVoiceProcessingSystem vp{audio, &permission};
    std::shared_ptr<SharedVoiceProcessingEngine> engine = SharedVoiceProcessingEngine::create(vp, clock);

    AudioDeviceId addRampMicrophone() {
        SimAudioDevice device;
        device.uid = "built-in";
        device.signal = int16Wav(16000, 1, rampSamples(65536 * 4));
        device.atEnd = SimSignalEnd::loop;
        return audio.addDevice(device);
    }

    // attach() blocks through calibration: run it on a worker while time moves.
    int attach(Received& received) {
        auto future = QtConcurrent::run([&]() -> std::pair<int, std::exception_ptr> {
            try {
                return {engine->attach(received.consumer(),
                                       [&] {
                                           std::lock_guard lock(received.mutex);
                                           ++received.invalidations;
                                       }),
                        nullptr};
            } catch (...) {
                return {0, std::current_exception()};
            }
        });
        EXPECT_TRUE(advanceUntil(clock, [&] { return future.isFinished(); }));
        const auto [token, error] = future.result();
        if (error) std::rethrow_exception(error);
        return token;
    }
};

// MARK: Engine

TEST_F(VoiceProcessingTest, FirstAttachConfiguresCalibratesAndDelivers16kChunks) {
    addRampMicrophone();
    Received received;
    EXPECT_EQ(attach(received), 1);
    EXPECT_TRUE(engine->isCalibrated());
    EXPECT_EQ(vp.mutedStartCount(), 1);
    EXPECT_EQ(vp.startCount(), 2);
    EXPECT_EQ(vp.lastAutomaticGainControl(), false);
    EXPECT_EQ(vp.lastDucking(), (OtherAudioDucking{false, DuckingLevel::default_}));
    EXPECT_EQ(engine->ringCapacity(), 16000u * 16);
    ASSERT_TRUE(advanceUntil(clock, [&] { return received.chunkCount() >= 25; }));
    {
        std::lock_guard lock(received.mutex);
        // 16 kHz in, 16 kHz out: 20 ms chunks of the very samples captured.
        EXPECT_EQ(received.pcm.size() % 640, 0);
        const auto samples = samplesOf(received.pcm);
        const int start = ((samples[0] + 32768) * 28087) % 65536;
        for (std::size_t k = 0; k < samples.size(); ++k)
            ASSERT_EQ(samples[k], static_cast<std::int16_t>(((start + int(k)) * 7) % 65536 - 32768));
    }
    engine->detach(1);
    EXPECT_EQ(vp.runningCount(), 0);
    EXPECT_EQ(vp.lastDucking(), (OtherAudioDucking{false, DuckingLevel::minimum}));
}

TEST_F(VoiceProcessingTest, IdleReleaseAfterFiveSecondsUnlessAttachedAgain) {
    addRampMicrophone();
    Received first;
    const int one = attach(first);
    engine->detach(one);
    advanceTime(clock, 3000ms, 100ms);
    Received second;
    const int two = attach(second);
    EXPECT_EQ(two, 2);
    EXPECT_EQ(vp.inputsCreated(), 1); // no reconfiguration
    advanceTime(clock, 3000ms, 100ms); // the first idle release is stale
    pumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(engine->isConfigured());
    engine->detach(two);
    engine->detach(two); // stale: nothing
    advanceTime(clock, 5100ms, 100ms);
    ASSERT_TRUE(pumpUntil([&] { return !engine->isConfigured(); }));
    Received third;
    attach(third);
    EXPECT_EQ(vp.inputsCreated(), 2);
    EXPECT_EQ(vp.mutedStartCount(), 2); // calibrated again
}

TEST_F(VoiceProcessingTest, LatestAttachmentWinsAndStaleDetachesAreIgnored) {
    addRampMicrophone();
    Received first, second;
    const int one = attach(first);
    const int two = attach(second);
    engine->detach(one);
    EXPECT_EQ(engine->activeToken(), two);
    EXPECT_EQ(vp.runningCount(), 1);
    const int before = first.chunkCount();
    ASSERT_TRUE(advanceUntil(clock, [&] { return second.chunkCount() > 5; }));
    EXPECT_LE(first.chunkCount(), before + 1); // at most one chunk in flight at the switch
    engine->releaseConfiguration(); // a take is running: kept
    EXPECT_TRUE(engine->isConfigured());
    engine->detach(two);
    engine->releaseConfiguration();
    EXPECT_FALSE(engine->isConfigured());
}

TEST_F(VoiceProcessingTest, ConfigurationChangeInvalidatesTheAttachedConsumerOnce) {
    addRampMicrophone();
    Received received;
    attach(received);
    vp.changeConfiguration();
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(received.mutex);
        return received.invalidations == 1;
    }));
    EXPECT_FALSE(engine->isConfigured());
    const int chunks = received.chunkCount();
    advanceTime(clock, 500ms);
    EXPECT_EQ(received.chunkCount(), chunks);
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.invalidations, 1);
}

TEST_F(VoiceProcessingTest, AttachFailuresReleaseTheConfiguration) {
    addRampMicrophone();
    Received received;
    vp.failNextEnables();
    EXPECT_THROW(attach(received), VoiceProcessingError);
    EXPECT_FALSE(engine->isConfigured());

    vp.setInputFormatOverride(VoiceProcessingFormat{0, 1, true});
    EXPECT_THROW(attach(received), AudioCaptureError);
    vp.setInputFormatOverride(std::nullopt);

    // Without microphone access nothing is calibrated and the start fails.
    permission.setStatus(MicrophonePermissionStatus::denied);
    EXPECT_THROW(attach(received), VoiceProcessingError);
    EXPECT_EQ(vp.mutedStartCount(), 0);
    permission.setStatus(MicrophonePermissionStatus::authorized);
    attach(received);
    EXPECT_TRUE(engine->isCalibrated());
}

TEST_F(VoiceProcessingTest, OnlyTheFirstChannelReachesTheRing) {
    // Left carries the tone, right its inverse: a sum would be silence.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 48000; ++i) {
        const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
        samples.push_back(s);
        samples.push_back(static_cast<std::int16_t>(-s));
    }
    SimAudioDevice device;
    device.uid = "stereo";
    device.signal = int16Wav(48000, 2, samples);
    device.atEnd = SimSignalEnd::loop;
    audio.addDevice(device);
    for (bool interleaved : {true, false}) {
        Received received;
        // Each format gets an engine of its own, which ends (its drain thread
        // joined) before `received` does: the same clock drives every engine.
        auto formatEngine = SharedVoiceProcessingEngine::create(vp, clock);
        std::swap(formatEngine, engine);
        const auto restore = qScopeGuard([&] { std::swap(formatEngine, engine); });
        vp.setInputFormatOverride(VoiceProcessingFormat{48000, 2, interleaved});
        attach(received);
        EXPECT_EQ(engine->ringCapacity(), 48000u * 16);
        ASSERT_TRUE(advanceUntil(clock, [&] { return received.chunkCount() >= 20; }));
        std::lock_guard lock(received.mutex);
        EXPECT_NEAR(received.levels.back(), 8000 / 32768.0 / std::sqrt(2.0), 0.01) << interleaved;
    }
}

TEST_F(VoiceProcessingTest, SlowInputsStillGetAWholeRing) {
    SimAudioDevice device;
    device.uid = "slow";
    device.nativeFormat = {200, 1, AudioSampleType::float32};
    audio.addDevice(device);
    Received received;
    attach(received);
    EXPECT_EQ(engine->ringCapacity(), 4096u);
}

// MARK: Source

class VoiceProcessingSourceTest : public VoiceProcessingTest {
protected:
    AudioLevelMeter meter;
    CaptureProcessState processState;
    PendingTakeCapture pending{clock};

    std::shared_ptr<VoiceProcessingAudioSource> makeSource() {
        return VoiceProcessingAudioSource::create(
            {.clock = clock, .pendingCapture = pending, .meter = meter, .processState = processState}, engine);
    }
    FrameStream start(const std::shared_ptr<VoiceProcessingAudioSource>& source) {
        return await(source->start(), &clock);
    }
};

void expectRamp(const QByteArray& pcm) {
    const auto samples = samplesOf(pcm);
    ASSERT_FALSE(samples.empty());
    const int start = ((samples[0] + 32768) * 28087) % 65536;
    for (std::size_t k = 0; k < samples.size(); ++k)
        ASSERT_EQ(samples[k], static_cast<std::int16_t>(((start + int(k)) * 7) % 65536 - 32768)) << k;
}

TEST_F(VoiceProcessingSourceTest, ColdStartClaimsTwiceThenAttaches) {
    addRampMicrophone();
    auto source = makeSource();
    auto reader = FrameReader::start(start(source));
    const auto telemetry = source->startupTelemetry();
    EXPECT_EQ(telemetry.value("startup_capture_backend"), "voice_processing");
    EXPECT_EQ(telemetry.value("startup_capture_claim_first"), "empty");
    EXPECT_EQ(telemetry.value("startup_capture_claim_second"), "empty");
    EXPECT_EQ(telemetry.value("startup_capture_path"), "cold");
    EXPECT_TRUE(source->isAttached());
    ASSERT_TRUE(advanceUntil(clock, [&] { return reader->values.size() >= 20; }));
    const auto facts = source->captureStartupFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->adoptedPreparedGraph, false);
    EXPECT_EQ(facts->processFirstStart, true);
    EXPECT_TRUE(facts->firstDeviceBufferAtMs);
    await(source->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    for (const auto& frame : reader->values) ASSERT_EQ(frame.size(), 640);
    expectRamp(concat(reader->values));
    EXPECT_FALSE(engine->activeToken());
    const auto snapshot = meter.consumeCompletedTakeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_GE(snapshot->observedFrames, 20);
    // A second stop changes nothing: the take's statistics stay for the driver.
    meter.ingest(0.5f);
    await(source->stop());
    EXPECT_FALSE(meter.consumeCompletedTakeSnapshot());
    EXPECT_THROW(await(source->start()), CancellationError);
}

TEST_F(VoiceProcessingSourceTest, PressTimeSourceIsAdoptedWithItsPrefixFirst) {
    addRampMicrophone();
    auto early = makeSource();
    int firstPCM = 0;
    auto arming = pending.arm(early, std::nullopt, 60000, std::nullopt, [&] { ++firstPCM; });
    await(std::move(arming), &clock);
    EXPECT_TRUE(early->isEarly());
    ASSERT_TRUE(advanceUntil(clock, [&] { return early->earlyPrefixCount() >= 15; }));
    EXPECT_EQ(firstPCM, 1);

    auto take = makeSource();
    auto reader = FrameReader::start(start(take));
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_claim_first"), "claimed");
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_path"), "early_slot");
    EXPECT_FALSE(take->isAttached()); // the press-time source's attachment carries the take
    EXPECT_EQ(take->captureStartupFacts(), early->captureStartupFacts());
    await(early->discardEarly()); // adopted: nothing happens
    EXPECT_TRUE(early->isAttached());
    ASSERT_TRUE(advanceUntil(clock, [&] { return reader->values.size() >= 40; }));
    await(take->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_FALSE(engine->activeToken());
    EXPECT_EQ(firstPCM, 1);
    expectRamp(concat(reader->values)); // prefix and live audio without a gap
}

TEST_F(VoiceProcessingSourceTest, ASourceDroppedWithoutStopEndsItsStreamAndGivesTheEngineBack) {
    addRampMicrophone();
    auto source = makeSource();
    auto reader = FrameReader::start(start(source));
    ASSERT_TRUE(advanceUntil(clock, [&] { return reader->values.size() >= 5; }));
    source.reset();
    // The drain thread may hold the source last and end it itself.
    ASSERT_TRUE(advanceUntil(clock, [&] { return !engine->activeToken() && reader->ended; }));
    EXPECT_EQ(vp.runningCount(), 0);
}

TEST_F(VoiceProcessingSourceTest, LongPressKeepsTheNewest320Frames) {
    addRampMicrophone();
    auto early = makeSource();
    await(pending.arm(early, std::nullopt, 20000), &clock);
    ASSERT_TRUE(advanceUntil(clock, [&] { return clock.uptime() > std::chrono::seconds(1000 + 9); }, 50ms));
    ASSERT_TRUE(advanceUntil(clock, [&] { return early->earlyPrefixCount() == 320; }));
    auto reader = FrameReader::start(start(makeSource()));
    ASSERT_TRUE(pumpUntil([&] { return reader->values.size() >= 320; }));
    expectRamp(concat(reader->values));
}

TEST_F(VoiceProcessingSourceTest, FailedEarlyStartIsNotAdoptedTheTakeStartsCold) {
    addRampMicrophone();
    vp.failNextStarts(3); // two calibration attempts and the early attach itself
    auto early = makeSource();
    await(pending.arm(early, std::nullopt, 60000), &clock);
    EXPECT_TRUE(early->earlyStartFailed());
    EXPECT_FALSE(early->isEarly());
    auto take = makeSource();
    auto stream = start(take);
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_claim_first"), "claimed");
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_claim_second"), "empty");
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_path"), "cold");
    EXPECT_TRUE(take->isAttached());
    await(take->stop());
}

TEST_F(VoiceProcessingSourceTest, ClaimedMicrophoneCaptureOfTheOtherKindIsReleased) {
    const auto mic = addRampMicrophone();
    WarmCaptureHolder holder{clock};
    CaptureSessionInputUnit::Slot slot;
    auto capture = AudioCapture::create({.clock = clock,
                                         .catalog = audio,
                                         .meter = meter,
                                         .warmHolder = holder,
                                         .processState = processState,
                                         .preparedGraphs = slot},
                                        mic);
    await(pending.arm(capture, mic, 60000), &clock);
    ASSERT_TRUE(capture->isEarly());
    auto take = makeSource();
    auto stream = start(take);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(take->startupTelemetry().value("startup_capture_path"), "cold");
    await(take->stop());
}

TEST_F(VoiceProcessingSourceTest, UnclaimedPressTimeSourceIsDiscardedAndDetached) {
    addRampMicrophone();
    auto early = makeSource();
    await(pending.arm(early, std::nullopt, 1500), &clock);
    EXPECT_TRUE(early->isAttached());
    ASSERT_TRUE(advanceUntil(clock, [&] { return early->isStopped(); }, 50ms));
    EXPECT_FALSE(engine->activeToken());
    EXPECT_TRUE(meter.consumeCompletedTakeSnapshot());
}

TEST_F(VoiceProcessingSourceTest, ReaderWalkingAwayOrEngineChangeEndsTheTake) {
    addRampMicrophone();
    {
        auto source = makeSource();
        auto stream = start(source);
        EXPECT_TRUE(engine->activeToken());
        stream.cancel();
        ASSERT_TRUE(pumpUntil([&] { return source->isStopped(); }));
        EXPECT_FALSE(engine->activeToken());
    }
    auto source = makeSource();
    auto reader = FrameReader::start(start(source));
    vp.changeConfiguration();
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_TRUE(source->isStopped());
    EXPECT_FALSE(source->isAttached());
    await(source->stop());
}

} // namespace
