#pragma once

#include "Platform/Cancellation.h"
#include "VeskKit/Audio/TakeAudioStoreTypes.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk {

namespace detail {
struct UuidHash {
    std::size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
};
} // namespace detail

// Runs all file work of one audio store one item at a time, in the order the
// items were handed over, on one worker thread of its own. Audio chunks are
// admitted or refused at once under a per-take byte budget and a queue-wide
// cap on unwritten bytes; other operations are submitted and awaited through
// a Receipt. Both share one line, so an operation never overtakes a chunk
// admitted before it.
//
// Real-time safety of `enqueue`: it takes one std::mutex for a few counter
// updates and a slot assignment. The chunk's QByteArray and the write callable
// (a shared_ptr made once by the owner) are shared, not copied, so admission
// allocates nothing, except when the ring of slots doubles; that happens at
// most a handful of times over a queue's life, since the byte cap bounds how
// many chunks can be waiting.
class OrderedAudioWriteQueue {
public:
    using AppendResult = TakeAudioStoreTypes::AppendResult;
    using AdmissionResult = TakeAudioStoreTypes::AdmissionResult;
    using CapacityBlockReason = TakeAudioStoreTypes::CapacityBlockReason;
    // Told about the first failed write of a take, on the worker thread.
    using FailureCallback = std::function<void(AppendResult)>;
    // Writes one admitted chunk; runs on the worker thread.
    using ChunkWrite = std::function<AppendResult(const QUuid& takeID, const QByteArray& chunk)>;

    struct Progress {
        std::int64_t acceptedBytes = 0;
        std::int64_t writtenBytes = 0;
        std::int64_t pendingBytes = 0;
        std::int64_t peakPendingBytes = 0;
        bool accepting = true;
        bool invalidated = false;
        bool sealed = false;
        std::int64_t byteLimit = 0;
        std::optional<AppendResult> failure;
        std::optional<AppendResult> writeFailure;
        bool operator==(const Progress&) const = default;
    };

    // The pending result of one submitted operation. Cancelling a wait only
    // ends the wait: the operation still runs in its turn.
    template <typename T>
    class Receipt : public std::enable_shared_from_this<Receipt<T>> {
    public:
        void resolve(T value);
        // The result, or nothing when `token` was cancelled before it came
        // (or already was). Resumes on the awaiting thread.
        QCoro::Task<std::optional<T>> value(CancellationToken token = {});

    private:
        struct Waiter {
            std::coroutine_handle<> handle;
            QPointer<QObject> context;
        };
        class Awaiter;
        static void resume(Waiter waiter);

        std::mutex m_mutex;
        std::optional<T> m_result;
        bool m_cancelled = false;
        std::optional<Waiter> m_waiter;
    };

    // A cap below 1 byte is raised to 1.
    explicit OrderedAudioWriteQueue(std::int64_t maxPendingBytes);
    // Runs every item still queued, then ends the worker.
    ~OrderedAudioWriteQueue();
    OrderedAudioWriteQueue(const OrderedAudioWriteQueue&) = delete;
    OrderedAudioWriteQueue& operator=(const OrderedAudioWriteQueue&) = delete;

    std::int64_t maxPendingBytes() const { return m_maxPendingBytes; }

    // Starts (or restarts) a take's record: counters 0, accepting, no failure.
    void register_(const QUuid& takeID, std::int64_t byteLimit, FailureCallback onFailure);
    // Safe from any thread, the real-time audio thread included.
    AdmissionResult enqueue(const QByteArray& chunk, const QUuid& takeID, const std::shared_ptr<const ChunkWrite>& write);
    std::optional<Progress> progress(const QUuid& takeID) const;
    void updateByteLimit(const QUuid& takeID, std::int64_t byteLimit);
    // A registered take that is neither sealed nor invalidated exists.
    bool hasUnsealedTake() const;
    void markSealed(const QUuid& takeID);
    void stopAccepting(const QUuid& takeID);
    void stopAcceptingOtherTakes(const QUuid& except);
    void stopAcceptingAll();
    // Drops the take's queued chunks at once (their writes never run) and its
    // failure callback; a write already running completes unheard.
    void invalidate(const QUuid& takeID);
    void invalidateAll();
    // Removes the take's record; its queued chunks are later skipped.
    void forget(const QUuid& takeID);
    void forgetAll();

    template <typename T>
    std::shared_ptr<Receipt<T>> submit(std::function<T()> operation);
    // True once everything queued before it has run; false when the wait is
    // cancelled first (the drain item still runs later).
    QCoro::Task<bool> drain(CancellationToken token = {});
    std::int64_t pendingOperationCount() const;

private:
    struct Item {
        bool hasTake = false;
        QUuid takeID;
        std::int64_t bytes = 0;
        QByteArray chunk;
        std::shared_ptr<const ChunkWrite> write;
        std::function<void()> operation;
    };

    // A ring of slots that only grows; removal by take leaves holes.
    struct PendingItems {
        std::vector<std::optional<Item>> ring = std::vector<std::optional<Item>>(32);
        std::size_t head = 0;
        std::size_t count = 0;

        void append(Item item);
        void removeTake(const QUuid& takeID, std::vector<Item>& removed);
        // Empty when nothing is queued; a present but empty optional is a hole.
        std::optional<std::optional<Item>> pop();
    };

    struct State {
        PendingItems items;
        std::unordered_map<QUuid, Progress, detail::UuidHash> takes;
        std::unordered_map<QUuid, FailureCallback, detail::UuidHash> failures;
        std::unordered_set<QUuid, detail::UuidHash> failedWriters;
        std::int64_t pendingOperations = 0;
        std::int64_t pendingBytes = 0;
    };

    // Shared with the worker so that it can finish the ring on its own.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool finished = false;
        State state;
    };

    void submitOperation(std::function<void()> operation);
    void invalidateLocked(State& state, const QUuid& takeID, std::vector<Item>& removed);
    static void runWorker(const std::shared_ptr<Shared>& shared);
    static void runChunk(Shared& shared, Item& item);

    std::int64_t m_maxPendingBytes;
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};

// MARK: Receipt

template <typename T>
class OrderedAudioWriteQueue::Receipt<T>::Awaiter {
public:
    Awaiter(std::shared_ptr<Receipt> receipt, CancellationToken token)
        : m_receipt(std::move(receipt)), m_token(std::move(token)) {}

    bool await_ready() {
        std::lock_guard lock(m_receipt->m_mutex);
        if (m_token.isCancelled()) m_receipt->m_cancelled = true;
        return m_receipt->m_cancelled || m_receipt->m_result.has_value();
    }

    bool await_suspend(std::coroutine_handle<> handle) {
        {
            std::lock_guard lock(m_receipt->m_mutex);
            if (m_receipt->m_cancelled || m_receipt->m_result) return false;
            m_receipt->m_waiter = Waiter{
                handle, QPointer<QObject>(QAbstractEventDispatcher::instance(QThread::currentThread()))};
        }
        // Registered after the waiter is stored: a cancellation that is
        // already due runs at once and finds the waiter to resume.
        m_registration = m_token.onCancel([receipt = m_receipt] {
            std::optional<Waiter> waiter;
            {
                std::lock_guard lock(receipt->m_mutex);
                receipt->m_cancelled = true;
                waiter = std::exchange(receipt->m_waiter, std::nullopt);
            }
            if (waiter) resume(*waiter);
        });
        return true;
    }

    std::optional<T> await_resume() {
        m_registration.reset();
        std::lock_guard lock(m_receipt->m_mutex);
        if (m_receipt->m_cancelled) return std::nullopt;
        return m_receipt->m_result;
    }

private:
    std::shared_ptr<Receipt> m_receipt;
    CancellationToken m_token;
    CancellationRegistration m_registration;
};

template <typename T>
void OrderedAudioWriteQueue::Receipt<T>::resume(Waiter waiter) {
    // Always posted: the waiter resumes on its own thread, never on the worker
    // or on the cancelling thread, and never inside await_suspend.
    if (waiter.context) {
        QMetaObject::invokeMethod(
            waiter.context.data(), [handle = waiter.handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
        waiter.handle.resume();
    }
}

template <typename T>
void OrderedAudioWriteQueue::Receipt<T>::resolve(T value) {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(value);
        waiter = std::exchange(m_waiter, std::nullopt);
    }
    if (waiter) resume(*waiter);
}

template <typename T>
QCoro::Task<std::optional<T>> OrderedAudioWriteQueue::Receipt<T>::value(CancellationToken token) {
    co_return co_await Awaiter(this->shared_from_this(), std::move(token));
}

template <typename T>
std::shared_ptr<OrderedAudioWriteQueue::Receipt<T>> OrderedAudioWriteQueue::submit(std::function<T()> operation) {
    auto receipt = std::make_shared<Receipt<T>>();
    submitOperation([receipt, operation = std::move(operation)] { receipt->resolve(operation()); });
    return receipt;
}

} // namespace vesk
