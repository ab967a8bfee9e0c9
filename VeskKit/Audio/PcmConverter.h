#pragma once

#include "Platform/AudioDevices.h"
#include "VeskKit/Audio/PcmFormat.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

// Mono sample-rate conversion to 16 kHz: a windowed-sinc (Kaiser) low-pass
// interpolator evaluated through a polyphase coefficient table. Rational rate
// pairs get their exact phases (48 kHz: one phase, a plain decimation by 3);
// odd rates snap to the nearest of at most a few thousand phases. Position is
// kept as an exact integer fraction, so there is no drift over hours. 16 kHz
// input passes through unchanged. State carries across calls: consecutive
// buffers convert as one signal, delayed by half the filter length.
class Resampler {
public:
    static constexpr int outputRate = PcmFormat::sampleRate;

    // Allocates: call off the audio thread. `maxInputFrames` bounds one call;
    // a rate outside 8-384 kHz throws std::invalid_argument.
    void configure(double inputRate, int maxInputFrames);
    bool isConfigured() const { return m_inputRate > 0; }
    std::int64_t inputRate() const { return m_inputRate; }
    // Upper bound of what one process() call of `inputFrames` writes.
    int maxOutputFrames(int inputFrames) const;

    // Feeds `count` (at most maxInputFrames) samples and writes every output
    // sample that is now computable; returns how many. No allocation, no lock.
    int process(const float* input, int count, float* output);
    // Forgets the signal so far (a new take starts from silence).
    void reset();

private:
    std::int64_t m_inputRate = 0;
    bool m_passthrough = false;
    int m_halfWidth = 0;   // W: taps reach W-1 samples back and W ahead
    int m_taps = 0;        // 2W
    std::int64_t m_phases = 0;
    bool m_exactPhases = true;
    std::int64_t m_stepWhole = 0;
    std::int64_t m_stepRem = 0;
    int m_maxInput = 0;
    std::vector<float> m_bank;    // m_phases rows of m_taps coefficients
    std::vector<float> m_history; // pending input, oldest first
    std::int64_t m_historyLength = 0;
    std::int64_t m_position = 0;  // index of the next output's instant in m_history
    std::int64_t m_remainder = 0; // its fraction, in units of 1/outputRate
};

// One device buffer in any layout (16-bit or float, 1 to 64 interleaved
// channels, 8 kHz to 384 kHz) to the system's 16 kHz mono 16-bit samples:
// channels are summed (not averaged) and clamped to full scale, resampled,
// and rounded to 16 bits with saturation. After configure() a conversion
// allocates nothing and takes no lock, so it runs on the audio thread.
class PcmConverter {
public:
    // Allocates the scratch for buffers of up to `maxFrames` frames.
    void configure(const platform::AudioFormat& format, int maxFrames = PcmFormat::maxDeviceBufferFrames);
    bool isConfigured() const { return m_format.isValid(); }
    const platform::AudioFormat& format() const { return m_format; }
    int maxFrames() const { return m_maxFrames; }

    // The converted samples, valid until the next call; empty when the
    // buffer is empty, longer than maxFrames() or not in format().
    std::span<const std::int16_t> convert(const platform::AudioBuffer& buffer);
    // Mono float samples at format().sampleRate.
    std::span<const std::int16_t> convertMono(const float* samples, int frames);
    // The mono samples of the last convert(), before resampling.
    std::span<const float> lastMono() const { return {m_mono.data(), static_cast<std::size_t>(m_lastMonoFrames)}; }
    void reset() { m_resampler.reset(); }

private:
    std::span<const std::int16_t> finish(int monoFrames);

    platform::AudioFormat m_format;
    int m_maxFrames = 0;
    int m_lastMonoFrames = 0;
    Resampler m_resampler;
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    std::vector<std::int16_t> m_output;
};

// Full-scale float to a 16-bit sample: rounded to nearest, saturated; NaN is 0.
std::int16_t floatToPcm16(float sample);

} // namespace vesk
