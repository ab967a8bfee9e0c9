#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "Platform/Sim/SimVoiceProcessing.h"
#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/LiveAudioSource.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

class LiveAudioSourceTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioSystem audio{clock};
    SimVoiceProcessingSystem voiceProcessing{audio};
    AudioLevelMeter meter;
    WarmCaptureHolder holder{clock};
    CaptureProcessState processState;
    CaptureSessionInputUnit::Slot slot;
    PendingTakeCapture pending{clock};

    AudioCapture::Environment captureEnv() {
        return {.clock = clock,
                .catalog = audio,
                .meter = meter,
                .warmHolder = holder,
                .processState = processState,
                .preparedGraphs = slot,
                .voiceProcessing = &voiceProcessing};
    }
    std::shared_ptr<LiveAudioSource> makeSource(std::optional<AudioDeviceId> device, bool echoCancellation) {
        return LiveAudioSource::create({captureEnv(), pending}, device, echoCancellation);
    }
    AudioDeviceId addDevice(const QString& uid, AudioTransport transport) {
        SimAudioDevice device;
        device.uid = uid;
        device.transport = transport;
        device.nativeFormat = {48000, 1, AudioSampleType::float32};
        device.signal = SimSine{300, 0.2};
        return audio.addDevice(device);
    }
    // An external microphone keeps running after its take: parked warm.
    std::shared_ptr<AudioCapture> parkWarmCapture() {
        auto capture = AudioCapture::create(captureEnv());
        auto stream = await(capture->start());
        await(capture->stop());
        EXPECT_TRUE(capture->isParked());
        return capture;
    }
};

TEST_F(LiveAudioSourceTest, StartAdoptsThePressTimeCaptureThenAWarmOneThenOpensCold) {
    struct Case {
        const char* name;
        bool armed;
        bool warm;
        bool echoCancellation;
        const char* path;
        const char* firstClaim;
        const char* secondClaim; // nullptr: no second claim
    };
    const Case cases[] = {
        {"press-time capture", true, true, false, "early_slot", "claimed", nullptr},
        {"warm capture", false, true, false, "warm_slot", "empty", "empty"},
        {"echo cancellation skips the warm capture", false, true, true, "cold", "empty", "empty"},
        {"nothing to adopt", false, false, false, "cold", "empty", "empty"},
    };
    const auto mic = addDevice(QStringLiteral("usb-mic"), AudioTransport::usb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<AudioCapture> warm = c.warm ? parkWarmCapture() : nullptr;
        std::shared_ptr<AudioCapture> early;
        if (c.armed) {
            early = AudioCapture::create(captureEnv(), mic);
            await(pending.arm(early, mic));
            advanceTime(clock, 100ms);
        }
        auto source = makeSource(std::nullopt, c.echoCancellation);
        const auto before = clock.uptime();
        auto reader = FrameReader::start(await(source->start(), &clock, 1ms));
        const auto telemetry = source->startupTelemetry();
        EXPECT_EQ(telemetry.value("startup_capture_path"), c.path);
        EXPECT_EQ(telemetry.value("startup_capture_claim_first"), c.firstClaim);
        EXPECT_EQ(telemetry.contains("startup_capture_claim_second"), c.secondClaim != nullptr);
        if (c.secondClaim) {
            EXPECT_EQ(telemetry.value("startup_capture_claim_second"), c.secondClaim);
            // The second claim comes 30 ms after the first.
            EXPECT_GE(clock.uptime() - before, LiveAudioSource::secondClaimDelay);
        }
        // What the capture reported while starting is kept too.
        EXPECT_TRUE(telemetry.contains("startup_capture_state") || telemetry.contains("startup_capture_backend"));
        const auto adopted = source->capture();
        if (c.armed) EXPECT_EQ(adopted, early);
        else if (std::string(c.path) == "warm_slot") EXPECT_EQ(adopted, warm);
        else EXPECT_TRUE(adopted != warm && adopted != early);
        ASSERT_TRUE(source->captureStartupFacts().has_value());
        EXPECT_EQ(*source->captureStartupFacts(), adopted->startupFacts().snapshot());
        // The warm capture a cold start passed over is still parked.
        EXPECT_EQ(holder.isHolding(), c.warm && std::string(c.path) != "warm_slot");

        advanceTime(clock, 200ms);
        await(source->stop());
        ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
        EXPECT_GE(reader->values.size(), 9u);
        // Leave no capture parked for the next case.
        if (const auto parked = await(holder.claim(mic))) await(parked->expireWarm());
    }
}

TEST_F(LiveAudioSourceTest, BeforeStartItReportsNothingAndStopDoesNothing) {
    addDevice(QStringLiteral("built-in"), AudioTransport::builtIn);
    auto source = makeSource(std::nullopt, false);
    EXPECT_TRUE(source->startupTelemetry().isEmpty());
    EXPECT_FALSE(source->captureStartupFacts().has_value());
    await(source->stop());
    EXPECT_EQ(source->capture(), nullptr);
    EXPECT_EQ(audio.runningStreamCount(), 0);
}

TEST_F(LiveAudioSourceTest, FailedStartKeepsTheCaptureSoStopReleasesIt) {
    addDevice(QStringLiteral("built-in"), AudioTransport::builtIn);
    audio.failNextStarts(AudioInputErrorCode::startFailed, 2);
    auto source = makeSource(std::nullopt, false);
    EXPECT_ANY_THROW(await(source->start(), &clock, 5ms));
    ASSERT_NE(source->capture(), nullptr);
    EXPECT_EQ(source->startupTelemetry().value("startup_capture_path"), "cold");
    await(source->stop());
    EXPECT_FALSE(source->capture()->isCapturing());
    EXPECT_EQ(audio.runningStreamCount(), 0);
}

} // namespace
