#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk {

// Thrown where a cancelled wait returns early (the analogue of a task's
// cancellation error); callers that cancel expect it and swallow it.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

namespace detail {
struct CancellationState {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};
} // namespace detail

// Unregisters its callback when destroyed, so a finished wait never hears a
// later cancellation.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id) {}
    CancellationRegistration(CancellationRegistration&& other) noexcept { *this = std::move(other); }
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            m_state = std::move(other.m_state);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { reset(); }

    void reset() {
        if (auto state = m_state.lock(); state && m_id) {
            std::lock_guard lock(state->mutex);
            state->callbacks.erase(m_id);
        }
        m_state.reset();
        m_id = 0;
    }

private:
    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

// A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}

    bool isCancelled() const { return m_state && m_state->cancelled.load(std::memory_order_acquire); }
    bool canBeCancelled() const { return m_state != nullptr; }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }

    // Runs `fn` on the cancelling thread, or at once when already cancelled.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> fn) const {
        if (!m_state) return {};
        std::unique_lock lock(m_state->mutex);
        if (m_state->cancelled.load(std::memory_order_acquire)) {
            lock.unlock();
            fn();
            return {};
        }
        const auto id = m_state->nextId++;
        m_state->callbacks.emplace(id, std::move(fn));
        return CancellationRegistration(m_state, id);
    }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationSource {
public:
    CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

    CancellationToken token() const { return CancellationToken(m_state); }
    bool isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }

    // Idempotent; callbacks run once, outside the lock, in registration order.
    void cancel() const {
        std::map<std::uint64_t, std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->cancelled.exchange(true, std::memory_order_acq_rel)) return;
            callbacks.swap(m_state->callbacks);
        }
        for (auto& [id, fn] : callbacks) fn();
    }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace vesk
