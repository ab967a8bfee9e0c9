#include "VeskKit/Audio/PcmConverter.h"
#include "VeskKit/Audio/PcmFormat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace vesk;

namespace {

// The capture path's CPU cost: device buffers of 10 ms converted to 16 kHz
// mono 16-bit and cut into 640-byte frames. One iteration is one second of
// audio; "realtime" is seconds of audio per second of CPU (the ratio to real
// time), "frames" the 20 ms frames produced per second of CPU.
template <typename Sample>
void convertOneSecond(benchmark::State& state, double rate, int channels, platform::AudioSampleType type) {
    const platform::AudioFormat format{rate, channels, type};
    const int bufferFrames = static_cast<int>(rate / 100);
    // One second of a tone, prepared outside the timed loop.
    std::vector<std::vector<Sample>> second(100, std::vector<Sample>(std::size_t(bufferFrames) * std::size_t(channels)));
    for (int b = 0; b < 100; ++b) {
        for (int i = 0; i < bufferFrames; ++i) {
            const double s = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * double(b * bufferFrames + i) / rate);
            for (int c = 0; c < channels; ++c) {
                if constexpr (std::is_same_v<Sample, float>) {
                    second[std::size_t(b)][std::size_t(i * channels + c)] = float(s);
                } else {
                    second[std::size_t(b)][std::size_t(i * channels + c)] = Sample(s * 32767);
                }
            }
        }
    }
    PcmConverter converter;
    converter.configure(format);
    FrameAccumulator accumulator;
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (const auto& buffer : second) {
            const auto pcm = converter.convert(platform::AudioBuffer{buffer.data(), bufferFrames, format, {}});
            accumulator.append(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2),
                               [&](QByteArray frame) {
                                   benchmark::DoNotOptimize(frame.constData());
                                   ++frames;
                               });
        }
    }
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_Capture48kStereoFloatTo16kFrames(benchmark::State& state) {
    convertOneSecond<float>(state, 48000, 2, platform::AudioSampleType::float32);
}
BENCHMARK(BM_Capture48kStereoFloatTo16kFrames)->Unit(benchmark::kMillisecond);

void BM_Capture44kStereoInt16To16kFrames(benchmark::State& state) {
    convertOneSecond<std::int16_t>(state, 44100, 2, platform::AudioSampleType::int16);
}
BENCHMARK(BM_Capture44kStereoInt16To16kFrames)->Unit(benchmark::kMillisecond);

} // namespace
