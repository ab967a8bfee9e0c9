#include "VeskKit/Persistence/CaptureWriteQueue.h"

#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcWriteQueue, "CaptureWriteQueue")

CaptureWriteQueue::CaptureWriteQueue(std::shared_ptr<ModelContainer> container, PersisterFactory makePersister)
    : m_container(std::move(container)), m_makePersister(std::move(makePersister)) {
    m_worker = std::thread([this] { workerLoop(); });
}

CaptureWriteQueue::~CaptureWriteQueue() {
    finish();
    if (m_worker.joinable()) m_worker.join();
}

void CaptureWriteQueue::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

bool CaptureWriteQueue::enqueue(Item item, bool counted) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        if (counted) ++m_pending;
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
    return true;
}

void CaptureWriteQueue::submit(Job job) {
    Item item;
    item.job = std::move(job);
    if (!enqueue(std::move(item), true)) qCWarning(lcWriteQueue) << "job refused: the queue was finished";
}

std::shared_ptr<CapturePersistenceReceipt> CaptureWriteQueue::submitPersist(const CaptureDraft& draft,
                                                                            std::optional<QString> owner,
                                                                            std::function<void(QUuid)> onCommitted) {
    auto receipt = std::make_shared<CapturePersistenceReceipt>();
    Item item;
    item.job = [receipt, draft, owner = std::move(owner), onCommitted = std::move(onCommitted)](Deps& deps) {
        const auto result = deps.persister.persistResult(draft, owner);
        if (result.kind == CapturePersistenceResult::Kind::committed && onCommitted) onCommitted(result.captureID);
        receipt->resolve(result);
    };
    if (!enqueue(std::move(item), true)) {
        qCWarning(lcWriteQueue) << "persist refused: the queue was finished";
        receipt->resolve(CapturePersistenceResult::failed(draft.takeID.value_or(QUuid::createUuid())));
    }
    return receipt;
}

namespace {

// Resumes a drain once, whichever comes first: the barrier or a cancel.
struct DrainLatch {
    std::mutex mutex;
    bool resumed = false;
    QPromise<void> promise;
    void resume() {
        std::lock_guard lock(mutex);
        if (resumed) return;
        resumed = true;
        promise.finish();
    }
};

} // namespace

QCoro::Task<void> CaptureWriteQueue::drain(CancellationToken token) {
    auto latch = std::make_shared<DrainLatch>();
    latch->promise.start();
    QFuture<void> future = latch->promise.future();
    auto registration = token.onCancel([latch] { latch->resume(); });
    if (token.isCancelled()) latch->resume();
    Item item;
    item.barrier = [latch] { latch->resume(); };
    if (!enqueue(std::move(item), false)) latch->resume();
    if (!future.isFinished()) co_await future;
}

void CaptureWriteQueue::drainBlocking() {
    auto latch = std::make_shared<DrainLatch>();
    latch->promise.start();
    QFuture<void> future = latch->promise.future();
    Item item;
    item.barrier = [latch] { latch->resume(); };
    if (!enqueue(std::move(item), false)) return;
    future.waitForFinished();
}

int CaptureWriteQueue::pendingWriteCount() const {
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void CaptureWriteQueue::workerLoop() {
    std::unique_ptr<ModelContext> context;
    std::unique_ptr<CapturePersister> persister;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_items.empty() || m_closed; });
            if (m_items.empty()) break;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (item.barrier) {
            item.barrier();
            continue;
        }
        if (!context) {
            context = m_container->newContext();
            persister = m_makePersister ? m_makePersister(*context) : std::make_unique<CapturePersister>(*context);
        }
        Deps deps{*context, *persister};
        try {
            item.job(deps);
        } catch (const std::exception& error) {
            qCCritical(lcWriteQueue) << "write job threw:" << error.what();
        }
        try {
            if (context->hasChanges()) {
                qCCritical(lcWriteQueue) << "write job left unsaved changes; rolled back";
                context->rollback();
            } else {
                context->releaseUnchangedObjects();
            }
        } catch (const std::exception& error) {
            qCCritical(lcWriteQueue) << "rolling back after a job failed:" << error.what();
        }
        std::lock_guard lock(m_mutex);
        --m_pending;
    }
}

} // namespace vesk
