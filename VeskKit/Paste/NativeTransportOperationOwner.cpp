#include "VeskKit/Paste/NativeTransportOperationOwner.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Paste/NativeTransportOwnerState.h"

#include <QThread>

#include <tuple>

namespace vesk {

using Owner = NativeTransportOperationOwner;

const char* Owner::Failure::what() const noexcept {
    switch (m_kind) {
    case Kind::closed: return "the native transport owner is closed";
    case Kind::cancelled: return "the native operation was cancelled";
    case Kind::invalidToken: return "the token does not entitle this step";
    case Kind::scopeBusy: return "the scope has a nested scope";
    case Kind::unresolvedSelection: return "the field does not admit selection or content changes";
    case Kind::invalidSelection: return "the selection facts do not allow this step";
    }
    return "native transport failure";
}

bool Owner::FieldID::operator<(const FieldID& other) const {
    return std::tie(bundleID, pid, element, window) < std::tie(other.bundleID, other.pid, other.element, other.window);
}

bool Owner::SelectionObservation::isSelection() const {
    return location >= 0 && location <= maxPosition && length > 0 && location + length <= maxPosition &&
           markerBytes && !markerBytes->isEmpty();
}

bool Owner::SelectionObservation::isCaret() const {
    return location >= 0 && location <= maxPosition && length == 0 && markerBytes && markerBytes->isEmpty();
}

std::shared_ptr<Owner> Owner::create(Clock& clock, Duration cleanupBudget, Finalizer finalizer) {
    return std::shared_ptr<Owner>(new Owner(clock, cleanupBudget, std::move(finalizer)));
}

Owner::NativeTransportOperationOwner(Clock& clock, Duration cleanupBudget, Finalizer finalizer)
    : m_clock(clock),
      m_home(std::make_unique<QObject>()),
      m_ownerID(QUuid::createUuid()),
      m_finalizer(std::move(finalizer)),
      m_cleanupBudget(cleanupBudget) {}

Owner::~NativeTransportOperationOwner() = default;

void Owner::onHome(std::function<void()> fn) const {
    QMetaObject::invokeMethod(m_home.get(), std::move(fn), Qt::QueuedConnection);
}

QCoro::Task<bool> Owner::hopHome(std::function<bool()> fn) const {
    if (QThread::currentThread() == m_home->thread()) co_return fn();
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    onHome([promise, fn] {
        promise->addResult(fn());
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

// MARK: Roots, reservation and admission

QCoro::Task<void> Owner::withRoot(std::optional<FieldID> field, Phase phase, bool superseding,
                                  ErasedOperation operation, CancellationToken caller) {
    auto self = shared_from_this();
    caller.throwIfCancelled();
    const QUuid id = QUuid::createUuid();
    m_requests.emplace(id, Request{field, phase, false, nullptr});
    std::weak_ptr<Owner> weak = self;
    // The handler runs on whichever thread cancels: it only hands the
    // cancellation to the owner's loop.
    auto registration = caller.onCancel([weak, id] {
        if (auto owner = weak.lock()) {
            owner->onHome([weak, id] {
                if (auto current = weak.lock()) current->cancelRequest(id);
            });
        }
    });
    Token token = co_await reserve(id, superseding, caller);
    co_await run(token, std::move(operation), caller);
}

QCoro::Task<Owner::Token> Owner::reserve(QUuid id, bool superseding, CancellationToken caller) {
    auto self = shared_from_this();
    auto it = m_requests.find(id);
    if (it == m_requests.end()) throw Failure::cancelled();
    if (caller.isCancelled() || it->second.cancelled) {
        m_requests.erase(it);
        throw Failure::cancelled();
    }
    if (m_closed) {
        m_requests.erase(it);
        throw Failure::closed(*m_closed);
    }
    auto shot = std::make_shared<OneShot<Token>>(m_home.get());
    it->second.continuation = shot;
    m_queue.push_back(id);
    if (superseding && m_activeRoot) cancelScope(*m_activeRoot, StopReason::superseded);
    pump();
    Token token = co_await shot->wait();
    co_return token;
}

void Owner::pump() {
    if (m_activeRoot || m_closed) return;
    while (!m_queue.empty()) {
        const QUuid id = m_queue.front();
        m_queue.erase(m_queue.begin());
        auto it = m_requests.find(id);
        if (it == m_requests.end() || !it->second.continuation) continue;
        auto shot = it->second.continuation;
        if (it->second.cancelled) {
            m_requests.erase(it);
            shot->fail(std::make_exception_ptr(Failure::cancelled()));
            continue;
        }
        const auto& field = it->second.field;
        if (field && m_unresolved.count(*field) && it->second.phase != Phase::observationOnly) {
            m_requests.erase(it);
            shot->fail(std::make_exception_ptr(Failure::unresolvedSelection()));
            continue;
        }
        Token token{m_ownerID, id, id, field};
        m_activeRoot = id;
        m_scopes.emplace(id, Scope{token, std::nullopt, it->second.phase});
        it->second.continuation.reset();
        shot->resume(token);
        return;
    }
}

void Owner::cancelRequest(const QUuid& id) {
    auto it = m_requests.find(id);
    if (it == m_requests.end()) return;
    it->second.cancelled = true;
    if (m_scopes.count(id)) {
        cancelScope(id, StopReason::callerCancelled);
        return;
    }
    if (auto shot = it->second.continuation) {
        std::erase(m_queue, id);
        m_requests.erase(it);
        shot->fail(std::make_exception_ptr(Failure::cancelled()));
    }
}

void Owner::cancelScope(const QUuid& scopeID, StopReason reason) {
    auto it = m_scopes.find(scopeID);
    if (it == m_scopes.end()) return;
    Scope& scope = it->second;
    if (!scope.stopped || isHard(reason)) scope.stopped = reason;
    const auto children = scope.children;
    if (scope.cancelWorker) scope.cancelWorker();
    for (const auto& child : children) cancelScope(child, reason);
}

// MARK: Running operations

QCoro::Task<void> Owner::run(Token token, ErasedOperation operation, CancellationToken caller) {
    auto self = shared_from_this();
    const QUuid scopeID = token.scopeID;
    if (caller.isCancelled()) cancelScope(scopeID, StopReason::callerCancelled);

    // The cancel hook is in place before the operation starts, so a stop at
    // any later moment reaches it.
    CancellationSource worker;
    auto it = m_scopes.find(scopeID);
    if (it != m_scopes.end() && it->second.token == token) {
        // The worker hears of a stop from the home loop, never inside the
        // owner step that stopped it.
        it->second.cancelWorker = [this, worker] { onHome([worker] { worker.cancel(); }); };
        it->second.workerCancellation = worker.token();
        if (it->second.stopped || m_closed) worker.cancel();
    } else {
        worker.cancel();
    }

    std::exception_ptr failure;
    {
        std::weak_ptr<Owner> weak = self;
        auto registration = caller.onCancel([worker, weak, scopeID] {
            worker.cancel();
            if (auto owner = weak.lock()) {
                owner->onHome([weak, scopeID] {
                    if (auto current = weak.lock()) current->cancelScope(scopeID, StopReason::callerCancelled);
                });
            }
        });
        try {
            const CancellationToken workerToken = worker.token();
            workerToken.throwIfCancelled();
            checkpoint(token);
            co_await operation(token, workerToken);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (caller.isCancelled()) cancelScope(scopeID, StopReason::callerCancelled);
    const std::optional<StopReason> stop = co_await finish(token);
    if (caller.isCancelled()) throw CancellationError();
    if (!stop) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (isHard(*stop)) throw Failure::closed(*stop);
    throw Failure::cancelled();
}

QCoro::Task<void> Owner::withChildErased(Token parent, Phase phase, ErasedOperation operation,
                                         CancellationToken caller) {
    auto self = shared_from_this();
    caller.throwIfCancelled();
    Token child = reserveChild(parent, phase);
    co_await run(child, std::move(operation), caller);
}

namespace {
bool isWritePhase(NativeTransportOperationOwner::Phase phase) {
    using Phase = NativeTransportOperationOwner::Phase;
    return phase == Phase::capture || phase == Phase::eosCapture || phase == Phase::commit || phase == Phase::copy;
}
} // namespace

Owner::Token Owner::reserveChild(const Token& parent, Phase phase) {
    checkpoint(parent);
    auto it = m_scopes.find(parent.scopeID);
    if (it == m_scopes.end() || !it->second.children.empty()) throw Failure::scopeBusy();
    if (!parent.field) throw Failure::invalidToken();
    const Phase parentPhase = it->second.phase;
    if (parentPhase == Phase::observationOnly && phase != Phase::observationOnly)
        throw Failure::unresolvedSelection();
    if (parentPhase == Phase::clipboardRestore) throw Failure::invalidToken();
    if (m_postedContent && isWritePhase(phase)) throw Failure::unresolvedSelection();
    if (m_unresolved.count(*parent.field) && phase != Phase::observationOnly) throw Failure::unresolvedSelection();

    Token child{m_ownerID, parent.operationID, QUuid::createUuid(), parent.field};
    m_scopes.emplace(child.scopeID, Scope{child, parent.scopeID, phase});
    it->second.children.insert(child.scopeID);
    return child;
}

void Owner::checkpoint(const Token& token) const {
    if (m_closed) throw Failure::closed(*m_closed);
    if (token.ownerID != m_ownerID) throw Failure::invalidToken();
    if (!m_activeRoot || *m_activeRoot != token.operationID) throw Failure::invalidToken();
    auto it = m_scopes.find(token.scopeID);
    if (it == m_scopes.end() || it->second.token != token || it->second.closing) throw Failure::invalidToken();
    if (it->second.workerCancellation.isCancelled() || it->second.stopped) throw Failure::cancelled();
}

Owner::Scope& Owner::nativeActionScope(const Token& token) {
    checkpoint(token);
    auto it = m_scopes.find(token.scopeID);
    if (it == m_scopes.end() || !it->second.children.empty()) throw Failure::scopeBusy();
    return it->second;
}

void Owner::admitAction(const Token& token, Phase phase) {
    const Scope& scope = nativeActionScope(token);
    if (scope.phase == Phase::observationOnly && phase != Phase::observationOnly) throw Failure::unresolvedSelection();
    if ((scope.phase == Phase::clipboardRestore) != (phase == Phase::clipboardRestore)) throw Failure::invalidToken();
    if (m_postedContent && isWritePhase(phase)) throw Failure::unresolvedSelection();
}

// MARK: Status and the register

std::optional<Owner::UnresolvedSelection> Owner::unresolvedSelection(const FieldID& field) const {
    auto it = m_unresolved.find(field);
    if (it == m_unresolved.end()) return std::nullopt;
    return it->second;
}

Owner::Status Owner::status() const {
    return Status{m_activeRoot.has_value(), static_cast<std::int64_t>(m_queue.size()),
                  static_cast<std::int64_t>(m_scopes.size()), m_cleanup != nullptr, m_closed.has_value()};
}

} // namespace vesk
