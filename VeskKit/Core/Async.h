#pragma once

#include "Platform/Cancellation.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace vesk {

// MARK: Task handles

namespace detail {
struct TaskState {
    CancellationSource source;
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    std::function<QCoro::Task<void>(CancellationToken)> body;
};
} // namespace detail

// A started coroutine that can be cancelled and awaited, like a structured
// task: cancel() cancels its token; the body decides where it stops.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : m_state(std::move(state)) {}

    void cancel() const {
        if (m_state) m_state->source.cancel();
    }
    bool isCancelled() const { return m_state && m_state->source.isCancelled(); }
    bool isFinished() const { return !m_state || m_state->finished; }
    CancellationToken token() const { return m_state ? m_state->source.token() : CancellationToken(); }
    // The error the body ended with (a cancellation is not an error).
    std::exception_ptr error() const { return m_state ? m_state->error : nullptr; }

    // Awaits the end of the body; must be awaited on the body's thread.
    auto finished() const {
        struct Awaiter {
            std::shared_ptr<detail::TaskState> state;
            bool await_ready() const noexcept { return !state || state->finished; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{m_state};
    }

private:
    std::shared_ptr<detail::TaskState> m_state;
};

// Starts `body(token)` at once on the calling thread. The body is kept alive
// until it ends, so a capturing lambda is safe here.
template <typename F>
TaskHandle spawn(F&& body) {
    auto state = std::make_shared<detail::TaskState>();
    state->body = std::forward<F>(body);
    auto runner = [](std::shared_ptr<detail::TaskState> s) -> QCoro::Task<void> {
        try {
            co_await s->body(s->source.token());
        } catch (const CancellationError&) {
        } catch (...) {
            s->error = std::current_exception();
        }
        s->finished = true;
        auto waiters = std::move(s->waiters);
        for (auto h : waiters) h.resume();
    };
    // The frame owns the state until the body ends; QCoro frees a dropped
    // task's frame when it completes.
    [[maybe_unused]] auto detached = runner(state);
    return TaskHandle(state);
}

// MARK: Thread hops

// The shared pool for blocking work (disk, SQLite, large crypto).
QThreadPool& workerPool();

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own thread
// with the result, or rethrows what `fn` threw. The job and its future are
// named locals: g++ 12 destroys a closure that is a temporary inside a
// co_await expression twice.
template <typename F>
auto runOn(QThreadPool& pool, F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto job = [fn = std::move(fn)]() mutable {
            try {
                fn();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        };
        QFuture<std::exception_ptr> future = QtConcurrent::run(&pool, std::move(job));
        std::exception_ptr error = co_await future;
        if (error) std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        auto job = [fn = std::move(fn)]() mutable {
            Outcome o;
            try {
                o.value.emplace(fn());
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        };
        QFuture<Outcome> future = QtConcurrent::run(&pool, std::move(job));
        auto outcome = co_await future;
        if (outcome.error) std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

template <typename F>
auto runOnWorker(F fn) {
    return runOn(workerPool(), std::move(fn));
}

// Queues `fn` on the main thread's event loop (from any thread).
void postToMain(std::function<void()> fn);
bool isMainThread();

// MARK: Main-thread hop

namespace detail {

// A body that throws yields a value-initialised T (for an optional:
// nothing).
template <typename T>
QCoro::Task<T> valueOrDefault(std::function<QCoro::Task<T>()> body) {
    T value{};
    try {
        value = co_await body();
    } catch (...) {
    }
    co_return value;
}

template <typename T>
QCoro::Task<void> fulfilOnMain(std::shared_ptr<QPromise<T>> promise, std::function<QCoro::Task<T>()> body) {
    promise->start();
    T value = co_await valueOrDefault<T>(std::move(body));
    promise->addResult(std::move(value));
    promise->finish();
}

} // namespace detail

// Runs `body` on the main thread and resumes the caller on its own thread
// (which must run an event loop, as every coroutine's thread does). On the
// main thread the body simply runs. Never throws: a value-initialised T
// stands in for a body that does.
template <typename T>
QCoro::Task<T> runOnMainThread(std::function<QCoro::Task<T>()> body) {
    if (isMainThread()) {
        T value = co_await detail::valueOrDefault<T>(std::move(body));
        co_return value;
    }
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    postToMain([promise, body = std::move(body)] {
        // The coroutine frame keeps promise and body alive until it ends.
        [[maybe_unused]] auto detached = detail::fulfilOnMain<T>(promise, body);
    });
    co_await future;
    co_return future.result();
}

// MARK: Serial executor

// One FIFO queue on its own thread: the home of an actor-like store whose
// state only its own queue touches.
class SerialExecutor {
public:
    explicit SerialExecutor(const QString& name);
    ~SerialExecutor(); // waits for queued work
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const QString& name() const { return m_name; }
    // Fire and forget, in submission order.
    void post(std::function<void()> fn);
    // Awaitable: resumes the caller on its own thread after `fn` ran in turn.
    template <typename F>
    auto run(F fn) {
        return runOn(m_pool, std::move(fn));
    }
    // Blocks until everything queued so far has run.
    void drain();

private:
    QString m_name;
    QThreadPool m_pool;
};

} // namespace vesk
