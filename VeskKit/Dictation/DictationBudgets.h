#pragma once

#include <array>
#include <cstdint>

namespace vesk {

// The fixed timing budgets, frame caps and ratios of a dictation take,
// shared by the take driver, its recovery, the stream client and the orb's
// flow engine. Compiled constants, never settings. Names ending in `Ms` are
// milliseconds; one audio frame is 20 ms of audio.
struct DictationBudgets {
    DictationBudgets() = delete;

    static constexpr double finalTimeoutMs = 20000;
    static constexpr double processingStillWorkingMs = 3000;
    static constexpr double processingLongerThanUsualMs = 9000;
    static constexpr double formattingProgressDeliveryMarginMs = 5000;
    static constexpr double formattingProgressAbsoluteCapMs = 120000;
    static constexpr double deliveryWaitHardCeilingMs = 60000;
    static constexpr double autoRecoveryVisibleCapMs = 60000;
    static constexpr double autoRecoverySealWaitMs = 5000;
    static constexpr double autoRecoveryMaxAudioMs = 300000;
    static constexpr double audioFrameMs = 20;
    static constexpr double ackTimeoutMs = 4000;
    static constexpr double readyTimeoutMs = 15000;
    static constexpr double authRefreshTimeoutMs = 4000;
    static constexpr double pingIntervalMs = 20000;
    static constexpr double nativePingTimeoutMs = 8000;
    static constexpr std::int64_t maxPendingAudioFrames = 1500;
    static constexpr std::int64_t linkLostBufferCapFrames = 3000;
    static constexpr double staleStopChainRecoveryMs = 15000;
    static constexpr double staleListeningTakeCapMs = 600000;
    static constexpr double authRefreshLeadSeconds = 180;
    // More dropped frames than this, without addressed audio, degrade a take.
    static constexpr std::int64_t audioDegradedFrameThreshold = 50;
    static constexpr double openConnectBudgetMs = 12000;
    static constexpr double connectionWaitingNoticeMs = 4000;
    static constexpr double openRetryGapMs = 50;
    static constexpr std::array<double, 4> openRetryBackoffGapsMs{50, 250, 500, 1000};
    static constexpr double openAttemptAckTimeoutMs = 4000;
    static constexpr double postStopOpeningGraceMs = 20000;
    // Entry n serves attempt n; the last entry serves every later attempt.
    static constexpr std::array<double, 5> liveReconnectGapsMs{250, 1000, 2000, 5000, 10000};
    static constexpr double liveReconnectHealthyMs = 10000;
    static constexpr std::int64_t liveReconnectBadStreakCap = 6;
    static constexpr double liveReconnectCooldownMs = 300000;
    static constexpr std::uint64_t liveReconnectCatchUpBatchFrames = 100;
    static constexpr double liveReconnectAckStallMs = 15000;
    static constexpr double offlineBudgetPollMs = 5000;
    static constexpr double offlineCaptureHardStopFraction = 0.98;
    static constexpr double retryReplayPace = 1.0;
    static constexpr double offlineEscalateMs = 60000;

    // The pause before retry `forRetry` (1 for the first) of opening the
    // stream: 50 ms up to the first retry, then 250, 500 and 1000 ms.
    static constexpr double openRetryGap(std::int64_t forRetry) {
        const std::int64_t k = forRetry < 4 ? forRetry : 4;
        const std::size_t index = k < 2 ? 0 : static_cast<std::size_t>(k - 1);
        return openRetryBackoffGapsMs[index];
    }
};

} // namespace vesk
