#pragma once

#include "VeskKit/Core/AsyncStream.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace vesk {

// The one level scale: RMS to dBFS, normalized between -60 and -3 dBFS and
// smoothed with weight 0.3 for the new value.
namespace AudioLevelMath {
inline constexpr float floorDBFS = -60.0f;
inline constexpr float ceilingDBFS = -3.0f;
inline constexpr float emaAlpha = 0.3f;

// 0 at or below the floor, 1 at or above the ceiling.
float normalizedLevel(float rms);
float smoothed(float previous, float next);
float dbfs(float normalized);
// Squares summed in single precision; 0 for no samples.
float rms(const float* samples, int count);
// Each sample over 32768, squares summed in double precision; 0 for no samples.
float rms(const std::int16_t* samples, int count);
} // namespace AudioLevelMath

// The take's microphone level: capture paths feed the RMS of every device
// buffer; subscribers (the orb) get the smoothed level; the statistics of the
// current take (buffers, below-floor buffers, peak, a 64-bucket histogram and
// the audio lost on the way) are condensed at reset() into a snapshot that
// the take driver consumes once. Callable from any thread; ingest() allocates
// nothing.
class AudioLevelMeter {
public:
    static constexpr int bucketCount = 64;

    struct CompletedTakeSnapshot {
        int observedFrames = 0;        // device buffers ingested in the take
        int belowMeterFloorFrames = 0; // of those, at or below -60 dBFS
        QString peakDBFSBucket;
        int medianDBFS = -60;
        int p90DBFS = -60;
        int peakDBFS = -60;
        // Audio the take lost before it reached its reader: device buffers
        // refused on the audio thread (too long, or the hand-over full) and
        // frames dropped because the reader lagged behind a full stream.
        std::int64_t droppedBuffers = 0;
        std::int64_t droppedFrames = 0;

        int belowMeterFloorRatioPermille() const;
        bool operator==(const CompletedTakeSnapshot&) const = default;
    };

    static AudioLevelMeter& shared();

    AudioLevelMeter() = default;
    ~AudioLevelMeter(); // ends every subscriber's stream
    AudioLevelMeter(const AudioLevelMeter&) = delete;
    AudioLevelMeter& operator=(const AudioLevelMeter&) = delete;

    void ingest(float rms);
    void noteDroppedBuffers(std::int64_t count);
    void noteDroppedFrames(std::int64_t count);
    // A new subscriber stream of smoothed levels, keeping the newest 8.
    LevelStream levels();
    // Closes the take: stores its snapshot (also for a take of no buffers),
    // logs it when it saw audio, zeroes the statistics and sends 0.
    void reset();
    // The stored snapshot, once.
    std::optional<CompletedTakeSnapshot> consumeCompletedTakeSnapshot();
    // Largest raw RMS since the last reset.
    float takePeakRMS() const;

    static int dbfs(double percentile, const std::array<int, bucketCount>& histogram);
    static QString peakBucketLabel(float peakNormalizedLevel);

private:
    void broadcast(float level);

    mutable std::mutex m_mutex;
    std::map<std::uint64_t, LevelStream::Continuation> m_continuations;
    std::uint64_t m_nextSubscriber = 1;
    float m_smoothed = 0;
    int m_observedFrames = 0;
    int m_belowMeterFloorFrames = 0;
    float m_peakNormalizedLevel = 0;
    std::array<int, bucketCount> m_histogram{};
    std::int64_t m_droppedBuffers = 0;
    std::int64_t m_droppedFrames = 0;
    float m_takePeakRMS = 0;
    std::optional<CompletedTakeSnapshot> m_completed;
};

} // namespace vesk
