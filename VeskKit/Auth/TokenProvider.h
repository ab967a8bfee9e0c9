#pragma once

#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Core/Async.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// Yields the signed-in user's id as canonical upper-case UUID text, or
// nothing. Must be safe to call from any task.
using UserIDProvider = std::function<QCoro::Task<std::optional<QString>>()>;

namespace detail {

// Provider bodies absorb their failures; anything that still escapes reads
// as "nothing", which callers already handle.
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

} // namespace vesk
