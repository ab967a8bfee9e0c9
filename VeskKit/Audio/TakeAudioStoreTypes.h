#pragma once

#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Contracts/CaptureTenantScope.h"
#include "VeskKit/Core/RawValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vesk {

// The value types of the retained take audio store. They live apart from the
// store so that its write queue can use the result types without the store;
// `TakeAudioStore` inherits them, so callers write `TakeAudioStore::IndexEntry`.
struct TakeAudioStoreTypes {
    // MARK: Capacity and write results

    // Cases in this order (allCases).
    enum class CapacityBlockReason { byteLimit, takeLimit, diskSpace, writeQueueFull };
    static constexpr std::array<CapacityBlockReason, 4> allCapacityBlockReasons{
        CapacityBlockReason::byteLimit, CapacityBlockReason::takeLimit, CapacityBlockReason::diskSpace,
        CapacityBlockReason::writeQueueFull};

    // The result of writing one frame.
    struct AppendResult {
        enum class Kind { storageFull, appended, writeFailed };
        Kind kind = Kind::appended;
        // Present exactly for storageFull.
        std::optional<CapacityBlockReason> reason;

        static AppendResult storageFull(CapacityBlockReason why) { return {Kind::storageFull, why}; }
        static AppendResult appended() { return {Kind::appended, std::nullopt}; }
        static AppendResult writeFailed() { return {Kind::writeFailed, std::nullopt}; }
        bool isAppended() const { return kind == Kind::appended; }
        bool operator==(const AppendResult&) const = default;
    };

    // The result of offering one frame to the write queue.
    struct AdmissionResult {
        bool isAccepted = true;
        // Meaningful only when not accepted.
        AppendResult rejection;

        static AdmissionResult accepted() { return {true, AppendResult::appended()}; }
        static AdmissionResult rejected(AppendResult why) { return {false, why}; }
        bool operator==(const AdmissionResult&) const = default;
    };

    struct CapacitySnapshot {
        std::int64_t retainedBytes = 0;
        std::int64_t retainedTakes = 0;
        std::int64_t remainingPolicyBytes = 0;
        std::optional<std::int64_t> availableVolumeBytes;
        std::optional<CapacityBlockReason> blockReason;

        bool canStartNewTake() const { return !blockReason.has_value(); }
        bool operator==(const CapacitySnapshot&) const = default;
    };

    // MARK: Index records

    // Cases in this order.
    enum class LifecycleState { recording, sealedPending, retryable, replayInFlight, recovered, dismissed, expired };
    static bool isTerminal(LifecycleState state) {
        return state == LifecycleState::recovered || state == LifecycleState::dismissed ||
               state == LifecycleState::expired;
    }

    struct RetryContext {
        QString sourceRaw;
        std::optional<QString> appBundleID;
        std::optional<QString> appName;
        std::optional<QString> languageHint;
        bool autoEdit = false;
        // Capture is refused when this is empty.
        QString parentTraceID;
        std::optional<double> durationSeconds;
        std::optional<CaptureTenantScope> tenantScope;
        std::optional<bool> incognito;

        bool operator==(const RetryContext&) const = default;
        nlohmann::json toJson() const;
        static RetryContext fromJson(const nlohmann::json& object);
    };

    // Retry bookkeeping that the caller computes; the store only keeps it.
    struct RetrySchedule {
        RetrySchedule() = default;
        // Negative counts are stored as 0.
        RetrySchedule(std::int64_t attemptCount, std::int64_t backoffRung, std::optional<QDateTime> lastAttemptAt = {},
                      std::optional<QDateTime> nextAttemptAt = {}, std::optional<QString> lastErrorClass = {},
                      std::optional<QString> needsUserAction = {});

        std::int64_t attemptCount = 0;
        std::int64_t backoffRung = 0;
        std::optional<QDateTime> lastAttemptAt;
        std::optional<QDateTime> nextAttemptAt;
        std::optional<QString> lastErrorClass;
        std::optional<QString> needsUserAction;

        bool operator==(const RetrySchedule&) const = default;
        nlohmann::json toJson() const;
        static RetrySchedule fromJson(const nlohmann::json& object);
    };

    // One retained take: an element of "index.json".
    struct IndexEntry {
        // Canonical upper-case UUID text; also the stem of the take's file name.
        QString takeID;
        QDateTime createdAt;
        std::optional<QString> userId;
        std::optional<QString> sessionID;
        std::int64_t byteCount = 0;
        QString failureLabel;
        std::optional<int> formatVersion;
        std::optional<RetryContext> retryContext;
        std::optional<LifecycleState> lifecycleState;
        std::optional<QString> replayOperationID;
        std::optional<RetrySchedule> retrySchedule;

        // The stored state, else recording for the in-progress label, else retryable.
        LifecycleState resolvedLifecycleState() const;
        bool operator==(const IndexEntry&) const = default;
        nlohmann::json toJson() const;
        static IndexEntry fromJson(const nlohmann::json& object);
    };

    // MARK: Reads and deletion results

    struct SequencedFrame {
        std::uint64_t sequence = 0;
        QByteArray data;
        bool operator==(const SequencedFrame&) const = default;
    };

    // Cases in this order.
    enum class RecoveryDeletionResult { deleted, cleanupPending, rejected };
    static bool cleanupComplete(RecoveryDeletionResult r) { return r == RecoveryDeletionResult::deleted; }
    static bool recoveryFinalized(RecoveryDeletionResult r) { return r != RecoveryDeletionResult::rejected; }

    // Why a retained recording could not be read or exported; what() is the
    // sentence the user sees.
    class ExportError : public std::runtime_error {
    public:
        enum class Kind { unavailable, truncatedFile, tooLarge };
        explicit ExportError(Kind kind);
        Kind kind() const { return m_kind; }
        static QString description(Kind kind);

    private:
        Kind m_kind;
    };

    // MARK: Constants

    static constexpr std::int64_t defaultMaxTotalBytes = 1'073'741'824;
    static constexpr int defaultMaxRetainedTakes = 100;
    static constexpr std::int64_t minimumVolumeReserveBytes = 268'435'456;
    static constexpr std::int64_t defaultMaxPendingWriteBytes = 1'310'720;
    static constexpr int rawPCMFormatVersion = 2;
    static constexpr int legacyEncryptedFormatVersion = 1;
    static constexpr const char* inProgressLabel = "recording";
    static constexpr const char* appInterruptedLabel = "app_interrupted";
    static constexpr const char* incompleteLabel = "local_audio_incomplete";
    static constexpr const char* recoveredIndexLabel = "recovered_index";
    static constexpr const char* legacyUnavailableLabel = "legacy_encrypted_audio_unavailable";
    static constexpr std::string_view legacyEncryptedMagic = "VESKAUD1";
    static constexpr std::int64_t flushThresholdBytes = 65'536;
    static constexpr std::int64_t frameBytes = 640;
    // The largest PCM payload whose RIFF size still fits 32 bits.
    static constexpr std::int64_t maxWavPayloadBytes = PcmFormat::maxWavPayloadBytes;
    // The largest sequence whose byte offset fits 64 unsigned bits.
    static constexpr std::uint64_t maxAddressableSequence = UINT64_MAX / 640;
};

// "byte_limit", "take_limit", "disk_space", "write_queue_full".
QString rawValue(TakeAudioStoreTypes::CapacityBlockReason reason);
// "recording", "sealed_pending", "retained_retryable", "replay_in_flight",
// "recovered", "dismissed", "expired".
QString rawValue(TakeAudioStoreTypes::LifecycleState state);
template <>
std::optional<TakeAudioStoreTypes::CapacityBlockReason> fromRaw<TakeAudioStoreTypes::CapacityBlockReason>(
    QStringView raw);
template <>
std::optional<TakeAudioStoreTypes::LifecycleState> fromRaw<TakeAudioStoreTypes::LifecycleState>(QStringView raw);

} // namespace vesk
