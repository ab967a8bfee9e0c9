#pragma once

// The one owner of native accessibility operations on host text fields: one
// root operation at a time, first come first served, nested child scopes one
// at a time, every native action proved against the caller's token. It also
// keeps the selections it posts honest: proved before release or overwrite,
// cleaned up within a budget when an operation ends, remembered per field
// while their release is in doubt.
//
// The owner lives on the thread that creates it (its home): the synchronous
// operations are called there, the asynchronous ones may be awaited from
// there as well, and waiters are resumed from its event loop, so each
// operation is one uninterrupted step. It writes no log and publishes no
// event.

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace vesk {

class NativeTransportOperationOwner : public std::enable_shared_from_this<NativeTransportOperationOwner> {
public:
    enum class Phase { capture, eosCapture, commit, copy, readback, observationOnly, clipboardRestore };
    enum class StopReason { superseded, callerCancelled, hardStop, permissionRevoked, accountRevoked };

    static bool isHard(StopReason reason) {
        return reason == StopReason::hardStop || reason == StopReason::permissionRevoked ||
               reason == StopReason::accountRevoked;
    }

    class Failure : public std::exception {
    public:
        enum class Kind { closed, cancelled, invalidToken, scopeBusy, unresolvedSelection, invalidSelection };
        static Failure closed(StopReason reason) { return Failure(Kind::closed, reason); }
        static Failure cancelled() { return Failure(Kind::cancelled); }
        static Failure invalidToken() { return Failure(Kind::invalidToken); }
        static Failure scopeBusy() { return Failure(Kind::scopeBusy); }
        static Failure unresolvedSelection() { return Failure(Kind::unresolvedSelection); }
        static Failure invalidSelection() { return Failure(Kind::invalidSelection); }

        Kind kind() const { return m_kind; }
        std::optional<StopReason> reason() const { return m_reason; }
        bool operator==(const Failure& other) const { return m_kind == other.m_kind && m_reason == other.m_reason; }
        const char* what() const noexcept override;

    private:
        explicit Failure(Kind kind, std::optional<StopReason> reason = std::nullopt) : m_kind(kind), m_reason(reason) {}
        Kind m_kind;
        std::optional<StopReason> m_reason;
    };

    struct FieldID {
        QString bundleID;
        std::int32_t pid = 0;
        std::uint64_t element = 0;
        std::uint64_t window = 0;
        bool operator==(const FieldID&) const = default;
        bool operator<(const FieldID& other) const;
    };

    struct SelectionBaseline {
        FieldID field;
        QByteArray fullBytes;
        bool operator==(const SelectionBaseline&) const = default;
    };

    // Positions count in the caller's units, up to this bound inclusive.
    static constexpr std::int64_t maxPosition = 40000;

    struct SelectionObservation {
        SelectionBaseline baseline;
        std::int64_t location = 0;
        std::int64_t length = 0;
        std::optional<QByteArray> markerBytes;
        bool operator==(const SelectionObservation&) const = default;
        bool isSelection() const;
        bool isCaret() const;
    };

    struct Token {
        QUuid ownerID;
        QUuid operationID;
        QUuid scopeID;
        std::optional<FieldID> field;
        bool operator==(const Token&) const = default;
    };

    struct ObservedFieldBinding {
        Token token;
        SelectionObservation observation;
    };

    struct PristineSelectionAdmission {
        Token token;
        QUuid id;
        SelectionObservation observation;
        bool operator==(const PristineSelectionAdmission&) const = default;
    };

    struct SelectionReleaseReceipt {
        Token token;
        QUuid selectionID;
        QUuid id;
        bool operator==(const SelectionReleaseReceipt&) const = default;
    };

    struct ContentPostReceipt {
        Token token;
        std::optional<QUuid> selectionID;
        QUuid id;
        SelectionObservation before;
        std::optional<SelectionObservation> expectedAfter;
        bool operator==(const ContentPostReceipt&) const = default;
    };

    struct UnresolvedSelection {
        QUuid id;
        SelectionBaseline baseline;
        std::optional<SelectionObservation> witness;
        std::optional<SelectionObservation> expectedSelection;
        bool contentWasPosted = false;
        bool operator==(const UnresolvedSelection&) const = default;
    };

    // Reads the host field; none when it cannot be read. Runs on the owner.
    using Observe = std::function<std::optional<SelectionObservation>()>;
    // Posts something into the host field; whether the host accepted it.
    using Post = std::function<bool()>;

    // What a finalizer gets: the right to prove, release and verify one
    // selection within the cleanup budget, in that order.
    struct CleanupPermit {
        std::shared_ptr<NativeTransportOperationOwner> owner;
        QUuid operationID;
        QUuid id;
        UnresolvedSelection selection;
        bool selectionReleaseWasPosted = false;

        QCoro::Task<bool> provePostedSelection(Observe observe) const;
        QCoro::Task<bool> releaseIfExact(Observe observe, Post release) const;
        QCoro::Task<bool> verifyReleased(Observe observe) const;
    };

    struct Status {
        bool active = false;
        std::int64_t queuedCount = 0;
        std::int64_t scopeCount = 0;
        bool finalizing = false;
        bool closed = false;
        bool operator==(const Status&) const = default;
    };

    // The finalizer receives the permit and the cancellation of its worker:
    // it must stop when that is cancelled.
    using Finalizer = std::function<QCoro::Task<void>(CleanupPermit, CancellationToken)>;
    // A caller's operation: runs as the scope's worker with the scope's token
    // and the worker's cancellation.
    template <typename T>
    using Operation = std::function<QCoro::Task<T>(Token, CancellationToken)>;

    static std::shared_ptr<NativeTransportOperationOwner> create(Clock& clock, Duration cleanupBudget,
                                                                 Finalizer finalizer);
    ~NativeTransportOperationOwner();
    NativeTransportOperationOwner(const NativeTransportOperationOwner&) = delete;
    NativeTransportOperationOwner& operator=(const NativeTransportOperationOwner&) = delete;

    QUuid ownerID() const { return m_ownerID; }

    // MARK: Operations and scopes

    // Throws CancellationError when `caller` is cancelled before anything is
    // registered or by the time the operation has finished; otherwise the
    // operation's value, or a Failure (a stop reason's failure replaces the
    // operation's own outcome).
    template <typename T>
    QCoro::Task<T> withOperation(FieldID field, Phase phase, bool superseding, Operation<T> operation,
                                 CancellationToken caller = {}) {
        if (phase == Phase::clipboardRestore) throw Failure::invalidToken();
        auto slot = std::make_shared<Slot<T>>();
        co_await withRoot(std::move(field), phase, superseding, erase<T>(std::move(operation), slot), caller);
        co_return takeValue<T>(*slot);
    }
    template <typename T>
    QCoro::Task<T> withReadOnlyDiscovery(bool superseding, Operation<T> operation, CancellationToken caller = {}) {
        auto slot = std::make_shared<Slot<T>>();
        co_await withRoot(std::nullopt, Phase::observationOnly, superseding, erase<T>(std::move(operation), slot),
                          caller);
        co_return takeValue<T>(*slot);
    }
    template <typename T>
    QCoro::Task<T> withChild(Token parent, Phase phase, Operation<T> operation, CancellationToken caller = {}) {
        auto slot = std::make_shared<Slot<T>>();
        co_await withChildErased(std::move(parent), phase, erase<T>(std::move(operation), slot), caller);
        co_return takeValue<T>(*slot);
    }

    // Proves that `token` may act now.
    void checkpoint(const Token& token) const;

    // Runs a native action synchronously on the owner once the token and the
    // phase are proved.
    template <typename Action>
    auto perform(const Token& token, Phase phase, Action&& action) -> std::invoke_result_t<Action&> {
        admitAction(token, phase);
        return action();
    }

    // MARK: Selections

    std::optional<ObservedFieldBinding> bindObservedField(const Token& token, Phase phase, const Observe& observe);
    std::optional<PristineSelectionAdmission> admitPristineSelection(const Token& token,
                                                                     const SelectionObservation& expected,
                                                                     const Observe& observe);
    bool postSelection(const Token& token, const SelectionBaseline& baseline,
                       const std::optional<SelectionObservation>& expectedSelection, const Post& post);
    void provePostedSelection(const Token& token, const SelectionObservation& witness);
    std::optional<SelectionReleaseReceipt> releaseSelectionIfExact(const Token& token, const Observe& observe,
                                                                   const Post& release);
    bool verifySelectionReleased(const Token& token, const SelectionReleaseReceipt& receipt, const Observe& observe);

    // MARK: Content

    std::optional<ContentPostReceipt> postContent(const Token& token, const SelectionObservation& before,
                                                  const std::optional<SelectionObservation>& expectedAfter,
                                                  const Observe& observe, const Post& post);
    std::optional<ContentPostReceipt> postFreshSelection(const PristineSelectionAdmission& admission,
                                                         const std::optional<SelectionObservation>& expectedAfter,
                                                         const Observe& observe, const Post& post);
    bool verifyContentPost(const Token& token, const ContentPostReceipt& receipt, const Observe& observe);
    // Stops the active operation; a hard reason also closes the owner for
    // good. Returns once the active operation has finished.
    QCoro::Task<void> cancelAndDrain(StopReason reason);

    // MARK: Unresolved selections and status

    std::optional<UnresolvedSelection> unresolvedSelection(const FieldID& field) const;
    Status status() const;
    bool resolveUnresolved(const Token& token, const UnresolvedSelection& receipt, const Observe& observe);

private:
    using ErasedOperation = std::function<QCoro::Task<void>(Token, CancellationToken)>;

    // A one-shot resumption: resumed exactly once, from the home event loop.
    template <typename T>
    class OneShot;

    struct Request;
    struct Scope;
    struct Cleanup;

    NativeTransportOperationOwner(Clock& clock, Duration cleanupBudget, Finalizer finalizer);

    // Where an erased operation leaves its value for the typed caller.
    template <typename T>
    using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    template <typename T>
    static T takeValue(Slot<T>& slot) {
        if constexpr (!std::is_void_v<T>) return std::move(*slot);
    }
    template <typename T>
    static ErasedOperation erase(Operation<T> operation, std::shared_ptr<Slot<T>> slot) {
        return [operation = std::move(operation), slot = std::move(slot)](Token token, CancellationToken cancellation) {
            return storeOutcome<T>(operation, slot, token, cancellation);
        };
    }
    template <typename T>
    static QCoro::Task<void> storeOutcome(Operation<T> operation, std::shared_ptr<Slot<T>> slot, Token token,
                                          CancellationToken cancellation) {
        if constexpr (std::is_void_v<T>) {
            co_await operation(token, cancellation);
        } else {
            T value = co_await operation(token, cancellation);
            slot->emplace(std::move(value));
        }
    }

    QCoro::Task<void> withRoot(std::optional<FieldID> field, Phase phase, bool superseding, ErasedOperation operation,
                               CancellationToken caller);
    QCoro::Task<void> withChildErased(Token parent, Phase phase, ErasedOperation operation,
                                      CancellationToken caller);
    QCoro::Task<void> run(Token token, ErasedOperation operation, CancellationToken caller);
    QCoro::Task<Token> reserve(QUuid id, bool superseding, CancellationToken caller);
    void pump();
    Token reserveChild(const Token& parent, Phase phase);
    void cancelRequest(const QUuid& id);
    void cancelScope(const QUuid& scopeID, StopReason reason);
    Scope& nativeActionScope(const Token& token);
    void admitAction(const Token& token, Phase phase);
    std::optional<ContentPostReceipt> postContent(const Token& token, const SelectionObservation& before,
                                                  const std::optional<SelectionObservation>& expectedAfter,
                                                  const std::optional<PristineSelectionAdmission>& admission,
                                                  const Observe& observe, const Post& post);

    QCoro::Task<std::optional<StopReason>> finish(Token token);
    QCoro::Task<void> finalize(Token token, UnresolvedSelection selection);
    bool cleanupPermitted(const CleanupPermit& permit) const;
    bool provePostedSelection(const CleanupPermit& permit, const Observe& observe);
    bool releaseIfExact(const CleanupPermit& permit, const Observe& observe, const Post& release);
    bool verifyReleased(const CleanupPermit& permit, const Observe& observe);

    // Runs `fn` on the home thread's event loop, after what is queued there.
    void onHome(std::function<void()> fn) const;
    // Awaitable hop to the home thread for callers on another thread.
    QCoro::Task<bool> hopHome(std::function<bool()> fn) const;

    Clock& m_clock;
    std::unique_ptr<QObject> m_home;
    const QUuid m_ownerID;
    const Finalizer m_finalizer;
    const Duration m_cleanupBudget;

    std::map<QUuid, Request> m_requests;
    std::vector<QUuid> m_queue;
    std::map<QUuid, Scope> m_scopes;
    std::optional<QUuid> m_activeRoot;
    std::optional<UnresolvedSelection> m_selection;
    std::optional<SelectionReleaseReceipt> m_workSelectionRelease;
    std::optional<ContentPostReceipt> m_postedContent;
    bool m_nativeMutationAttempted = false;
    bool m_contentAttempted = false;
    std::optional<QUuid> m_pristineAdmissionID;
    std::optional<PristineSelectionAdmission> m_pristineAdmission;
    std::unique_ptr<Cleanup> m_cleanup;
    std::map<FieldID, UnresolvedSelection> m_unresolved;
    std::optional<StopReason> m_closed;
    std::vector<std::shared_ptr<OneShot<void>>> m_rootDrain;
};

} // namespace vesk
