// The end of every operation: scopes closed after their children, the
// selection a root leaves behind cleaned up within the budget or remembered
// per field, the next operation admitted.

#include "VeskKit/Paste/NativeTransportOperationOwner.h"
#include "VeskKit/Paste/NativeTransportOwnerState.h"

namespace vesk {

using Owner = NativeTransportOperationOwner;

QCoro::Task<std::optional<Owner::StopReason>> Owner::finish(Token token) {
    auto self = shared_from_this();
    std::optional<StopReason> none;
    auto it = m_scopes.find(token.scopeID);
    if (it == m_scopes.end() || it->second.token.ownerID != token.ownerID ||
        it->second.token.operationID != token.operationID)
        co_return none;
    it->second.closing = true;
    if (!it->second.children.empty()) {
        auto drained = std::make_shared<OneShot<void>>(m_home.get());
        it->second.childDrain.push_back(drained);
        co_await drained->wait();
    }
    it = m_scopes.find(token.scopeID);
    if (it == m_scopes.end()) co_return none;

    if (it->second.parent) {
        const std::optional<StopReason> stopped = it->second.stopped;
        const QUuid parentID = *it->second.parent;
        m_scopes.erase(it);
        auto parent = m_scopes.find(parentID);
        if (parent != m_scopes.end()) {
            parent->second.children.erase(token.scopeID);
            if (parent->second.children.empty()) {
                const auto waiters = std::exchange(parent->second.childDrain, {});
                for (const auto& waiter : waiters) waiter->resume();
            }
        }
        co_return stopped;
    }

    if (m_selection) {
        const UnresolvedSelection selection = *m_selection;
        if (!m_closed && !m_postedContent) co_await finalize(token, selection);
        if (!(m_cleanup && m_cleanup->verified)) {
            const auto witness = m_cleanup && m_cleanup->witness ? m_cleanup->witness : selection.witness;
            m_unresolved[selection.baseline.field] = UnresolvedSelection{
                selection.id, selection.baseline, witness, selection.expectedSelection, m_postedContent.has_value()};
        }
    }

    auto root = m_scopes.find(token.scopeID);
    const std::optional<StopReason> result = root == m_scopes.end() ? none : root->second.stopped;
    m_cleanup.reset();
    m_selection.reset();
    m_workSelectionRelease.reset();
    m_postedContent.reset();
    m_nativeMutationAttempted = false;
    m_pristineAdmission.reset();
    m_contentAttempted = false;
    m_pristineAdmissionID.reset();
    m_scopes.erase(token.scopeID);
    m_requests.erase(token.operationID);
    m_activeRoot.reset();
    const auto waiters = std::exchange(m_rootDrain, {});
    for (const auto& waiter : waiters) waiter->resume();
    pump();
    co_return result;
}

namespace {

QCoro::Task<void> runFinalizer(Owner::Finalizer finalizer, Owner::CleanupPermit permit,
                               CancellationToken cancellation,
                               std::function<void()> ended) {
    try {
        co_await finalizer(permit, cancellation);
    } catch (...) {
        // The outcome is read from the cleanup record alone.
    }
    ended();
}

} // namespace

QCoro::Task<void> Owner::finalize(Token token, UnresolvedSelection selection) {
    auto self = shared_from_this();
    const bool alreadyPosted = m_workSelectionRelease && m_workSelectionRelease->selectionID == selection.id;
    CleanupPermit permit{self, token.operationID, QUuid::createUuid(), selection, alreadyPosted};
    CancellationSource worker;
    auto ended = std::make_shared<OneShot<void>>(m_home.get());
    // The cleanup ends when the finalizer returns, when the budget runs out
    // or when the owner closes, whichever comes first. A finalizer that
    // ignores its cancellation is left behind with a lapsed permit, so it
    // cannot hold the owner.
    auto stop = [this, worker, ended] {
        onHome([worker] { worker.cancel(); });
        ended->resume();
    };
    m_cleanup = std::make_unique<Cleanup>(Cleanup{permit, m_clock.uptime() + m_cleanupBudget, selection.witness,
                                                  alreadyPosted, false, stop, worker.token()});
    const TimerHandle budget = m_clock.scheduleOn(m_home.get(), m_cleanupBudget, stop);
    if (m_closed) stop();
    std::function<void()> finished = [ended] { ended->resume(); };
    [[maybe_unused]] auto detached = runFinalizer(m_finalizer, permit, worker.token(), std::move(finished));
    co_await ended->wait();
    budget.cancel();
}

bool Owner::cleanupPermitted(const CleanupPermit& permit) const {
    return m_cleanup && !m_cleanup->workerCancellation.isCancelled() && !m_closed && m_activeRoot &&
           *m_activeRoot == permit.operationID && m_cleanup->permit.id == permit.id &&
           m_clock.uptime() < m_cleanup->deadline;
}

bool Owner::provePostedSelection(const CleanupPermit& permit, const Observe& observe) {
    if (!cleanupPermitted(permit) || m_cleanup->witness || m_cleanup->posted ||
        !permit.selection.expectedSelection)
        return false;
    const auto observation = observe();
    if (!observation || *observation != *permit.selection.expectedSelection || !observation->isSelection())
        return false;
    if (!cleanupPermitted(permit)) return false;
    m_cleanup->witness = observation;
    return true;
}

bool Owner::releaseIfExact(const CleanupPermit& permit, const Observe& observe, const Post& release) {
    if (!cleanupPermitted(permit) || m_cleanup->posted || !m_cleanup->witness) return false;
    const auto observation = observe();
    if (!observation || *observation != *m_cleanup->witness || !observation->isSelection()) return false;
    if (!cleanupPermitted(permit) || !release()) return false;
    m_cleanup->posted = true;
    return true;
}

bool Owner::verifyReleased(const CleanupPermit& permit, const Observe& observe) {
    if (!cleanupPermitted(permit) || !m_cleanup->posted || !m_cleanup->witness) return false;
    const auto observation = observe();
    const SelectionObservation& witness = *m_cleanup->witness;
    if (!observation || !observation->isCaret() || observation->baseline != permit.selection.baseline ||
        observation->location != witness.location + witness.length)
        return false;
    m_cleanup->verified = true;
    return true;
}

QCoro::Task<bool> Owner::CleanupPermit::provePostedSelection(Observe observe) const {
    auto permit = *this;
    std::function<bool()> step = [permit, observe] { return permit.owner->provePostedSelection(permit, observe); };
    const bool done = co_await owner->hopHome(std::move(step));
    co_return done;
}

QCoro::Task<bool> Owner::CleanupPermit::releaseIfExact(Observe observe, Post release) const {
    auto permit = *this;
    std::function<bool()> step = [permit, observe, release] {
        return permit.owner->releaseIfExact(permit, observe, release);
    };
    const bool done = co_await owner->hopHome(std::move(step));
    co_return done;
}

QCoro::Task<bool> Owner::CleanupPermit::verifyReleased(Observe observe) const {
    auto permit = *this;
    std::function<bool()> step = [permit, observe] { return permit.owner->verifyReleased(permit, observe); };
    const bool done = co_await owner->hopHome(std::move(step));
    co_return done;
}

bool Owner::resolveUnresolved(const Token& token, const UnresolvedSelection& receipt, const Observe& observe) {
    const Scope& scope = nativeActionScope(token);
    if (scope.phase != Phase::observationOnly || !token.field) return false;
    auto it = m_unresolved.find(*token.field);
    if (it == m_unresolved.end() || it->second.id != receipt.id || receipt.contentWasPosted) return false;
    const auto observation = observe();
    if (!observation || observation->baseline.field != receipt.baseline.field || !receipt.witness) return false;
    if (!observation->isCaret()) {
        if (!observation->isSelection()) return false;
        const SelectionObservation& witness = *receipt.witness;
        // The very selection that was left behind is still there.
        if (observation->location == witness.location && observation->length == witness.length &&
            observation->markerBytes == witness.markerBytes)
            return false;
    }
    m_unresolved.erase(it);
    return true;
}

} // namespace vesk
