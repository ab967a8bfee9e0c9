#include "VeskKit/Audio/AudioDownmix.h"

#include <algorithm>
#include <cstring>

namespace vesk {

void AudioDownmix::sumInterleavedToMono(const float* in, int frames, int channels, float* out) {
    if (frames <= 0) return;
    if (channels < 2) {
        if (in != out) std::memmove(out, in, sizeof(float) * std::size_t(frames));
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const float* frame = in + std::size_t(i) * std::size_t(channels);
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        out[i] = sum != sum ? 1.0f : std::clamp(sum, -1.0f, 1.0f);
    }
}

std::vector<float> AudioDownmix::sumInterleavedToMono(const std::vector<float>& samples, int channels) {
    if (channels <= 0 || samples.size() < std::size_t(channels)) return {};
    const int frames = static_cast<int>(samples.size() / std::size_t(channels));
    std::vector<float> out(std::size_t(frames), 0.0f);
    sumInterleavedToMono(samples.data(), frames, channels, out.data());
    return out;
}

} // namespace vesk
