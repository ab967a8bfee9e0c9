// Selections and content posted through the owner: admitted, posted, proved,
// released and verified against the per-operation facts.

#include "VeskKit/Paste/NativeTransportOperationOwner.h"
#include "VeskKit/Paste/NativeTransportOwnerState.h"

namespace vesk {

using Owner = NativeTransportOperationOwner;

namespace {

bool sameField(const Owner::Token& token, const Owner::FieldID& field) {
    return token.field && *token.field == field;
}

bool isCaretOrSelection(const Owner::SelectionObservation& observation) {
    return observation.isCaret() || observation.isSelection();
}

bool isUsableField(const Owner::FieldID& field) {
    return !field.bundleID.isEmpty() && field.pid > 0 && field.element != 0 && field.window != 0;
}

} // namespace

std::optional<Owner::ObservedFieldBinding> Owner::bindObservedField(const Token& token, Phase phase,
                                                                    const Observe& observe) {
    {
        const Scope& scope = nativeActionScope(token);
        if (token.field || scope.parent || scope.phase != Phase::observationOnly || phase == Phase::clipboardRestore)
            throw Failure::invalidToken();
    }
    const auto observation = observe();
    if (!observation || !isCaretOrSelection(*observation)) return std::nullopt;
    const FieldID& field = observation->baseline.field;
    if (!isUsableField(field)) return std::nullopt;
    Scope& scope = nativeActionScope(token);
    if (m_unresolved.count(field) && phase != Phase::observationOnly) throw Failure::unresolvedSelection();
    Token bound{token.ownerID, token.operationID, token.scopeID, field};
    scope.token = bound;
    scope.phase = phase;
    return ObservedFieldBinding{bound, *observation};
}

std::optional<Owner::PristineSelectionAdmission> Owner::admitPristineSelection(const Token& token,
                                                                               const SelectionObservation& expected,
                                                                               const Observe& observe) {
    const Scope& scope = nativeActionScope(token);
    const bool allowed = scope.phase == Phase::commit && sameField(token, expected.baseline.field) &&
                         expected.isSelection() && !m_nativeMutationAttempted && !m_selection &&
                         !m_workSelectionRelease && !m_postedContent && !m_contentAttempted &&
                         !m_pristineAdmission && !m_pristineAdmissionID;
    if (!allowed) throw Failure::invalidSelection();
    const auto observation = observe();
    if (!observation || *observation != expected) return std::nullopt;
    nativeActionScope(token);
    PristineSelectionAdmission admission{token, QUuid::createUuid(), *observation};
    m_pristineAdmission = admission;
    m_pristineAdmissionID = admission.id;
    return admission;
}

bool Owner::postSelection(const Token& token, const SelectionBaseline& baseline,
                          const std::optional<SelectionObservation>& expectedSelection, const Post& post) {
    const Scope& scope = nativeActionScope(token);
    bool allowed = scope.phase != Phase::observationOnly && scope.phase != Phase::clipboardRestore &&
                   sameField(token, baseline.field) && !m_selection && !m_postedContent &&
                   !baseline.fullBytes.isEmpty();
    if (expectedSelection) {
        allowed = allowed && expectedSelection->baseline.field == baseline.field &&
                  expectedSelection->baseline.fullBytes == baseline.fullBytes && expectedSelection->isSelection();
    }
    if (!allowed) throw Failure::invalidSelection();
    // From the attempt on the host may hold the selection, whatever `post`
    // answers: only a proof and a release, a content post or the cleanup
    // resolve it.
    m_nativeMutationAttempted = true;
    m_pristineAdmission.reset();
    m_selection = UnresolvedSelection{QUuid::createUuid(), baseline, std::nullopt, expectedSelection, false};
    return post();
}

void Owner::provePostedSelection(const Token& token, const SelectionObservation& witness) {
    nativeActionScope(token);
    const bool allowed = !m_workSelectionRelease && !m_postedContent && m_selection &&
                         witness.baseline.field == m_selection->baseline.field &&
                         witness.baseline.fullBytes == m_selection->baseline.fullBytes && witness.isSelection() &&
                         (!m_selection->expectedSelection || witness == *m_selection->expectedSelection);
    if (!allowed) throw Failure::invalidSelection();
    m_selection->witness = witness;
    m_selection->contentWasPosted = false;
}

std::optional<Owner::SelectionReleaseReceipt> Owner::releaseSelectionIfExact(const Token& token,
                                                                             const Observe& observe,
                                                                             const Post& release) {
    const Scope& scope = nativeActionScope(token);
    if (scope.phase == Phase::observationOnly || scope.phase == Phase::clipboardRestore || m_postedContent ||
        m_workSelectionRelease || !m_selection || !m_selection->witness)
        return std::nullopt;
    const auto observation = observe();
    if (!observation || *observation != *m_selection->witness || !observation->isSelection()) return std::nullopt;
    nativeActionScope(token);
    if (!release()) return std::nullopt;
    SelectionReleaseReceipt receipt{token, m_selection->id, QUuid::createUuid()};
    m_workSelectionRelease = receipt;
    return receipt;
}

bool Owner::verifySelectionReleased(const Token& token, const SelectionReleaseReceipt& receipt,
                                    const Observe& observe) {
    const Scope& scope = nativeActionScope(token);
    if (scope.phase == Phase::observationOnly || scope.phase == Phase::clipboardRestore || m_postedContent ||
        receipt.token != token || m_workSelectionRelease != receipt || !m_selection ||
        m_selection->id != receipt.selectionID || !m_selection->witness)
        return false;
    const auto observation = observe();
    if (!observation) return false;
    const SelectionObservation& witness = *m_selection->witness;
    if (!observation->isCaret() || observation->baseline != m_selection->baseline ||
        observation->location != witness.location + witness.length)
        return false;
    nativeActionScope(token);
    m_selection.reset();
    m_workSelectionRelease.reset();
    return true;
}

// MARK: Content

std::optional<Owner::ContentPostReceipt> Owner::postContent(const Token& token, const SelectionObservation& before,
                                                            const std::optional<SelectionObservation>& expectedAfter,
                                                            const Observe& observe, const Post& post) {
    return postContent(token, before, expectedAfter, std::nullopt, observe, post);
}

std::optional<Owner::ContentPostReceipt> Owner::postContent(
    const Token& token, const SelectionObservation& before, const std::optional<SelectionObservation>& expectedAfter,
    const std::optional<PristineSelectionAdmission>& admission, const Observe& observe, const Post& post) {
    const Scope& scope = nativeActionScope(token);
    const std::optional<QUuid> admissionID = admission ? std::optional<QUuid>(admission->id) : std::nullopt;
    const bool allowed =
        scope.phase != Phase::observationOnly && scope.phase != Phase::clipboardRestore && !m_postedContent &&
        !m_contentAttempted && !m_workSelectionRelease && sameField(token, before.baseline.field) &&
        isCaretOrSelection(before) && m_pristineAdmissionID == admissionID &&
        (!admission || (admission->token == token && admission->observation == before)) &&
        (!m_selection || (m_selection->witness && *m_selection->witness == before)) &&
        (!expectedAfter || (sameField(token, expectedAfter->baseline.field) && expectedAfter->isCaret()));
    if (!allowed) throw Failure::invalidSelection();
    const auto observation = observe();
    if (!observation || *observation != before) return std::nullopt;
    nativeActionScope(token);
    m_contentAttempted = true;
    m_nativeMutationAttempted = true;
    m_pristineAdmission.reset();
    if (!post()) return std::nullopt;
    ContentPostReceipt receipt{token, m_selection ? std::optional<QUuid>(m_selection->id) : std::nullopt,
                               QUuid::createUuid(), before, expectedAfter};
    m_postedContent = receipt;
    return receipt;
}

std::optional<Owner::ContentPostReceipt> Owner::postFreshSelection(
    const PristineSelectionAdmission& admission, const std::optional<SelectionObservation>& expectedAfter,
    const Observe& observe, const Post& post) {
    nativeActionScope(admission.token);
    if (m_pristineAdmission != admission || m_nativeMutationAttempted || m_selection) throw Failure::invalidSelection();
    m_pristineAdmission.reset();
    return postContent(admission.token, admission.observation, expectedAfter, admission, observe, post);
}

bool Owner::verifyContentPost(const Token& token, const ContentPostReceipt& receipt, const Observe& observe) {
    const Scope& scope = nativeActionScope(token);
    if (scope.phase == Phase::observationOnly || scope.phase == Phase::clipboardRestore ||
        receipt.token.ownerID != m_ownerID || receipt.token.operationID != token.operationID ||
        receipt.token.field != token.field || m_postedContent != receipt)
        return false;
    const auto observation = observe();
    if (!observation || !receipt.expectedAfter) return false;
    // A post that changes nothing cannot be proved.
    if (receipt.expectedAfter->baseline.fullBytes == receipt.before.baseline.fullBytes) return false;
    if (*observation != *receipt.expectedAfter || !observation->isCaret()) return false;
    nativeActionScope(token);
    const std::optional<QUuid> selectionID = m_selection ? std::optional<QUuid>(m_selection->id) : std::nullopt;
    if (selectionID == receipt.selectionID) m_selection.reset();
    m_postedContent.reset();
    return true;
}

QCoro::Task<void> Owner::cancelAndDrain(StopReason reason) {
    auto self = shared_from_this();
    if (isHard(reason)) {
        m_closed = reason;
        const auto queue = std::exchange(m_queue, {});
        for (const auto& id : queue) {
            auto it = m_requests.find(id);
            if (it == m_requests.end()) continue;
            auto shot = it->second.continuation;
            m_requests.erase(it);
            if (shot) shot->fail(std::make_exception_ptr(Failure::closed(reason)));
        }
        if (m_cleanup && m_cleanup->cancelWorker) m_cleanup->cancelWorker();
    }
    if (!m_activeRoot) co_return;
    cancelScope(*m_activeRoot, reason);
    auto drained = std::make_shared<OneShot<void>>(m_home.get());
    m_rootDrain.push_back(drained);
    co_await drained->wait();
}

} // namespace vesk
