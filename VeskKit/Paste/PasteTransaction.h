#pragma once

#include "VeskKit/Core/Json.h"
#include "VeskKit/Paste/PasteTransactionOutcome.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

class CancellationToken;

enum class PasteTransactionRequestKind { selectedEdit, dte, wholeField, heyVeskAuthor, dictation, debugHarness, orbRoute };

// `verified`, `mismatched` and `aborted` are declared for the wire and never
// entered: every ending goes to `consumed` and the outcome tells how.
enum class PasteTransactionState { minted, armed, written, retryArmed, verified, mismatched, aborted, consumed };

QString rawValue(PasteTransactionRequestKind kind);
QString rawValue(PasteTransactionState state);
template <>
std::optional<PasteTransactionRequestKind> fromRaw<PasteTransactionRequestKind>(QStringView raw);
template <>
std::optional<PasteTransactionState> fromRaw<PasteTransactionState>(QStringView raw);

// Why a host write was refused; the write must not happen.
class PasteTransactionRejection : public std::exception {
public:
    enum class Reason { missingHandle, notArmed, targetMismatch, writeBudgetExceeded, consumed };
    explicit PasteTransactionRejection(Reason reason) : m_reason(reason) {}
    Reason reason() const { return m_reason; }
    const char* what() const noexcept override;

private:
    Reason m_reason;
};

QString rawValue(PasteTransactionRejection::Reason reason);

// The field a transaction is bound to. Texts that are blank after trimming
// are left out; the others are kept as given, untrimmed.
struct PasteTransactionTargetBinding {
    std::optional<QString> appBundleID{};
    std::optional<std::int32_t> processID{};
    std::optional<QString> fieldRole{};
    std::optional<QString> fieldSubrole{};
    std::optional<QString> fieldIdentifier{};
    std::optional<QString> surfaceProfileID{};
    std::optional<QString> selectedTextHash{};

    static PasteTransactionTargetBinding make(const std::optional<QString>& appBundleID,
                                              std::optional<std::int32_t> processID,
                                              const std::optional<QString>& fieldRole = std::nullopt,
                                              const std::optional<QString>& fieldSubrole = std::nullopt,
                                              const std::optional<QString>& fieldIdentifier = std::nullopt,
                                              const std::optional<QString>& surfaceProfileID = std::nullopt,
                                              const std::optional<QString>& selectedTextHash = std::nullopt);
    static PasteTransactionTargetBinding fromFieldSignature(const std::optional<HostFieldSignature>& signature,
                                                            const std::optional<QString>& surfaceProfileID,
                                                            const std::optional<QString>& selectedTextHash);

    bool operator==(const PasteTransactionTargetBinding&) const = default;

    // Keys are the field names; absent fields are left out. Decoding keeps
    // values as they come.
    nlohmann::json toJson() const;
    static PasteTransactionTargetBinding fromJson(const nlohmann::json& json);
};

// The record of one write into another application: bound to its field,
// armed with the proof its creator established, held to its write budget,
// ended with exactly one outcome. It performs no input or output itself.
// Every member may be called from any thread; callbacks never run under
// the transaction's lock and must be safe on any thread.
class PasteTransaction {
public:
    using Action = std::function<void()>;
    // Throws to refuse.
    using Validation = std::function<void()>;

    struct Spec {
        QUuid transactionID;
        PasteTransactionRequestKind requestKind;
        PasteTransactionTargetBinding targetBinding;
        PasteProofTier requiredProofTier;
        PasteProofTier actualProofTier;
        int hostWriteBudget;
        int retryBudget;
        std::optional<QUuid> clipboardSnapshotID;
        bool isHeyVeskPlacementOwned;
        Action onHostWritePosted;
        Validation validateGuardedDictationTarget;
        Action onClipboardPublished;
        Validation validateContentBeforeHostMutation;
        Validation validateImmediatelyBeforePaste;
        // The field before a selection made at creation; kept only when it
        // matches the binding.
        std::optional<PrePasteSnapshot> selectionCleanupSnapshot{};
    };

    // Puts back a selection that was prepared and never written; gets the
    // snapshot and the uptime (seconds) of the preparation. Any thread.
    using SelectionSettlement = std::function<QCoro::Task<bool>(PrePasteSnapshot, std::optional<double>)>;

    explicit PasteTransaction(Spec spec);
    PasteTransaction(const PasteTransaction&) = delete;
    PasteTransaction& operator=(const PasteTransaction&) = delete;

    const QUuid transactionID;
    const PasteTransactionRequestKind requestKind;
    const PasteTransactionTargetBinding targetBinding;
    const PasteProofTier requiredProofTier;
    const int hostWriteBudget;
    const int retryBudget;
    const std::optional<QUuid> clipboardSnapshotID;
    const bool isHeyVeskPlacementOwned;
    // Run by the paster before the host write and again before the paste post.
    const Validation validateGuardedDictationTarget;
    // Run by delivery code once the payload is on the pasteboard.
    const Action onClipboardPublished;

    PasteProofTier actualProofTier() const;

    bool arm(PasteProofTier actualProofTier);
    // Throws PasteTransactionRejection.
    void recordHostWrite(const std::optional<QString>& targetBundleID,
                         const std::optional<HostFieldSignature>& fieldSignature);
    void recordHostPost();
    void recordPreparatoryHostMutationPosted();
    bool armRetry(bool fieldUnchanged, bool transientPayloadStillOwned, bool pasteboardChangeCountMatchesWrite);
    void notifyHostWritePosted();
    // Rethrows the callback's error.
    void validateContentBeforeHostMutation();
    // Throws CancellationError when `cancellation` is cancelled before or
    // after the callback, or the callback's error.
    void validateImmediatelyBeforePaste(const CancellationToken& cancellation);

    // A selection prepared for a write that is never posted is settled
    // exactly once, and only while no post has happened.
    bool recordSelectionPreparedForCleanup(const PrePasteSnapshot& snapshot);
    bool recordSelectionReleasedForCleanup(const PrePasteSnapshot& snapshot);
    // Nothing when there is nothing to settle; every caller shares the one
    // result of the one run of `settle`.
    QCoro::Task<std::optional<bool>> settleUnwrittenSelectionOnce(SelectionSettlement settle);
    std::optional<PrePasteSnapshot> unwrittenSelectionCleanupSnapshot() const;
    std::optional<double> unwrittenSelectionCleanupPostUptime() const;

    static bool selectionSnapshotMatchesBinding(const PrePasteSnapshot& snapshot,
                                                const PasteTransactionTargetBinding& binding);
    static bool hasCapturedNativeCleanupCoordinates(const PrePasteSnapshot& snapshot);
    static bool isSameCleanupSelection(const PrePasteSnapshot& a, const PrePasteSnapshot& b);

    void completeVerified();
    void completePostedUnverified();
    void completeMismatchedToOrb();
    void consumeOrbRoute();
    void abort(PasteTransactionOutcome outcome);

    PasteTransactionState state() const;
    std::optional<PasteTransactionOutcome> outcome() const;
    bool hostPostObserved() const;
    bool preparatoryHostMutationObserved() const;
    bool hostWriteAuthorized() const;

private:
    bool targetMatchesLocked(const std::optional<QString>& targetBundleID,
                             const std::optional<HostFieldSignature>& fieldSignature) const;
    void consume(PasteTransactionOutcome outcome);

    const Action m_hostWritePostedAction;
    const Validation m_contentValidationBeforeHostMutation;
    const Validation m_targetValidationImmediatelyBeforePaste;

    mutable std::mutex m_lock;
    PasteProofTier m_actualProofTier;
    PasteTransactionState m_state = PasteTransactionState::minted;
    std::optional<PasteTransactionOutcome> m_outcome;
    int m_hostWritesUsed = 0;
    int m_retriesUsed = 0;
    bool m_hostPostObserved = false;
    bool m_preparatoryHostMutationObserved = false;

    struct Settlement;
    std::optional<PrePasteSnapshot> m_preparedSelectionCleanupSnapshot;
    std::optional<double> m_preparedSelectionPostUptime;
    std::shared_ptr<Settlement> m_preparedSelectionSettlement;
    bool m_selectionCleanupRegistrationConsumed = false;
};

} // namespace vesk
