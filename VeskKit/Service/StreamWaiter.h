#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace vesk {

// A one-shot wait: resolved or failed once, and the awaiting coroutine is
// resumed exactly once, through the event loop (never inside the caller that
// settles it). Later settlements are ignored, so a late time-out cannot fail
// a wait that already ended, nor a later one (each wait is its own waiter).
template <typename T>
class StreamWaiter {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool settled = false;
        std::coroutine_handle<> handle;
    };

public:
    StreamWaiter() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled; }
    bool resolve(T value) const {
        if (m_state->settled) return false;
        m_state->value = std::move(value);
        settle();
        return true;
    }
    bool fail(std::exception_ptr error) const {
        if (m_state->settled) return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->settled; }
            void await_suspend(std::coroutine_handle<> h) { state->handle = h; }
            T await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{m_state};
    }

private:
    void settle() const {
        m_state->settled = true;
        if (auto h = std::exchange(m_state->handle, nullptr)) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace vesk
