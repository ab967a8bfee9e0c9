#pragma once

// The owner's private records, shared by its source files only.

#include "VeskKit/Paste/NativeTransportOperationOwner.h"

#include <QMetaObject>
#include <QPointer>

#include <variant>

namespace vesk {

// Resumed once with a value or a failure; the waiter continues from the
// home event loop, never inside the owner step that resumed it. Later
// resumptions are ignored (and report false), so "first wins" races end
// quietly.
template <typename T>
class NativeTransportOperationOwner::OneShot {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit OneShot(QObject* home) : m_home(home) {}

    bool resume(Value value = {}) {
        if (m_done) return false;
        m_value.emplace(std::move(value));
        return complete();
    }
    bool fail(std::exception_ptr error) {
        if (m_done) return false;
        m_error = std::move(error);
        return complete();
    }

    auto wait() {
        struct Awaiter {
            OneShot* shot;
            bool await_ready() const noexcept { return shot->m_done; }
            void await_suspend(std::coroutine_handle<> handle) { shot->m_waiter = handle; }
            T await_resume() {
                if (shot->m_error) std::rethrow_exception(shot->m_error);
                if constexpr (!std::is_void_v<T>) return std::move(*shot->m_value);
            }
        };
        return Awaiter{this};
    }

private:
    bool complete() {
        m_done = true;
        if (auto waiter = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(m_home.data(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    QPointer<QObject> m_home;
    bool m_done = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

struct NativeTransportOperationOwner::Request {
    std::optional<FieldID> field;
    Phase phase = Phase::observationOnly;
    bool cancelled = false;
    std::shared_ptr<OneShot<Token>> continuation;
};

struct NativeTransportOperationOwner::Scope {
    Token token;
    std::optional<QUuid> parent;
    Phase phase = Phase::observationOnly;
    std::set<QUuid> children{};
    bool closing = false;
    std::optional<StopReason> stopped{};
    std::function<void()> cancelWorker{};
    // The worker acting for this scope: its cancellation counts as the
    // calling task's.
    CancellationToken workerCancellation{};
    std::vector<std::shared_ptr<OneShot<void>>> childDrain{};
};

struct NativeTransportOperationOwner::Cleanup {
    CleanupPermit permit;
    Duration deadline{};
    std::optional<SelectionObservation> witness;
    bool posted = false;
    bool verified = false;
    std::function<void()> cancelWorker{};
    CancellationToken workerCancellation{};
};

} // namespace vesk
