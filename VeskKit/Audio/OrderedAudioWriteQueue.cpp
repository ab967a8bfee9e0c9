#include "VeskKit/Audio/OrderedAudioWriteQueue.h"

#include "VeskKit/Core/Log.h"

#include <pthread.h>

namespace vesk {

VESK_LOGGING_CATEGORY(lcWriteQueue, "OrderedAudioWriteQueue")

// MARK: Ring

void OrderedAudioWriteQueue::PendingItems::append(Item item) {
    if (count == ring.size()) {
        std::vector<std::optional<Item>> grown(ring.size() * 2);
        for (std::size_t i = 0; i < count; ++i) grown[i] = std::move(ring[(head + i) % ring.size()]);
        ring = std::move(grown);
        head = 0;
    }
    ring[(head + count) % ring.size()] = std::move(item);
    ++count;
}

void OrderedAudioWriteQueue::PendingItems::removeTake(const QUuid& takeID, std::vector<Item>& removed) {
    for (std::size_t i = 0; i < count; ++i) {
        auto& slot = ring[(head + i) % ring.size()];
        if (slot && slot->hasTake && slot->takeID == takeID) {
            removed.push_back(std::move(*slot));
            slot.reset();
        }
    }
}

std::optional<std::optional<OrderedAudioWriteQueue::Item>> OrderedAudioWriteQueue::PendingItems::pop() {
    if (count == 0) return std::nullopt;
    std::optional<Item> item = std::move(ring[head]);
    ring[head].reset();
    head = (head + 1) % ring.size();
    --count;
    return item;
}

// MARK: Life

OrderedAudioWriteQueue::OrderedAudioWriteQueue(std::int64_t maxPendingBytes)
    : m_maxPendingBytes(std::max<std::int64_t>(1, maxPendingBytes)), m_shared(std::make_shared<Shared>()) {
    m_worker = std::thread([shared = m_shared] { runWorker(shared); });
}

OrderedAudioWriteQueue::~OrderedAudioWriteQueue() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->finished = true;
    }
    m_shared->wake.notify_all();
    // The worker finishes the items left in the ring on its own; it holds the
    // shared state, so letting go from inside an item is safe too.
    if (m_worker.get_id() == std::this_thread::get_id()) {
        m_worker.detach();
    } else {
        m_worker.join();
    }
}

void OrderedAudioWriteQueue::runWorker(const std::shared_ptr<Shared>& shared) {
    pthread_setname_np(pthread_self(), "vesk-audio-write");
    for (;;) {
        std::optional<Item> item;
        {
            std::unique_lock lock(shared->mutex);
            std::optional<std::optional<Item>> popped;
            shared->wake.wait(lock, [&] {
                popped = shared->state.items.pop();
                return popped.has_value() || shared->finished;
            });
            if (!popped) return; // finished and nothing left
            item = std::move(*popped);
        }
        if (!item) continue; // a hole left by invalidation
        if (item->hasTake) {
            runChunk(*shared, *item);
        } else {
            try {
                item->operation();
            } catch (const std::exception& e) {
                qCCritical(lcWriteQueue) << "queued operation threw:" << e.what();
            } catch (...) {
                qCCritical(lcWriteQueue) << "queued operation threw";
            }
        }
        // Release the chunk and callables before the count drops, so a drain
        // that follows sees them gone.
        item.reset();
        std::lock_guard lock(shared->mutex);
        --shared->state.pendingOperations;
    }
}

void OrderedAudioWriteQueue::runChunk(Shared& shared, Item& item) {
    bool goAhead;
    {
        std::lock_guard lock(shared.mutex);
        auto& state = shared.state;
        auto it = state.takes.find(item.takeID);
        goAhead = it != state.takes.end() && !it->second.invalidated && !state.failedWriters.contains(item.takeID);
    }
    AppendResult result = AppendResult::writeFailed();
    if (goAhead) {
        try {
            result = (*item.write)(item.takeID, item.chunk);
        } catch (...) {
            result = AppendResult::writeFailed();
        }
    }

    FailureCallback callback;
    {
        std::lock_guard lock(shared.mutex);
        auto& state = shared.state;
        state.pendingBytes -= item.bytes;
        auto it = state.takes.find(item.takeID);
        if (it != state.takes.end()) {
            Progress& progress = it->second;
            progress.pendingBytes -= item.bytes;
            if (result.isAppended() && !progress.invalidated) progress.writtenBytes += item.bytes;
            if (goAhead && !result.isAppended()) {
                state.failedWriters.insert(item.takeID);
                if (!progress.invalidated && !progress.writeFailure) {
                    progress.accepting = false;
                    if (!progress.failure) progress.failure = result;
                    progress.writeFailure = result;
                    if (auto f = state.failures.find(item.takeID); f != state.failures.end()) callback = f->second;
                }
            }
        }
    }
    if (callback) callback(result);
}

// MARK: Takes

void OrderedAudioWriteQueue::register_(const QUuid& takeID, std::int64_t byteLimit, FailureCallback onFailure) {
    Progress fresh;
    fresh.byteLimit = std::max<std::int64_t>(0, byteLimit);
    std::lock_guard lock(m_shared->mutex);
    auto& state = m_shared->state;
    state.takes[takeID] = fresh;
    state.failures[takeID] = std::move(onFailure);
    state.failedWriters.erase(takeID);
}

OrderedAudioWriteQueue::AdmissionResult OrderedAudioWriteQueue::enqueue(
    const QByteArray& chunk, const QUuid& takeID, const std::shared_ptr<const ChunkWrite>& write) {
    const std::int64_t size = chunk.size();
    {
        std::lock_guard lock(m_shared->mutex);
        auto& state = m_shared->state;
        auto it = state.takes.find(takeID);
        if (it == state.takes.end()) return AdmissionResult::rejected(AppendResult::writeFailed());
        Progress& progress = it->second;
        if (progress.invalidated) return AdmissionResult::rejected(AppendResult::writeFailed());
        if (progress.writeFailure) return AdmissionResult::rejected(*progress.writeFailure);
        if (progress.failure) return AdmissionResult::rejected(*progress.failure);
        if (!progress.accepting) return AdmissionResult::rejected(AppendResult::writeFailed());
        if (size == 0) return AdmissionResult::accepted();
        auto refuse = [&](CapacityBlockReason reason) {
            progress.accepting = false;
            progress.failure = AppendResult::storageFull(reason);
            progress.writeFailure.reset();
            return AdmissionResult::rejected(AppendResult::storageFull(reason));
        };
        if (progress.byteLimit - progress.acceptedBytes < size) return refuse(CapacityBlockReason::byteLimit);
        if (m_maxPendingBytes - state.pendingBytes < size) return refuse(CapacityBlockReason::writeQueueFull);

        progress.acceptedBytes += size;
        progress.pendingBytes += size;
        progress.peakPendingBytes = std::max(progress.peakPendingBytes, progress.pendingBytes);
        state.pendingBytes += size;
        ++state.pendingOperations;
        Item item;
        item.hasTake = true;
        item.takeID = takeID;
        item.bytes = size;
        item.chunk = chunk;
        item.write = write;
        state.items.append(std::move(item));
    }
    m_shared->wake.notify_one();
    return AdmissionResult::accepted();
}

std::optional<OrderedAudioWriteQueue::Progress> OrderedAudioWriteQueue::progress(const QUuid& takeID) const {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->state.takes.find(takeID);
    if (it == m_shared->state.takes.end()) return std::nullopt;
    return it->second;
}

void OrderedAudioWriteQueue::updateByteLimit(const QUuid& takeID, std::int64_t byteLimit) {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->state.takes.find(takeID);
    if (it != m_shared->state.takes.end()) it->second.byteLimit = std::max<std::int64_t>(0, byteLimit);
}

bool OrderedAudioWriteQueue::hasUnsealedTake() const {
    std::lock_guard lock(m_shared->mutex);
    for (const auto& [id, progress] : m_shared->state.takes) {
        if (!progress.sealed && !progress.invalidated) return true;
    }
    return false;
}

void OrderedAudioWriteQueue::markSealed(const QUuid& takeID) {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->state.takes.find(takeID);
    if (it != m_shared->state.takes.end()) it->second.sealed = true;
}

void OrderedAudioWriteQueue::stopAccepting(const QUuid& takeID) {
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->state.takes.find(takeID);
    if (it != m_shared->state.takes.end()) it->second.accepting = false;
}

void OrderedAudioWriteQueue::stopAcceptingOtherTakes(const QUuid& except) {
    std::lock_guard lock(m_shared->mutex);
    for (auto& [id, progress] : m_shared->state.takes) {
        if (id != except) progress.accepting = false;
    }
}

void OrderedAudioWriteQueue::stopAcceptingAll() {
    std::lock_guard lock(m_shared->mutex);
    for (auto& [id, progress] : m_shared->state.takes) progress.accepting = false;
}

void OrderedAudioWriteQueue::invalidateLocked(State& state, const QUuid& takeID, std::vector<Item>& removed) {
    auto it = state.takes.find(takeID);
    if (it != state.takes.end()) {
        it->second.accepting = false;
        it->second.invalidated = true;
    }
    state.failures.erase(takeID);
    const std::size_t before = removed.size();
    state.items.removeTake(takeID, removed);
    for (std::size_t i = before; i < removed.size(); ++i) {
        state.pendingBytes -= removed[i].bytes;
        if (it != state.takes.end()) it->second.pendingBytes -= removed[i].bytes;
    }
    state.pendingOperations -= static_cast<std::int64_t>(removed.size() - before);
}

void OrderedAudioWriteQueue::invalidate(const QUuid& takeID) {
    std::vector<Item> removed; // released after the lock
    std::lock_guard lock(m_shared->mutex);
    invalidateLocked(m_shared->state, takeID, removed);
}

void OrderedAudioWriteQueue::invalidateAll() {
    std::vector<QUuid> ids;
    {
        std::lock_guard lock(m_shared->mutex);
        for (const auto& [id, progress] : m_shared->state.takes) ids.push_back(id);
    }
    for (const QUuid& id : ids) invalidate(id);
}

void OrderedAudioWriteQueue::forget(const QUuid& takeID) {
    std::lock_guard lock(m_shared->mutex);
    auto& state = m_shared->state;
    state.takes.erase(takeID);
    state.failures.erase(takeID);
    state.failedWriters.erase(takeID);
}

void OrderedAudioWriteQueue::forgetAll() {
    std::lock_guard lock(m_shared->mutex);
    auto& state = m_shared->state;
    state.takes.clear();
    state.failures.clear();
    state.failedWriters.clear();
}

// MARK: Operations

void OrderedAudioWriteQueue::submitOperation(std::function<void()> operation) {
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->state.pendingOperations;
        Item item;
        item.operation = std::move(operation);
        m_shared->state.items.append(std::move(item));
    }
    m_shared->wake.notify_one();
}

QCoro::Task<bool> OrderedAudioWriteQueue::drain(CancellationToken token) {
    auto receipt = submit<bool>([] { return true; });
    auto value = co_await receipt->value(std::move(token));
    co_return value.value_or(false);
}

std::int64_t OrderedAudioWriteQueue::pendingOperationCount() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.pendingOperations;
}

} // namespace vesk
