#include "AudioTestSupport.h"

#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/PendingTakeCapture.h"
#include "VeskKit/Audio/PreConnectBuffer.h"
#include "VeskKit/Audio/WarmCaptureHolder.h"
#include "VeskKit/Service/AudioFrameSink.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

// A capture that only records what it was asked to do: the contract seen
// from the pending capture and the warm holder.
struct RecordingCapture : EarlyStartCapture, WarmParkable {
    int starts = 0;
    int discards = 0;
    int expiries = 0;
    QCoro::Task<void> startEarly(std::function<void()>) override {
        ++starts;
        co_return;
    }
    QCoro::Task<void> discardEarly() override {
        ++discards;
        co_return;
    }
    QCoro::Task<void> expireWarm() override {
        ++expiries;
        co_return;
    }
};

// MARK: Pending take capture

class PendingTakeCaptureTest : public ::testing::Test {
protected:
    ManualClock clock;
    PendingTakeCapture pending{clock};

    std::pair<std::shared_ptr<EarlyStartCapture>, QString> claim(std::optional<AudioDeviceId> device) {
        QString decision;
        int decisions = 0;
        auto captured = await(pending.claim(device, [&](const QString& d) {
            decision = d;
            ++decisions;
        }));
        EXPECT_EQ(decisions, 1);
        return {captured, decision};
    }
};

TEST_F(PendingTakeCaptureTest, DeviceDecidesAdoption) {
    struct Case {
        std::optional<AudioDeviceId> armed;
        std::optional<AudioDeviceId> resolved;
        bool adopted;
    };
    for (const auto& c : {Case{73, 73, true}, Case{73, 81, false}, Case{std::nullopt, 73, false},
                          Case{73, std::nullopt, true}, Case{std::nullopt, std::nullopt, true}}) {
        auto capture = std::make_shared<RecordingCapture>();
        await(pending.arm(capture, c.armed));
        EXPECT_EQ(capture->starts, 1);
        auto [claimed, decision] = claim(c.resolved);
        EXPECT_EQ(claimed == capture, c.adopted);
        EXPECT_EQ(decision, c.adopted ? "claimed" : "device_changed");
        EXPECT_EQ(capture->discards, c.adopted ? 0 : 1);
        EXPECT_FALSE(pending.hasPending());
        // No expiry is left behind for it.
        advanceTime(clock, 2000ms, 100ms);
        EXPECT_EQ(capture->discards, c.adopted ? 0 : 1);
    }
    auto [nothing, decision] = claim(73);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(decision, "empty");
}

TEST_F(PendingTakeCaptureTest, UnclaimedCaptureExpiresAfterItsWindowAndNewerArmsReplaceOlder) {
    auto first = std::make_shared<RecordingCapture>();
    auto second = std::make_shared<RecordingCapture>();
    await(pending.arm(first, 1, 1500));
    advanceTime(clock, 1000ms, 100ms);
    await(pending.arm(second, 1, 1500));
    EXPECT_EQ(first->discards, 1);
    // The first arm's timer (due at 1500 ms) must not discard the second.
    advanceTime(clock, 1000ms, 100ms);
    EXPECT_EQ(second->discards, 0);
    EXPECT_TRUE(pending.hasPending());
    advanceTime(clock, 600ms, 100ms);
    EXPECT_EQ(second->discards, 1);
    EXPECT_EQ(first->discards, 1);
    EXPECT_EQ(claim(1).second, "empty");
}

TEST_F(PendingTakeCaptureTest, ClaimWaitsBrieflyForAnArmInFlight) {
    // An arm that comes 100 ms later is adopted.
    const int ticket = pending.beginArming(1500);
    auto capture = std::make_shared<RecordingCapture>();
    std::optional<QString> decision;
    std::shared_ptr<EarlyStartCapture> claimed;
    auto body = [&]() -> QCoro::Task<void> {
        claimed = co_await pending.claim(std::nullopt, [&](const QString& d) { decision = d; });
    };
    auto task = body();
    advanceTime(clock, 100ms);
    EXPECT_FALSE(decision);
    await(pending.arm(capture, std::nullopt, 1500, ticket));
    ASSERT_TRUE(pumpUntil([&] { return decision.has_value(); }));
    EXPECT_EQ(*decision, "claimed");
    EXPECT_EQ(claimed, capture);
    EXPECT_EQ(pending.outstandingTickets(), 0);

    // No arm: "empty" after 250 ms.
    const int stale = pending.beginArming(1500);
    decision.reset();
    auto waiting = body();
    advanceTime(clock, 240ms);
    EXPECT_FALSE(decision);
    advanceTime(clock, 20ms);
    ASSERT_TRUE(pumpUntil([&] { return decision.has_value(); }));
    EXPECT_EQ(*decision, "empty");

    // Releasing the last outstanding ticket ends the wait at once.
    pending.releaseArming(stale);
    const int released = pending.beginArming(1500);
    decision.reset();
    auto early = body();
    pending.releaseArming(released);
    ASSERT_TRUE(pumpUntil([&] { return decision.has_value(); }));
    EXPECT_EQ(*decision, "empty");
}

// MARK: Warm holder

TEST(WarmCaptureHolder, ClaimParkAndLapse) {
    ManualClock clock;
    WarmCaptureHolder holder{clock};
    EXPECT_EQ(await(holder.claim(1)), nullptr);

    auto a = std::make_shared<RecordingCapture>();
    auto b = std::make_shared<RecordingCapture>();
    await(holder.park(a, 1));
    await(holder.park(b, 1));
    EXPECT_EQ(a->expiries, 1); // released once the newer one is stored
    advanceTime(clock, 11000ms, 500ms);
    EXPECT_EQ(await(holder.claim(1)), b);
    advanceTime(clock, 5000ms, 500ms);
    EXPECT_EQ(b->expiries, 0); // a claimed capture is no longer timed

    for (auto [parked, claimedFor] : {std::pair<std::optional<AudioDeviceId>, std::optional<AudioDeviceId>>{1, 2},
                                      {std::nullopt, 1}, {1, std::nullopt}}) {
        auto c = std::make_shared<RecordingCapture>();
        await(holder.park(c, parked));
        EXPECT_EQ(await(holder.claim(claimedFor)), nullptr);
        EXPECT_EQ(c->expiries, 1);
    }

    auto lapsing = std::make_shared<RecordingCapture>();
    await(holder.park(lapsing, 3));
    advanceTime(clock, 12100ms, 500ms);
    EXPECT_EQ(lapsing->expiries, 1);
    EXPECT_EQ(await(holder.claim(3)), nullptr);
    EXPECT_EQ(lapsing->expiries, 1);
}

// MARK: Press-time capture with a real microphone

class PressTimeMicrophoneTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioSystem audio{clock};
    AudioLevelMeter meter;
    WarmCaptureHolder holder{clock};
    CaptureProcessState processState;
    CaptureSessionInputUnit::Slot slot;
    PendingTakeCapture pending{clock};

    std::shared_ptr<AudioCapture> makeCapture(std::optional<AudioDeviceId> device) {
        return AudioCapture::create({.clock = clock,
                                     .catalog = audio,
                                     .meter = meter,
                                     .warmHolder = holder,
                                     .processState = processState,
                                     .preparedGraphs = slot},
                                    device);
    }
    AudioDeviceId addDevice(const QString& uid) {
        SimAudioDevice device;
        device.uid = uid;
        device.nativeFormat = {48000, 2, AudioSampleType::float32};
        device.signal = SimSine{300, 0.2};
        return audio.addDevice(device);
    }
};

TEST_F(PressTimeMicrophoneTest, KeyPressCaptureIsAdoptedWithItsAudio) {
    const auto mic = addDevice("mic");
    auto capture = makeCapture(mic);
    int firstPCM = 0;
    await(pending.arm(capture, mic, PendingTakeCapture::defaultExpiryMs, std::nullopt, [&] { ++firstPCM; }));
    advanceTime(clock, 400ms);
    EXPECT_EQ(firstPCM, 1);
    auto claimed = std::dynamic_pointer_cast<AudioCapture>(await(pending.claim(mic)));
    ASSERT_EQ(claimed, capture);
    auto reader = FrameReader::start(await(claimed->start()));
    advanceTime(clock, 2000ms); // past the 1500 ms expiry: nothing discards an adopted capture
    EXPECT_TRUE(capture->isCapturing());
    await(claimed->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));
    // The 400 ms before adoption arrive first, then the rest, 2.4 s in all.
    EXPECT_GE(reader->values.size(), 119u);
    EXPECT_EQ(capture->startupFacts().snapshot().adoptedPrefixFrames, 19);
}

TEST_F(PressTimeMicrophoneTest, UnclaimedOrForeignDeviceCaptureReleasesTheMicrophone) {
    const auto mic = addDevice("mic");
    const auto other = addDevice("other");
    auto expiring = makeCapture(mic);
    await(pending.arm(expiring, mic));
    EXPECT_EQ(audio.runningStreamCount(), 1);
    advanceTime(clock, 1400ms, 100ms);
    EXPECT_EQ(audio.runningStreamCount(), 1);
    advanceTime(clock, 200ms, 100ms);
    ASSERT_TRUE(pumpUntil([&] { return audio.runningStreamCount() == 0; }));
    EXPECT_FALSE(expiring->isCapturing());

    auto mismatched = makeCapture(mic);
    await(pending.arm(mismatched, mic));
    EXPECT_EQ(await(pending.claim(other)), nullptr);
    EXPECT_EQ(audio.runningStreamCount(), 0);
    EXPECT_FALSE(mismatched->isCapturing());
}

// MARK: Pre-connect buffer

struct RecordingSink : AudioFrameSink {
    std::vector<std::pair<QByteArray, bool>> frames;
    void enqueueNewAudio(const QByteArray& frame, bool capExempt) override { frames.emplace_back(frame, capExempt); }
};

QByteArray frame(int n) {
    return QByteArray(640, char(n));
}

TEST(PreConnectBuffer, KeepsTheNewestAndFlushesInOrder) {
    PreConnectBuffer buffer(3);
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(buffer.enqueue(frame(i)));
    EXPECT_EQ(buffer.frameCount(), 3);
    EXPECT_EQ(buffer.evictedFrameCount(), 2);
    RecordingSink sink;
    qsizetype bytes = 0;
    EXPECT_EQ(await(buffer.flush(PreConnectBuffer::streamSender(sink, [&](qsizetype n) { bytes += n; }))), 3);
    ASSERT_EQ(sink.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.frames[std::size_t(i)].first, frame(i + 3));
        EXPECT_TRUE(sink.frames[std::size_t(i)].second);
    }
    EXPECT_EQ(bytes, 3 * 640);
    EXPECT_TRUE(buffer.isFlushed());
    EXPECT_FALSE(buffer.enqueue(frame(6)));
    EXPECT_EQ(buffer.frameCount(), 0);

    PreConnectBuffer empty(PreConnectBuffer::takeMaxFrames);
    EXPECT_EQ(await(empty.flush(PreConnectBuffer::streamSender(sink))), 0);
    EXPECT_TRUE(empty.isFlushed());
}

TEST(PreConnectBuffer, TakeSizedBufferKeepsOrderWhileFramesArriveDuringTheFlush) {
    PreConnectBuffer buffer(PreConnectBuffer::takeMaxFrames);
    for (int i = 0; i < 2600; ++i) buffer.enqueue(QByteArray::number(i));
    EXPECT_EQ(buffer.evictedFrameCount(), 100);
    ManualClock clock;
    std::vector<QByteArray> sent;
    int next = 2600;
    // A slow sender: capture keeps going while it waits.
    auto flush = buffer.flush([&](QByteArray f) -> QCoro::Task<void> {
        sent.push_back(f);
        if (next < 2610) buffer.enqueue(QByteArray::number(next++));
        co_await clock.sleep(1ms);
    });
    const int count = await(std::move(flush), &clock, 1ms);
    EXPECT_EQ(count, 2510);
    ASSERT_EQ(sent.size(), 2510u);
    for (int i = 0; i < 2510; ++i) ASSERT_EQ(sent[std::size_t(i)], QByteArray::number(i + 100));
    EXPECT_FALSE(buffer.enqueue("late"));
}

TEST(PreConnectBuffer, FailedSendLosesThatFrameAndKeepsTheRestOpen) {
    PreConnectBuffer buffer(10);
    for (int i = 1; i <= 4; ++i) buffer.enqueue(frame(i));
    std::vector<QByteArray> sent;
    auto sender = [&](QByteArray f) -> QCoro::Task<void> {
        if (f == frame(2)) throw std::runtime_error("socket closed");
        sent.push_back(f);
        co_return;
    };
    EXPECT_THROW(await(buffer.flush(sender)), std::runtime_error);
    EXPECT_EQ(sent, std::vector<QByteArray>{frame(1)});
    EXPECT_EQ(buffer.frameCount(), 2);
    EXPECT_FALSE(buffer.isFlushed());
    buffer.discard();
    EXPECT_TRUE(buffer.isFlushed());
    EXPECT_EQ(buffer.frameCount(), 0);
    EXPECT_FALSE(buffer.enqueue(frame(9)));
}

} // namespace
