#pragma once

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

// An asynchronous sequence of values with one consumer and any number of
// producer threads: the form in which audio travels through the capture
// code (PCM frames, meter levels).
//
//     auto [stream, continuation] = AsyncStream<QByteArray>::make(2048);
//     continuation.yield(frame);            // any thread, never blocks
//     continuation.finish();
//     while (auto frame = co_await stream.next()) { ... }   // nullopt: ended
//
// A bounded stream keeps the newest `bufferNewest` values when the consumer
// lags; yield() reports each value it drops so that callers can count them.
// The consumer is resumed through its own thread's event loop, never inside
// a producer's call. The stream ends when the producer finishes it (values
// already buffered are still delivered) or when the consumer cancels it or
// destroys its handle (the buffer is dropped). Either way the termination
// handler runs once, on the thread that ended the stream.
template <typename T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        std::size_t limit = 0; // 0: unbounded
        bool ended = false;
        bool cancelled = false;
        std::coroutine_handle<> waiter;
        QPointer<QObject> waiterContext;
        std::function<void()> onTermination;
        bool terminationRan = false;

        // Caller holds the lock; returns the waiter to resume outside it.
        std::pair<std::coroutine_handle<>, QPointer<QObject>> takeWaiterLocked() {
            return {std::exchange(waiter, nullptr), std::exchange(waiterContext, nullptr)};
        }
        std::function<void()> takeTerminationLocked() {
            if (terminationRan) return {};
            terminationRan = true;
            return std::move(onTermination);
        }
    };

    static void resume(std::coroutine_handle<> handle, const QPointer<QObject>& context) {
        if (!handle) return;
        if (context) {
            QMetaObject::invokeMethod(context.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        } else {
            handle.resume();
        }
    }

public:
    enum class YieldResult {
        enqueued,
        enqueuedDroppingOldest, // the buffer was full: its oldest value is gone
        terminated,             // the stream has ended; the value is dropped
    };

    // The producer's handle; copyable, callable from any thread.
    class Continuation {
    public:
        Continuation() = default;

        YieldResult yield(T value) const {
            if (!m_state) return YieldResult::terminated;
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return YieldResult::terminated;
            auto result = YieldResult::enqueued;
            if (m_state->limit > 0 && m_state->buffer.size() >= m_state->limit) {
                m_state->buffer.pop_front();
                result = YieldResult::enqueuedDroppingOldest;
            }
            m_state->buffer.push_back(std::move(value));
            auto [handle, context] = m_state->takeWaiterLocked();
            lock.unlock();
            resume(handle, context);
            return result;
        }

        void finish() const {
            if (!m_state) return;
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return;
            m_state->ended = true;
            auto [handle, context] = m_state->takeWaiterLocked();
            auto termination = m_state->takeTerminationLocked();
            lock.unlock();
            if (termination) termination();
            resume(handle, context);
        }

        // Runs once when the stream ends for any reason; at once when it
        // already has.
        void setOnTermination(std::function<void()> handler) const {
            if (!m_state) return;
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) {
                if (m_state->terminationRan) return;
                m_state->terminationRan = true;
                lock.unlock();
                if (handler) handler();
                return;
            }
            m_state->onTermination = std::move(handler);
        }

        bool isTerminated() const {
            if (!m_state) return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->ended;
        }

        explicit operator bool() const { return m_state != nullptr; }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    struct Pair {
        AsyncStream stream;
        Continuation continuation;
    };

    // `bufferNewest` 0 keeps every value.
    static Pair make(std::size_t bufferNewest = 0) {
        auto state = std::make_shared<State>();
        state->limit = bufferNewest;
        return Pair{AsyncStream(state), Continuation(state)};
    }

    // A stream that has already ended.
    static AsyncStream finished() {
        auto pair = make();
        pair.continuation.finish();
        return std::move(pair.stream);
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&& other) noexcept : m_state(std::move(other.m_state)) {}
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { cancel(); }

    // The next value, waiting for one; nullopt once the stream has ended.
    // One waiter at a time.
    auto next() {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() {
                if (!state) return true;
                std::lock_guard lock(state->mutex);
                return !state->buffer.empty() || state->ended;
            }
            bool await_suspend(std::coroutine_handle<> handle) {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty() || state->ended) return false;
                state->waiter = handle;
                state->waiterContext = QAbstractEventDispatcher::instance(QThread::currentThread());
                return true;
            }
            std::optional<T> await_resume() {
                if (!state) return std::nullopt;
                std::lock_guard lock(state->mutex);
                if (state->cancelled || state->buffer.empty()) return std::nullopt;
                T value = std::move(state->buffer.front());
                state->buffer.pop_front();
                return value;
            }
        };
        return Awaiter{m_state};
    }

    // The next buffered value without waiting.
    std::optional<T> tryNext() {
        if (!m_state) return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled || m_state->buffer.empty()) return std::nullopt;
        T value = std::move(m_state->buffer.front());
        m_state->buffer.pop_front();
        return value;
    }

    // Values buffered now.
    std::size_t bufferedCount() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->buffer.size();
    }

    // Ended and nothing left to read.
    bool isAtEnd() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->ended && (m_state->cancelled || m_state->buffer.empty());
    }

    // The consumer stops: buffered values are dropped, the producer's
    // yields are refused from now on.
    void cancel() {
        auto state = std::move(m_state);
        if (!state) return;
        std::unique_lock lock(state->mutex);
        state->buffer.clear();
        state->cancelled = true;
        if (state->ended) return;
        state->ended = true;
        auto [handle, context] = state->takeWaiterLocked();
        auto termination = state->takeTerminationLocked();
        lock.unlock();
        if (termination) termination();
        resume(handle, context);
    }

    bool isValid() const { return m_state != nullptr; }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// The take's audio: every value is one 640-byte frame of 16 kHz mono signed
// 16-bit little-endian PCM (see PcmFormat.h), in capture order.
using FrameStream = AsyncStream<QByteArray>;
using FrameContinuation = FrameStream::Continuation;

// Smoothed meter levels in 0...1.
using LevelStream = AsyncStream<float>;

} // namespace vesk
