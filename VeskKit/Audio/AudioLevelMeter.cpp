#include "VeskKit/Audio/AudioLevelMeter.h"

#include "VeskKit/Core/Log.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vesk {

VESK_LOGGING_CATEGORY(lcMeter, "AudioLevelMeter")

// MARK: Level math

float AudioLevelMath::normalizedLevel(float rms) {
    const float db = 20.0f * std::log10(std::max(rms, 1e-7f));
    if (db < ceilingDBFS) return (std::max(db, floorDBFS) - floorDBFS) / (ceilingDBFS - floorDBFS);
    return 1.0f;
}

float AudioLevelMath::smoothed(float previous, float next) {
    return previous * (1.0f - emaAlpha) + next * emaAlpha;
}

float AudioLevelMath::dbfs(float normalized) {
    if (normalized < 1.0f) return std::max(normalized, 0.0f) * (ceilingDBFS - floorDBFS) + floorDBFS;
    return ceilingDBFS;
}

float AudioLevelMath::rms(const float* samples, int count) {
    if (count < 1 || !samples) return 0;
    float sum = 0;
    for (int i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

float AudioLevelMath::rms(const std::int16_t* samples, int count) {
    if (count <= 0 || !samples) return 0;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    return static_cast<float>(std::sqrt(sum / count));
}

// MARK: Snapshot

int AudioLevelMeter::CompletedTakeSnapshot::belowMeterFloorRatioPermille() const {
    if (observedFrames <= 0) return 0;
    return std::clamp(static_cast<int>(std::int64_t(belowMeterFloorFrames) * 1000 / observedFrames), 0, 1000);
}

int AudioLevelMeter::dbfs(double percentile, const std::array<int, bucketCount>& histogram) {
    std::int64_t total = 0;
    for (int count : histogram) total += count;
    if (total <= 0) return static_cast<int>(AudioLevelMath::floorDBFS);
    const auto threshold = std::max<std::int64_t>(std::llround(double(total) * percentile), 1);
    std::int64_t running = 0;
    for (int i = 0; i < bucketCount; ++i) {
        running += histogram[i];
        if (running >= threshold) {
            const float level = (float(i) + 0.5f) / float(bucketCount);
            return static_cast<int>(std::lround(AudioLevelMath::dbfs(level)));
        }
    }
    return static_cast<int>(AudioLevelMath::ceilingDBFS);
}

QString AudioLevelMeter::peakBucketLabel(float p) {
    if (p <= 0) return QStringLiteral("below_floor");
    if (p < 30.0f / 57.0f) return QStringLiteral("floor_to_minus30");
    if (p < 42.0f / 57.0f) return QStringLiteral("minus30_to_minus18");
    if (p < 51.0f / 57.0f) return QStringLiteral("minus18_to_minus9");
    return QStringLiteral("above_minus9");
}

// MARK: Meter

AudioLevelMeter& AudioLevelMeter::shared() {
    static AudioLevelMeter meter;
    return meter;
}

AudioLevelMeter::~AudioLevelMeter() {
    std::map<std::uint64_t, LevelStream::Continuation> continuations;
    {
        std::lock_guard lock(m_mutex);
        continuations = m_continuations;
    }
    for (auto& [id, c] : continuations) c.finish();
}

void AudioLevelMeter::ingest(float rms) {
    const float level = AudioLevelMath::normalizedLevel(rms);
    float smoothed;
    {
        std::lock_guard lock(m_mutex);
        if (rms >= m_takePeakRMS) m_takePeakRMS = rms;
        ++m_observedFrames;
        if (level <= 0) ++m_belowMeterFloorFrames;
        m_peakNormalizedLevel = std::max(level, m_peakNormalizedLevel);
        const int bucket = std::clamp(static_cast<int>(float(bucketCount) * level), 0, bucketCount - 1);
        ++m_histogram[bucket];
        m_smoothed = level * AudioLevelMath::emaAlpha + m_smoothed * (1.0f - AudioLevelMath::emaAlpha);
        smoothed = m_smoothed;
    }
    broadcast(smoothed);
}

void AudioLevelMeter::noteDroppedBuffers(std::int64_t count) {
    if (count <= 0) return;
    std::lock_guard lock(m_mutex);
    m_droppedBuffers += count;
}

void AudioLevelMeter::noteDroppedFrames(std::int64_t count) {
    if (count <= 0) return;
    std::lock_guard lock(m_mutex);
    m_droppedFrames += count;
}

LevelStream AudioLevelMeter::levels() {
    auto [stream, continuation] = LevelStream::make(8);
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextSubscriber++;
        m_continuations.emplace(id, continuation);
    }
    continuation.setOnTermination([this, id] {
        std::lock_guard lock(m_mutex);
        m_continuations.erase(id);
    });
    return std::move(stream);
}

void AudioLevelMeter::broadcast(float level) {
    // Copied so that no stream's hand-over runs under the meter's lock. At
    // most a few subscribers exist; the copy is small.
    std::vector<LevelStream::Continuation> targets;
    {
        std::lock_guard lock(m_mutex);
        if (m_continuations.empty()) return;
        targets.reserve(m_continuations.size());
        for (auto& [id, c] : m_continuations) targets.push_back(c);
    }
    for (auto& c : targets) c.yield(level);
}

void AudioLevelMeter::reset() {
    CompletedTakeSnapshot snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot.observedFrames = m_observedFrames;
        snapshot.belowMeterFloorFrames = m_belowMeterFloorFrames;
        snapshot.peakDBFSBucket = peakBucketLabel(m_peakNormalizedLevel);
        snapshot.medianDBFS = dbfs(0.5, m_histogram);
        snapshot.p90DBFS = dbfs(0.9, m_histogram);
        snapshot.peakDBFS = static_cast<int>(std::lround(AudioLevelMath::dbfs(m_peakNormalizedLevel)));
        snapshot.droppedBuffers = m_droppedBuffers;
        snapshot.droppedFrames = m_droppedFrames;
        m_completed = snapshot;
        m_observedFrames = 0;
        m_belowMeterFloorFrames = 0;
        m_peakNormalizedLevel = 0;
        m_histogram.fill(0);
        m_droppedBuffers = 0;
        m_droppedFrames = 0;
        m_smoothed = 0;
        m_takePeakRMS = 0;
    }
    if (snapshot.observedFrames >= 1) {
        qCInfo(lcMeter).nospace() << "take levels: frames=" << snapshot.observedFrames << " median="
                                  << snapshot.medianDBFS << "dBFS p90=" << snapshot.p90DBFS
                                  << "dBFS peak=" << snapshot.peakDBFS
                                  << "dBFS belowFloor=" << snapshot.belowMeterFloorRatioPermille()
                                  << "permille droppedBuffers=" << snapshot.droppedBuffers
                                  << " droppedFrames=" << snapshot.droppedFrames;
    }
    broadcast(0.0f);
}

std::optional<AudioLevelMeter::CompletedTakeSnapshot> AudioLevelMeter::consumeCompletedTakeSnapshot() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_completed, std::nullopt);
}

float AudioLevelMeter::takePeakRMS() const {
    std::lock_guard lock(m_mutex);
    return m_takePeakRMS;
}

} // namespace vesk
