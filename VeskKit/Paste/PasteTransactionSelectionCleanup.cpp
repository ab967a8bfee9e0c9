#include "Platform/Clock.h"
#include "VeskKit/Paste/PasteTransaction.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace vesk {

namespace {

bool sameUtf8(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b) return !a && !b;
    return a->toUtf8() == b->toUtf8();
}

QCoro::Task<void> runSettlement(PasteTransaction::SelectionSettlement settle, PrePasteSnapshot snapshot,
                                std::optional<double> uptime, std::shared_ptr<QPromise<bool>> promise) {
    promise->start();
    bool settled = false;
    try {
        settled = co_await settle(std::move(snapshot), uptime);
    } catch (...) {
        // A settling function that throws settled nothing; its waiters still hear.
    }
    promise->addResult(settled);
    promise->finish();
}

} // namespace

// The one run of a settling function, shared by every caller.
struct PasteTransaction::Settlement {
    std::shared_ptr<QPromise<bool>> promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
};

bool PasteTransaction::selectionSnapshotMatchesBinding(const PrePasteSnapshot& snapshot,
                                                       const PasteTransactionTargetBinding& binding) {
    const HostFieldSignature& signature = snapshot.fieldSignature;
    if (!signature.pid || *signature.pid <= 0 || !snapshot.elementIdentity) return false;
    if (!binding.appBundleID || *binding.appBundleID != signature.appBundleID) return false;
    if (!binding.processID || *binding.processID != *signature.pid) return false;
    if (!snapshot.fullValueBefore) return false;
    const auto& range = snapshot.selectedRangeBefore;
    if (!range || range->length <= 0 || range->location < 0) return false;
    if (range->location + range->length <= snapshot.fullValueBefore->size()) return true;
    return hasCapturedNativeCleanupCoordinates(snapshot);
}

bool PasteTransaction::hasCapturedNativeCleanupCoordinates(const PrePasteSnapshot& snapshot) {
    const auto& reference = snapshot.nativeFieldReference;
    if (!reference || !reference->selectionReleaseWitness) return false;
    const NativeSelectionReleaseWitness& witness = *reference->selectionReleaseWitness;
    if (witness.coordinateSource != NativeSelectionReleaseWitness::CoordinateSource::nativeMarker) return false;
    if (!snapshot.elementIdentity || !snapshot.fullValueBefore) return false;
    if (witness.fullValue.toUtf8() != snapshot.fullValueBefore->toUtf8()) return false;
    if (snapshot.selectedRangeBefore != witness.nativeRange) return false;
    if (reference->appPID <= 0) return false;
    const HostFieldSignature& signature = snapshot.fieldSignature;
    if (signature.pid != reference->appPID || signature.appBundleID != reference->appBundleID) return false;
    if (*snapshot.elementIdentity != reference->element.hash()) return false;
    return snapshot.windowIdentity && *snapshot.windowIdentity == reference->window.hash();
}

bool PasteTransaction::isSameCleanupSelection(const PrePasteSnapshot& a, const PrePasteSnapshot& b) {
    if (a.fieldSignature != b.fieldSignature || a.elementIdentity != b.elementIdentity ||
        a.windowIdentity != b.windowIdentity || a.selectedRangeBefore != b.selectedRangeBefore) {
        return false;
    }
    if (!sameUtf8(a.fullValueBefore, b.fullValueBefore) || !sameUtf8(a.selectedTextBefore, b.selectedTextBefore)) {
        return false;
    }
    if (a.nativeFieldReference != b.nativeFieldReference) return false;
    if (!a.nativeFieldReference) return true;
    const auto& left = a.nativeFieldReference->selectionReleaseWitness;
    const auto& right = b.nativeFieldReference->selectionReleaseWitness;
    if (!left || !right) return !left && !right;
    // Equal references already compare the witnesses; the texts must also
    // agree byte for byte, not only as equal strings.
    return left->fullValue.toUtf8() == right->fullValue.toUtf8() &&
           left->selectedMarkerText.toUtf8() == right->selectedMarkerText.toUtf8() &&
           sameUtf8(left->coordinateDocument, right->coordinateDocument);
}

bool PasteTransaction::recordSelectionPreparedForCleanup(const PrePasteSnapshot& snapshot) {
    std::lock_guard lock(m_lock);
    if (m_state != PasteTransactionState::written || m_hostWritesUsed <= 0) return false;
    if (m_hostPostObserved || m_preparatoryHostMutationObserved) return false;
    if (m_selectionCleanupRegistrationConsumed || m_preparedSelectionCleanupSnapshot) return false;
    if (!selectionSnapshotMatchesBinding(snapshot, targetBinding)) return false;
    if (!targetMatchesLocked(snapshot.fieldSignature.appBundleID, snapshot.fieldSignature)) return false;
    m_preparedSelectionCleanupSnapshot = snapshot;
    m_preparedSelectionPostUptime = std::chrono::duration<double>(Clock::system().uptime()).count();
    m_selectionCleanupRegistrationConsumed = true;
    return true;
}

bool PasteTransaction::recordSelectionReleasedForCleanup(const PrePasteSnapshot& snapshot) {
    std::lock_guard lock(m_lock);
    if (m_state != PasteTransactionState::written || m_hostPostObserved || m_preparatoryHostMutationObserved) {
        return false;
    }
    if (!m_selectionCleanupRegistrationConsumed || !m_preparedSelectionCleanupSnapshot) return false;
    if (!isSameCleanupSelection(*m_preparedSelectionCleanupSnapshot, snapshot)) return false;
    m_preparedSelectionCleanupSnapshot.reset();
    return true;
}

std::optional<PrePasteSnapshot> PasteTransaction::unwrittenSelectionCleanupSnapshot() const {
    std::lock_guard lock(m_lock);
    if (m_hostPostObserved || m_preparatoryHostMutationObserved) return std::nullopt;
    return m_preparedSelectionCleanupSnapshot;
}

std::optional<double> PasteTransaction::unwrittenSelectionCleanupPostUptime() const {
    std::lock_guard lock(m_lock);
    if (!m_preparedSelectionCleanupSnapshot || m_hostPostObserved || m_preparatoryHostMutationObserved) {
        return std::nullopt;
    }
    return m_preparedSelectionPostUptime;
}

QCoro::Task<std::optional<bool>> PasteTransaction::settleUnwrittenSelectionOnce(SelectionSettlement settle) {
    std::shared_ptr<Settlement> settlement;
    std::optional<PrePasteSnapshot> snapshot;
    std::optional<double> uptime;
    {
        std::lock_guard lock(m_lock);
        if (m_preparedSelectionSettlement) {
            settlement = m_preparedSelectionSettlement;
        } else if (!m_hostPostObserved && !m_preparatoryHostMutationObserved && m_preparedSelectionCleanupSnapshot) {
            settlement = std::make_shared<Settlement>();
            m_preparedSelectionSettlement = settlement;
            snapshot = m_preparedSelectionCleanupSnapshot;
            uptime = m_preparedSelectionPostUptime;
        }
    }
    if (!settlement) co_return std::nullopt;
    // Only the caller that created the settlement starts it, outside the
    // lock, so a settling function may call back into the transaction.
    if (snapshot) {
        [[maybe_unused]] auto started = runSettlement(std::move(settle), std::move(*snapshot), uptime,
                                                      settlement->promise);
    }
    QFuture<bool> future = settlement->future;
    co_await future;
    co_return std::optional<bool>(future.result());
}

} // namespace vesk
