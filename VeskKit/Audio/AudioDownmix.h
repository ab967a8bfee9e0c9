#pragma once

#include <vector>

namespace vesk {

// Folds interleaved multi-channel float samples into one channel. Channels
// are summed, not averaged, and the sum is clamped to full scale [-1, 1] (a
// sum that is not a number becomes 1), so a quiet voice on one channel of a
// many-channel interface keeps its level.
namespace AudioDownmix {

// Writes `frames` mono samples into `out`; nothing for frames <= 0. With
// fewer than 2 channels the first `frames` samples are copied unchanged
// (`in` and `out` may be the same storage). Allocates nothing: it runs on the
// audio thread.
void sumInterleavedToMono(const float* in, int frames, int channels, float* out);

// Whole frames only (a trailing partial frame is ignored); empty for no
// channels or fewer samples than channels.
std::vector<float> sumInterleavedToMono(const std::vector<float>& samples, int channels);

} // namespace AudioDownmix

} // namespace vesk
