#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "Platform/Sim/SimVoiceProcessing.h"
#include "VeskKit/Audio/AudioInputDevices.h"
#include "VeskKit/Audio/CaptureSessionInputUnit.h"
#include "VeskKit/Audio/CaptureStartupFacts.h"
#include "VeskKit/Audio/DeviceAudioInputUnit.h"
#include "VeskKit/Audio/MicrophoneMeterTap.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

using InputError = DeviceAudioInputUnit::InputError;

class InputUnitTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioSystem audio{clock};

    AudioDeviceId add(const QString& uid, AudioFormat format, SimAudioSignal signal = SimSilence{},
                      std::optional<AudioTransport> transport = AudioTransport::builtIn) {
        SimAudioDevice device;
        device.uid = uid;
        device.name = uid;
        device.nativeFormat = format;
        device.signal = std::move(signal);
        device.transport = transport;
        return audio.addDevice(device);
    }
};

// MARK: Device input unit

TEST_F(InputUnitTest, DeviceFormatMustLieInTheAcceptedRange) {
    struct Case {
        double rate;
        int channels;
        bool accepted;
    };
    for (const auto& c : {Case{8000, 64, true}, Case{384000, 1, true}, Case{7999, 1, false}, Case{384001, 2, false},
                          Case{48000, 65, false}}) {
        const auto id = add(QStringLiteral("d%1-%2").arg(c.rate).arg(c.channels), {c.rate, c.channels});
        DeviceAudioInputUnit unit(audio);
        try {
            unit.configure(id, false);
            EXPECT_TRUE(c.accepted) << c.rate << "/" << c.channels;
            EXPECT_EQ(unit.hardwareSampleRate(), c.rate);
            EXPECT_EQ(unit.hardwareChannelCount(), c.channels);
        } catch (const InputError& error) {
            EXPECT_FALSE(c.accepted) << c.rate << "/" << c.channels;
            EXPECT_EQ(error.kind(), InputError::Kind::configure);
            EXPECT_EQ(error.status(), -1);
        }
    }
}

TEST_F(InputUnitTest, NoDefaultInputAndStartBeforeConfigure) {
    DeviceAudioInputUnit unit(audio);
    try {
        unit.configure(0, false);
        FAIL();
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::noDevice);
    }
    // With voice processing asked for, the fallback ends the same way.
    SimVoiceProcessingSystem vp(audio);
    DeviceAudioInputUnit echo(audio, &vp);
    try {
        echo.configure(0, true);
        FAIL();
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::noDevice);
    }
    try {
        unit.start([](const float*, int, double) {});
        FAIL();
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::noDevice);
    }
    unit.stop();
    unit.stop();
}

TEST_F(InputUnitTest, FoldsChannelsIntoClampedMonoAndSkipsOversizedBuffers) {
    // Interleaved frames (0.8, 0.7), (-0.6, -0.6), (0.25, -0.25), repeated.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 1600; ++i) {
        for (float v : {0.8f, 0.7f, -0.6f, -0.6f, 0.25f, -0.25f})
            samples.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0f)));
    }
    SimAudioDevice device;
    device.uid = "stereo";
    device.signal = int16Wav(48000, 2, samples);
    device.atEnd = SimSignalEnd::loop;
    device.bufferFrames = 480;
    const auto id = audio.addDevice(device);

    DeviceAudioInputUnit unit(audio);
    unit.configure(id, false);
    std::vector<float> mono;
    double rate = 0;
    unit.start([&](const float* samples, int frames, double sampleRate) {
        mono.insert(mono.end(), samples, samples + frames);
        rate = sampleRate;
    });
    advanceTime(clock, 20ms);
    unit.stop();
    ASSERT_EQ(mono.size(), 960u);
    EXPECT_EQ(rate, 48000);
    EXPECT_FLOAT_EQ(mono[0], 1.0f);
    EXPECT_FLOAT_EQ(mono[1], -1.0f);
    EXPECT_FLOAT_EQ(mono[2], 0.0f);
    EXPECT_EQ(unit.hardwareSampleRate(), 48000); // kept after stop

    device.uid = "huge";
    device.bufferFrames = 16385;
    const auto huge = audio.addDevice(device);
    DeviceAudioInputUnit big(audio);
    big.configure(huge, false);
    int calls = 0;
    big.start([&](const float*, int, double) { ++calls; });
    advanceTime(clock, 400ms, 50ms);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(big.skippedBufferCount(), 1);
}

TEST_F(InputUnitTest, EchoCancellationFallsBackToThePlainInput) {
    const auto id = add("mic", {48000, 1});
    SimVoiceProcessingSystem vp(audio);
    {
        DeviceAudioInputUnit unit(audio, &vp);
        unit.configure(id, true);
        EXPECT_TRUE(unit.isVoiceProcessing());
    }
    vp.failNextEnables();
    DeviceAudioInputUnit unit(audio, &vp);
    unit.configure(id, true);
    EXPECT_FALSE(unit.isVoiceProcessing());
    // No voice processing on this platform at all: the plain input.
    DeviceAudioInputUnit plain(audio);
    plain.configure(0, true);
    EXPECT_FALSE(plain.isVoiceProcessing());
    EXPECT_EQ(plain.device(), id);
}

// MARK: Meter tap

TEST_F(InputUnitTest, MeterTapStreamsSmoothedLevelsUntilStopped) {
    add("loud", {16000, 1}, SimSine{100, 1.0});
    auto tap = MicrophoneMeterTap::create(audio);
    auto reader = StreamReader<float>::start(await(tap->start()));
    EXPECT_THROW(await(tap->start()), MicrophoneMeterError);
    advanceTime(clock, 30ms);
    ASSERT_TRUE(pumpUntil([&] { return reader->values.size() >= 3; }));
    // A full-scale input rises toward 1: 0.3, 0.51, 0.657...
    EXPECT_NEAR(reader->values[0], 0.3, 1e-3);
    EXPECT_NEAR(reader->values[1], 0.51, 1e-3);
    EXPECT_NEAR(reader->values[2], 0.657, 1e-3);
    await(tap->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    EXPECT_EQ(audio.runningStreamCount(), 0);

    // Starting again begins from 0; abandoning the stream stops the input.
    {
        auto stream = await(tap->start());
        advanceTime(clock, 10ms);
        ASSERT_TRUE(pumpUntil([&] { return stream.bufferedCount() == 1; }));
        EXPECT_NEAR(*stream.tryNext(), 0.3, 1e-3);
    }
    ASSERT_TRUE(pumpUntil([&] { return !tap->isRunning(); }));
    EXPECT_EQ(audio.runningStreamCount(), 0);
}

TEST_F(InputUnitTest, MeterTapWithoutAnyInput) {
    auto tap = MicrophoneMeterTap::create(audio);
    try {
        await(tap->start());
        FAIL();
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::noDevice);
    }
    EXPECT_FALSE(tap->isRunning());
}

// MARK: Capture-session input

TEST_F(InputUnitTest, SessionBindsTheDefaultForMissingUidsAndDeliversSixteenKilohertz) {
    const auto fallback = add("default", {44100, 2}, SimSine{440, 0.25});
    const auto usb = add("usb", {48000, 1}, SimSine{440, 0.5});
    CaptureSessionInputUnit::Slot slot;
    struct Case {
        std::optional<QString> uid;
        AudioDeviceId bound;
    };
    for (const auto& c : {Case{std::nullopt, fallback}, Case{QString(), fallback}, Case{QString("gone"), fallback},
                          Case{QString("usb"), usb}}) {
        CaptureSessionInputUnit unit(audio, slot);
        unit.configure(c.uid);
        EXPECT_EQ(unit.boundDevice(), c.bound);
        std::size_t samples = 0;
        float rms = 0;
        unit.start([&](std::span<const std::int16_t> pcm, float level, Duration) {
            samples += pcm.size();
            rms = level;
        });
        advanceTime(clock, 100ms);
        unit.stop();
        EXPECT_NEAR(double(samples), 1600.0, 40.0);
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.02);
    }
    CaptureSessionInputUnit unbound(audio, slot);
    EXPECT_THROW(unbound.start([](auto, float, Duration) {}), CaptureSessionError);
}

TEST_F(InputUnitTest, PreparedGraphsAreAdoptedOnlyWhileCurrent) {
    const auto mic = add("mic", {48000, 1});
    add("other", {48000, 1});
    CaptureSessionInputUnit::Slot slot;

    // Another device's graph is released at configure, which builds its own.
    ASSERT_TRUE(CaptureSessionInputUnit::prepareGraphSilently(audio, "other", slot));
    CaptureSessionInputUnit unit(audio, slot);
    unit.configure(QStringLiteral("mic"));
    EXPECT_FALSE(unit.adoptedPreparedGraph());
    EXPECT_TRUE(slot.isEmpty());

    // A graph whose device went away is not adopted.
    ASSERT_TRUE(CaptureSessionInputUnit::prepareGraphSilently(audio, "other", slot));
    audio.removeDevice(audio.inputDevices()[1].id);
    unit.configure(QStringLiteral("other"));
    EXPECT_FALSE(unit.adoptedPreparedGraph());
    EXPECT_EQ(unit.boundDevice(), mic);

    // A preparation overtaken by a configure loses its graph but reports success.
    const auto ticket = slot.ticket();
    unit.configure(QStringLiteral("mic"));
    EXPECT_FALSE(slot.deposit({}, "mic", ticket));
    EXPECT_TRUE(slot.isEmpty());

    // Two preparations: the second replaces the first and is adopted.
    ASSERT_TRUE(CaptureSessionInputUnit::prepareGraphSilently(audio, "mic", slot));
    ASSERT_TRUE(CaptureSessionInputUnit::prepareGraphSilently(audio, "mic", slot));
    unit.configure(QStringLiteral("mic"));
    EXPECT_TRUE(unit.adoptedPreparedGraph());
    EXPECT_FALSE(CaptureSessionInputUnit::prepareGraphSilently(audio, "nope", slot));
    EXPECT_TRUE(slot.isEmpty());
}

TEST_F(InputUnitTest, FailedSessionStartLeavesNothingBound) {
    add("mic", {48000, 1});
    audio.failNextStarts(AudioInputErrorCode::startFailed);
    CaptureSessionInputUnit unit(audio);
    unit.configure(std::nullopt);
    EXPECT_THROW(unit.start([](auto, float, Duration) {}), CaptureSessionError);
    EXPECT_FALSE(unit.boundDevice());
    EXPECT_THROW(unit.start([](auto, float, Duration) {}), CaptureSessionError);
}

// MARK: Devices

TEST_F(InputUnitTest, DeviceLookupsAndChangeObserver) {
    const auto builtIn = add("built-in", {48000, 1});
    const auto usb = add("usb-1", {48000, 1}, SimSilence{}, AudioTransport::usb);
    const auto bt = add("bt", {16000, 1}, SimSilence{}, AudioTransport::bluetooth);
    AudioInputDevices::setCatalog(&audio);
    EXPECT_EQ(AudioInputDevices::uid(usb), "usb-1");
    EXPECT_TRUE(AudioInputDevices::isBuiltIn(builtIn));
    EXPECT_FALSE(AudioInputDevices::isBuiltIn(usb));
    EXPECT_TRUE(AudioInputDevices::isBuiltInOrUSB(usb));
    EXPECT_FALSE(AudioInputDevices::isBuiltInOrUSB(bt));
    EXPECT_FALSE(AudioInputDevices::isBuiltInOrUSB(999));
    EXPECT_TRUE(AudioInputDevices::defaultInputIsBuiltIn());

    int changes = 0;
    InputDeviceObserver observer([&] { ++changes; });
    observer.stop(); // before start: nothing
    observer.start();
    observer.start();
    audio.setDefaultInputDevice(usb);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(AudioInputDevices::defaultInputIsBuiltIn());
    observer.stop();
    audio.removeDevice(bt);
    EXPECT_EQ(changes, 1);
    audio.setDefaultInputDevice(std::nullopt);
    EXPECT_FALSE(AudioInputDevices::defaultInputIsBuiltIn());
    AudioInputDevices::setCatalog(nullptr);
}

// MARK: Start-up facts

TEST(CaptureProcessState, FirstStartOfTheProcessAndPreparationSinceWake) {
    CaptureProcessState state;
    CaptureStartupFacts first, second, third;
    state.noteCaptureStart(first);
    state.setPreparedSinceWake(true);
    state.noteCaptureStart(second);
    state.noteSystemWake();
    state.noteCaptureStart(third);
    state.noteCaptureStart(first); // the first start recorded in a facts object wins
    EXPECT_EQ(first.snapshot().processFirstStart, true);
    EXPECT_EQ(first.snapshot().preparedBeforeStart, false);
    EXPECT_EQ(second.snapshot().processFirstStart, false);
    EXPECT_EQ(second.snapshot().preparedBeforeStart, true);
    EXPECT_EQ(third.snapshot().preparedBeforeStart, false);
    EXPECT_TRUE(state.anyStartInProcess());
    EXPECT_TRUE(state.startedSinceWake());
}

} // namespace
