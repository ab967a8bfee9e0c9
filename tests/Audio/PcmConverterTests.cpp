#include "VeskKit/Audio/AudioDownmix.h"
#include "VeskKit/Audio/AudioInputDevices.h"
#include "VeskKit/Audio/PcmConverter.h"
#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Audio/SharedVoiceProcessingEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace vesk;
using namespace vesk::platform;

namespace {

std::vector<float> sine(double rate, double frequency, double amplitude, int count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[std::size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return out;
}

// Runs `input` through a resampler in the given buffer sizes.
std::vector<float> resample(double rate, const std::vector<float>& input, const std::vector<int>& sizes) {
    Resampler resampler;
    resampler.configure(rate, 16384);
    std::vector<float> out;
    std::vector<float> scratch(std::size_t(resampler.maxOutputFrames(16384)));
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        const int n = std::min<int>(sizes[k++ % sizes.size()], int(input.size() - at));
        const int produced = resampler.process(input.data() + at, n, scratch.data());
        EXPECT_LE(produced, resampler.maxOutputFrames(n));
        out.insert(out.end(), scratch.begin(), scratch.begin() + produced);
        at += std::size_t(n);
    }
    return out;
}

TEST(Resampler, OutputDoesNotDependOnHowTheInputIsCut) {
    for (double rate : {8000.0, 44100.0, 48000.0, 47999.0, 384000.0}) {
        const auto input = sine(rate, 1000, 0.5, int(rate)); // one second
        const auto whole = resample(rate, input, {16384});
        const auto ragged = resample(rate, input, {1, 7, 480, 1023, 16384, 3});
        ASSERT_EQ(whole.size(), ragged.size()) << rate;
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], ragged[i]) << rate << " at " << i;
        // A second at any rate is a second at 16 kHz, less the filter's half-length.
        EXPECT_GE(whole.size(), 15950u) << rate;
        EXPECT_LE(whole.size(), 16001u) << rate;
    }
}

TEST(Resampler, ConstantStaysExactAndToneAboveTheBandIsRemoved) {
    for (double rate : {11025.0, 48000.0, 96000.0}) {
        const std::vector<float> dc(std::size_t(rate), 0.25f);
        const auto out = resample(rate, dc, {4096});
        for (std::size_t i = 200; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-5) << rate;
    }
    // 12 kHz cannot exist at 16 kHz: it must not fold back as a 4 kHz alias.
    const auto high = sine(48000, 12000, 0.5, 48000);
    const auto out = resample(48000, high, {480});
    double energy = 0;
    for (std::size_t i = 200; i < out.size(); ++i) energy += double(out[i]) * out[i];
    EXPECT_LT(std::sqrt(energy / double(out.size() - 200)), 0.5 * 1e-3);
}

TEST(Resampler, RefusesRatesOutsideTheCaptureRange) {
    for (double rate : {0.0, 1.0, 7999.0, 384001.0, 2877227009.0}) {
        Resampler resampler;
        EXPECT_THROW(resampler.configure(rate, 1024), std::invalid_argument) << rate;
        PcmConverter converter;
        EXPECT_THROW(converter.configure({rate, 1, AudioSampleType::int16}, 1024), std::invalid_argument) << rate;
    }
}

TEST(PcmConverter, RefusesBuffersItCannotHoldAndCountsNothingElse) {
    PcmConverter converter;
    converter.configure({48000, 2, AudioSampleType::float32}, 1024);
    std::vector<float> samples(2 * 2048, 0.1f);
    AudioBuffer tooLong{samples.data(), 1025, {48000, 2, AudioSampleType::float32}, {}};
    EXPECT_TRUE(converter.convert(tooLong).empty());
    EXPECT_TRUE(converter.lastMono().empty());
    AudioBuffer otherLayout{samples.data(), 512, {48000, 1, AudioSampleType::float32}, {}};
    EXPECT_TRUE(converter.convert(otherLayout).empty());
    AudioBuffer fine{samples.data(), 1024, {48000, 2, AudioSampleType::float32}, {}};
    EXPECT_FALSE(converter.convert(fine).empty());
    EXPECT_EQ(converter.lastMono().size(), 1024u);
    EXPECT_FLOAT_EQ(converter.lastMono()[0], 0.2f);
}

TEST(PcmConverter, FloatToSixteenBitsRoundsAndSaturates) {
    EXPECT_EQ(floatToPcm16(0.0f), 0);
    EXPECT_EQ(floatToPcm16(1.0f), 32767);
    EXPECT_EQ(floatToPcm16(-1.0f), -32768);
    EXPECT_EQ(floatToPcm16(2.5f), 32767);
    EXPECT_EQ(floatToPcm16(-7.0f), -32768);
    EXPECT_EQ(floatToPcm16(1234.0f / 32768.0f), 1234);
    EXPECT_EQ(floatToPcm16(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(AudioDownmix, SumsChannelsAndClamps) {
    struct Case {
        std::vector<float> interleaved;
        int channels;
        std::vector<float> mono;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0.8f, 0.6f}, 2, {1.0f}},
        {{0.25f, -0.5f}, 2, {-0.25f}},
        {{0.8f, 0.7f, -0.6f, -0.6f, 0.25f, -0.25f}, 2, {1.0f, -1.0f, 0.0f}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, {0.3f, 0.7f}}, // the trailing half frame is ignored
        {{nan, 0.0f}, 2, {1.0f}},
        {{0.5f, -0.25f}, 1, {0.5f, -0.25f}},
        {{0.1f}, 2, {}},
        {{0.1f, 0.2f}, 0, {}},
    };
    for (const auto& c : cases) {
        const auto mono = AudioDownmix::sumInterleavedToMono(c.interleaved, c.channels);
        ASSERT_EQ(mono.size(), c.mono.size());
        for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.mono[i]);
    }
    // In place, one channel: unchanged.
    std::vector<float> same{0.3f, -0.2f};
    AudioDownmix::sumInterleavedToMono(same.data(), 2, 1, same.data());
    EXPECT_FLOAT_EQ(same[1], -0.2f);
}

TEST(FrameAccumulator, CutsWholeFramesInOrderAndHoldsTheRest) {
    FrameAccumulator accumulator;
    std::vector<QByteArray> frames;
    auto sink = [&](QByteArray f) { frames.push_back(std::move(f)); };
    QByteArray bytes;
    for (int i = 0; i < 2000; ++i) bytes.append(char(i % 251));
    accumulator.append(bytes.left(639), sink);
    EXPECT_TRUE(frames.empty());
    accumulator.append(bytes.mid(639, 1), sink);
    ASSERT_EQ(frames.size(), 1u);
    accumulator.append(bytes.mid(640, 800), sink); // 25 ms after a 20 ms frame: one more, 5 ms waiting
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(accumulator.pendingBytes(), 160);
    EXPECT_EQ(frames[0] + frames[1], bytes.left(1280));
    accumulator.clear();
    EXPECT_EQ(accumulator.pendingBytes(), 0);
}

TEST(MicMeter, BarWidth) {
    EXPECT_DOUBLE_EQ(MicMeter::barWidthFraction(0.01f), 0.03);
    EXPECT_NEAR(MicMeter::barWidthFraction(0.5f), 0.5, 1e-7);
    EXPECT_DOUBLE_EQ(MicMeter::barWidthFraction(1.5f), 1.0);
    EXPECT_DOUBLE_EQ(MicMeter::barWidthFraction(-0.2f), 0.0);
    EXPECT_DOUBLE_EQ(MicMeter::barWidthFraction(std::numeric_limits<float>::quiet_NaN()), 1.0);
}

TEST(MicSelection, SystemDefaultIsNeverMissingAnUnpluggedDeviceIs) {
    const std::vector<AudioDeviceInfo> devices = {{1, "built-in", "Built-in", AudioTransport::builtIn, {}},
                                                  {2, "usb-1", "USB", AudioTransport::usb, {}}};
    EXPECT_FALSE(MicSelection::resolved(MicSelection::systemDefaultUID, devices));
    EXPECT_FALSE(MicSelection::isMissing(MicSelection::systemDefaultUID, devices));
    EXPECT_EQ(MicSelection::resolved("usb-1", devices)->id, 2u);
    EXPECT_FALSE(MicSelection::resolved("usb-2", devices));
    EXPECT_TRUE(MicSelection::isMissing("usb-2", devices));
    EXPECT_TRUE(MicSelection::isMissing("USB-1", devices));
}

TEST(SampleRing, KeepsTheNewestWhenTheReaderStallsAndDiscardsBeforeReset) {
    SampleRing ring(100000);
    std::vector<float> in(150000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i);
    ring.write(in.data(), in.size());
    std::vector<float> out;
    ring.drainInto(out);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), 100000u);
    EXPECT_EQ(out.back(), 149999.0f);
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], out[i - 1] + 1);

    ring.write(in.data(), 10);
    ring.reset();
    ring.write(in.data() + 10, 5);
    out.clear();
    ring.drainInto(out);
    EXPECT_EQ(out, (std::vector<float>{10, 11, 12, 13, 14}));

    // Interleaved stereo: the first channel only.
    const float stereo[] = {1, -1, 2, -2, 3, -3};
    ring.writeStrided(stereo, 3, 2);
    out.clear();
    ring.drainInto(out);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
}

} // namespace
