#include "VeskKit/Audio/PcmConverter.h"

#include "VeskKit/Audio/AudioDownmix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace vesk {

namespace {

// Passband edge as a share of the lower Nyquist frequency: 7.2 kHz of the
// 8 kHz available at 16 kHz, enough for speech, with room for the roll-off.
constexpr double kPassband = 0.9;
// Sinc zero crossings on each side: about 80 dB of stop-band with the window below.
constexpr double kZeroCrossings = 16;
constexpr double kKaiserBeta = 8.0;
// Coefficient table budget (floats) when a rate pair has too many exact phases.
constexpr std::int64_t kBankBudget = 1 << 20;
constexpr std::int64_t kMaxPhases = 4096;
constexpr std::int64_t kMinPhases = 64;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

float dot(const float* a, const float* b, int n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

std::int16_t floatToPcm16(float sample) {
    if (!(sample == sample)) return 0;
    const float scaled = sample * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// MARK: Resampler

void Resampler::configure(double inputRate, int maxInputFrames) {
    const auto rate = std::llround(inputRate);
    if (!platform::AudioFormat::isSupportedRate(double(rate)) || maxInputFrames <= 0)
        throw std::invalid_argument("resampler needs a rate of 8-384 kHz and a buffer size");
    m_inputRate = rate;
    m_maxInput = maxInputFrames;
    m_passthrough = rate == outputRate;
    m_bank.clear();
    m_history.clear();
    if (m_passthrough) return;

    const double ratio = double(outputRate) / double(rate);
    const double cutoff = 0.5 * std::min(1.0, ratio) * kPassband; // cycles per input sample
    m_halfWidth = static_cast<int>(std::ceil(kZeroCrossings / (2 * cutoff)));
    m_taps = 2 * m_halfWidth;
    m_stepWhole = rate / outputRate;
    m_stepRem = rate % outputRate;

    const auto exactPhases = outputRate / std::gcd<std::int64_t>(rate, outputRate);
    m_exactPhases = exactPhases <= kMaxPhases && exactPhases * m_taps <= kBankBudget;
    m_phases = m_exactPhases ? exactPhases : std::clamp<std::int64_t>(kBankBudget / m_taps, kMinPhases, kMaxPhases);

    m_bank.assign(static_cast<std::size_t>(m_phases * m_taps), 0.0f);
    const double i0Beta = besselI0(kKaiserBeta);
    for (std::int64_t p = 0; p < m_phases; ++p) {
        const double frac = double(p) / double(m_phases);
        float* row = m_bank.data() + p * m_taps;
        double sum = 0;
        for (int j = 0; j < m_taps; ++j) {
            // Distance from the output instant to input sample (position - W + 1 + j).
            const double d = frac + (m_halfWidth - 1) - j;
            const double x = d / m_halfWidth;
            if (std::abs(x) >= 1) continue;
            const double arg = 2 * cutoff * d;
            const double sinc = arg == 0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
            const double window = besselI0(kKaiserBeta * std::sqrt(1 - x * x)) / i0Beta;
            const double h = 2 * cutoff * sinc * window;
            row[j] = static_cast<float>(h);
            sum += h;
        }
        // Unity gain at DC for every phase: a constant stays exactly constant.
        if (sum != 0) {
            for (int j = 0; j < m_taps; ++j) row[j] = static_cast<float>(row[j] / sum);
        }
    }
    m_history.assign(static_cast<std::size_t>(m_maxInput + m_taps + m_stepWhole + 4), 0.0f);
    reset();
}

int Resampler::maxOutputFrames(int inputFrames) const {
    if (m_passthrough || m_inputRate <= 0) return inputFrames;
    const auto bound = (std::int64_t(inputFrames) + m_taps + 2) * outputRate / m_inputRate + 2;
    return static_cast<int>(bound);
}

void Resampler::reset() {
    if (m_passthrough || m_history.empty()) return;
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    // The first output instant is the first input sample, with silence before it.
    m_historyLength = m_halfWidth - 1;
    m_position = m_halfWidth - 1;
    m_remainder = 0;
}

int Resampler::process(const float* input, int count, float* output) {
    if (count <= 0) return 0;
    count = std::min(count, m_maxInput);
    if (m_passthrough) {
        std::memcpy(output, input, sizeof(float) * std::size_t(count));
        return count;
    }
    std::memcpy(m_history.data() + m_historyLength, input, sizeof(float) * std::size_t(count));
    m_historyLength += count;

    int produced = 0;
    const std::int64_t half = outputRate / 2;
    for (;;) {
        std::int64_t phase = (m_remainder * m_phases + half) / outputRate;
        std::int64_t position = m_position;
        if (phase >= m_phases) {
            phase -= m_phases;
            position += 1;
        }
        if (position + m_halfWidth >= m_historyLength) break;
        const float* row = m_bank.data() + phase * m_taps;
        output[produced++] = dot(row, m_history.data() + (position - (m_halfWidth - 1)), m_taps);
        m_position += m_stepWhole;
        m_remainder += m_stepRem;
        if (m_remainder >= outputRate) {
            m_remainder -= outputRate;
            m_position += 1;
        }
    }

    // Keep only what later outputs still reach.
    const auto discard = std::min(m_position - (m_halfWidth - 1), m_historyLength);
    if (discard > 0) {
        std::memmove(m_history.data(), m_history.data() + discard,
                     sizeof(float) * std::size_t(m_historyLength - discard));
        m_historyLength -= discard;
        m_position -= discard;
    }
    return produced;
}

// MARK: PcmConverter

void PcmConverter::configure(const platform::AudioFormat& format, int maxFrames) {
    if (!format.isValid() || maxFrames <= 0) throw std::invalid_argument("converter needs a valid format");
    m_format = format;
    m_maxFrames = maxFrames;
    m_resampler.configure(format.sampleRate, maxFrames);
    m_mono.assign(std::size_t(maxFrames), 0.0f);
    const auto outCapacity = std::size_t(m_resampler.maxOutputFrames(maxFrames));
    m_resampled.assign(outCapacity, 0.0f);
    m_output.assign(outCapacity, 0);
    m_lastMonoFrames = 0;
}

std::span<const std::int16_t> PcmConverter::convert(const platform::AudioBuffer& buffer) {
    m_lastMonoFrames = 0;
    if (buffer.frameCount <= 0 || buffer.frameCount > m_maxFrames || !buffer.data) return {};
    if (buffer.format.channelCount != m_format.channelCount || buffer.format.sampleType != m_format.sampleType ||
        buffer.format.sampleRate != m_format.sampleRate)
        return {};
    const int frames = static_cast<int>(buffer.frameCount);
    const int channels = m_format.channelCount;
    if (m_format.sampleType == platform::AudioSampleType::float32) {
        AudioDownmix::sumInterleavedToMono(static_cast<const float*>(buffer.data), frames, channels, m_mono.data());
    } else {
        const auto* samples = static_cast<const std::int16_t*>(buffer.data);
        for (int i = 0; i < frames; ++i) {
            const std::int16_t* frame = samples + std::size_t(i) * channels;
            if (channels < 2) {
                m_mono[i] = float(frame[0]) / 32768.0f;
                continue;
            }
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += float(frame[c]) / 32768.0f;
            m_mono[i] = std::clamp(sum, -1.0f, 1.0f);
        }
    }
    return finish(frames);
}

std::span<const std::int16_t> PcmConverter::convertMono(const float* samples, int frames) {
    m_lastMonoFrames = 0;
    if (frames <= 0 || frames > m_maxFrames || !samples) return {};
    std::memcpy(m_mono.data(), samples, sizeof(float) * std::size_t(frames));
    return finish(frames);
}

std::span<const std::int16_t> PcmConverter::finish(int monoFrames) {
    m_lastMonoFrames = monoFrames;
    const int produced = m_resampler.process(m_mono.data(), monoFrames, m_resampled.data());
    for (int i = 0; i < produced; ++i) m_output[i] = floatToPcm16(m_resampled[i]);
    return {m_output.data(), static_cast<std::size_t>(produced)};
}

} // namespace vesk
