#include "AudioTestSupport.h"

#include "VeskKit/Audio/AudioLevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(AudioLevelMath, NormalizesBetweenFloorAndCeiling) {
    struct Case {
        float rms;
        float level;
    };
    for (const auto& c : {Case{1.0f, 1.0f}, Case{0.708f, 1.0f}, Case{0.0005f, 0.0f}, Case{0.0f, 0.0f},
                          Case{-1.0f, 0.0f}, Case{0.001f, 0.0f}, Case{0.01f, 20.0f / 57.0f}}) {
        EXPECT_NEAR(AudioLevelMath::normalizedLevel(c.rms), c.level, 1e-5) << c.rms;
    }
    EXPECT_FLOAT_EQ(AudioLevelMath::dbfs(0.0f), -60.0f);
    EXPECT_FLOAT_EQ(AudioLevelMath::dbfs(1.0f), -3.0f);
    const std::int16_t half[] = {16384, 16384, -16384};
    EXPECT_FLOAT_EQ(AudioLevelMath::rms(half, 3), 0.5f);
    EXPECT_FLOAT_EQ(AudioLevelMath::rms(half, 0), 0.0f);
}

TEST(AudioLevelMeter, SingleBufferTakesGetTheirPeakLabel) {
    struct Case {
        float rms;
        const char* label;
        int peak;
    };
    for (const auto& c : {Case{0.03f, "floor_to_minus30", -30}, Case{0.04f, "minus30_to_minus18", -28},
                          Case{0.5f, "above_minus9", -6}, Case{0.0005f, "below_floor", -60},
                          Case{0.15f, "minus18_to_minus9", -16}}) {
        AudioLevelMeter meter;
        meter.ingest(c.rms);
        meter.reset();
        const auto snapshot = meter.consumeCompletedTakeSnapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->peakDBFSBucket, c.label) << c.rms;
        EXPECT_EQ(snapshot->peakDBFS, c.peak) << c.rms;
        EXPECT_EQ(snapshot->observedFrames, 1);
    }
}

TEST(AudioLevelMeter, PercentilesRoundToWholeDecibels) {
    AudioLevelMeter meter;
    // Level 32.5/64 sits in bucket 32: (32.5/64) * 57 - 60 = -31.05.
    const float rms = std::pow(10.0f, (32.2f / 64.0f * 57.0f - 60.0f) / 20.0f);
    for (int i = 0; i < 10; ++i) meter.ingest(rms);
    meter.reset();
    auto snapshot = meter.consumeCompletedTakeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->medianDBFS, -31);
    EXPECT_EQ(snapshot->p90DBFS, -31);

    std::array<int, 64> histogram{};
    EXPECT_EQ(AudioLevelMeter::dbfs(0.5, histogram), -60);
    histogram[0] = 3;
    histogram[63] = 7;
    EXPECT_EQ(AudioLevelMeter::dbfs(0.5, histogram), -3);
    EXPECT_EQ(AudioLevelMeter::dbfs(0.2, histogram), -60);
}

TEST(AudioLevelMeter, EmptyTakeSnapshotAndOneConsumerEach) {
    AudioLevelMeter meter;
    meter.reset();
    auto snapshot = meter.consumeCompletedTakeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, (AudioLevelMeter::CompletedTakeSnapshot{0, 0, "below_floor", -60, -60, -60, 0, 0}));
    EXPECT_FALSE(meter.consumeCompletedTakeSnapshot());

    AudioLevelMeter::CompletedTakeSnapshot permille{7, 3, "x", 0, 0, 0, 0, 0};
    EXPECT_EQ(permille.belowMeterFloorRatioPermille(), 428);
}

TEST(AudioLevelMeter, DropsAndPeakBelongToTheTakeUntilReset) {
    AudioLevelMeter meter;
    meter.ingest(0.2f);
    meter.ingest(0.1f);
    meter.noteDroppedBuffers(2);
    meter.noteDroppedFrames(5);
    EXPECT_FLOAT_EQ(meter.takePeakRMS(), 0.2f);
    meter.reset();
    EXPECT_FLOAT_EQ(meter.takePeakRMS(), 0.0f);
    const auto snapshot = meter.consumeCompletedTakeSnapshot();
    EXPECT_EQ(snapshot->droppedBuffers, 2);
    EXPECT_EQ(snapshot->droppedFrames, 5);
    meter.reset();
    EXPECT_EQ(meter.consumeCompletedTakeSnapshot()->droppedFrames, 0);
}

TEST(AudioLevelMeter, SubscribersGetSmoothedLevelsAndZeroAtReset) {
    AudioLevelMeter meter;
    auto reader = StreamReader<float>::start(meter.levels());
    meter.ingest(1.0f);
    meter.ingest(1.0f);
    meter.reset();
    ASSERT_TRUE(pumpUntil([&] { return reader->values.size() == 3; }));
    EXPECT_FLOAT_EQ(reader->values[0], 0.3f);
    EXPECT_FLOAT_EQ(reader->values[1], 0.51f);
    EXPECT_FLOAT_EQ(reader->values[2], 0.0f);
}

} // namespace
