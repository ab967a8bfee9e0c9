#pragma once

#include "Platform/Cancellation.h"
#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/Persistence/CapturePersistenceReceipt.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Core/ModelStore.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vesk {

// Every store write that must not race another runs here: one job at a
// time, in submission order, on one context of its own on one worker
// thread. Whatever a job leaves unsaved is rolled back before the next.
class CaptureWriteQueue {
public:
    struct Deps {
        ModelContext& context;
        CapturePersister& persister;
    };
    using Job = std::function<void(Deps&)>;
    using PersisterFactory = std::function<std::unique_ptr<CapturePersister>(ModelContext&)>;

    // The default factory makes a persister with every default (no journal).
    explicit CaptureWriteQueue(std::shared_ptr<ModelContainer> container, PersisterFactory makePersister = {});
    // Finishes the intake and waits for what is queued.
    ~CaptureWriteQueue();
    CaptureWriteQueue(const CaptureWriteQueue&) = delete;
    CaptureWriteQueue& operator=(const CaptureWriteQueue&) = delete;

    // Fire and forget.
    void submit(Job job);

    // Runs `job(deps)` in turn and resumes the caller on its own thread with
    // its value. Cancelling the caller does not cut the wait short. Throws
    // ModelStoreError when the queue no longer takes work.
    template <typename F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F, Deps&>>;

    // Persists a finished take; the receipt resolves once with the outcome.
    // `onCommitted` runs on the worker, only for `committed`, before the
    // receipt resolves.
    std::shared_ptr<CapturePersistenceReceipt> submitPersist(const CaptureDraft& draft, std::optional<QString> owner,
                                                             std::function<void(QUuid)> onCommitted = {});

    // Returns once everything enqueued before the call has run, or when
    // `token` is cancelled.
    QCoro::Task<void> drain(CancellationToken token = {});
    // The same, blocking the calling thread (never the main thread).
    void drainBlocking();

    int pendingWriteCount() const;

    // Refuses work from now on: a later job is dropped uncounted, a later
    // persist gets a `failed` receipt at once. Queued work still runs.
    void finish();

private:
    struct Item {
        Job job;                          // empty for a barrier
        std::function<void()> barrier;    // resumes a drain
        std::function<void()> onRefused;  // resolves what waits on a refused job
    };
    bool enqueue(Item item, bool counted);
    void workerLoop();

    std::shared_ptr<ModelContainer> m_container;
    PersisterFactory m_makePersister;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    int m_pending = 0;
    bool m_closed = false;
    std::thread m_worker;
};

template <typename F>
auto CaptureWriteQueue::run(F job) -> QCoro::Task<std::invoke_result_t<F, Deps&>> {
    using R = std::invoke_result_t<F, Deps&>;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    Item item;
    item.job = [promise, job = std::move(job)](Deps& deps) mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                job(deps);
            } else {
                promise->addResult(job(deps));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    if (!enqueue(std::move(item), true)) throw ModelStoreError(QStringLiteral("the write queue no longer takes work"));
    if (!future.isFinished()) co_await future;
    future.waitForFinished(); // rethrows what the job threw
    if constexpr (!std::is_void_v<R>) co_return future.result();
}

} // namespace vesk
