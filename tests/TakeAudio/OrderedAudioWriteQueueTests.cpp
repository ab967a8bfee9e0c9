#include "VeskKit/Audio/OrderedAudioWriteQueue.h"

#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

using namespace vesk;
using Queue = OrderedAudioWriteQueue;
using AppendResult = Queue::AppendResult;
using AdmissionResult = Queue::AdmissionResult;
using Reason = Queue::CapacityBlockReason;

namespace {

// Records every write in order and answers with a scripted result per take.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<QUuid, QByteArray>> writes;
    std::map<QUuid, AppendResult> answers;

    std::shared_ptr<const Queue::ChunkWrite> write() {
        return std::make_shared<const Queue::ChunkWrite>([this](const QUuid& take, const QByteArray& chunk) {
            std::lock_guard lock(mutex);
            writes.emplace_back(take, chunk);
            auto it = answers.find(take);
            return it == answers.end() ? AppendResult::appended() : it->second;
        });
    }
    std::vector<QByteArray> chunks() {
        std::lock_guard lock(mutex);
        std::vector<QByteArray> out;
        for (auto& [take, chunk] : writes) out.push_back(chunk);
        return out;
    }
};

// Holds the worker inside one submitted operation until opened.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void block(Queue& queue) {
        auto f = opened;
        queue.submit<bool>([f] {
            f.wait();
            return true;
        });
    }
};

QByteArray bytes(qsizetype n, char fill = 'a') { return QByteArray(n, fill); }

void drain(Queue& queue) { ASSERT_TRUE(test::runSync(queue.drain())); }

} // namespace

TEST(OrderedAudioWriteQueue, AdmissionRulesInOrder) {
    Recorder rec;
    auto write = rec.write();
    const QUuid take = QUuid::createUuid();

    Queue tiny(0); // raised to a 1-byte cap
    EXPECT_EQ(tiny.maxPendingBytes(), 1);
    tiny.register_(take, 10'000, {});
    EXPECT_EQ(tiny.enqueue(bytes(2), take, write), AdmissionResult::rejected(AppendResult::storageFull(Reason::writeQueueFull)));

    Queue queue(100'000);
    const QUuid stranger = QUuid::createUuid();
    EXPECT_EQ(queue.enqueue(bytes(640), stranger, write), AdmissionResult::rejected(AppendResult::writeFailed()));

    queue.register_(take, 1000, {});
    EXPECT_EQ(queue.enqueue(QByteArray(), take, write), AdmissionResult::accepted());
    EXPECT_EQ(queue.progress(take)->acceptedBytes, 0);
    EXPECT_EQ(queue.pendingOperationCount(), 0);

    EXPECT_TRUE(queue.enqueue(bytes(960), take, write).isAccepted);
    EXPECT_TRUE(queue.enqueue(bytes(40), take, write).isAccepted); // exactly the rest of the budget
    EXPECT_EQ(queue.enqueue(bytes(1), take, write), AdmissionResult::rejected(AppendResult::storageFull(Reason::byteLimit)));
    queue.updateByteLimit(take, 1'000'000);
    EXPECT_EQ(queue.enqueue(bytes(1), take, write), AdmissionResult::rejected(AppendResult::storageFull(Reason::byteLimit)));
    drain(queue);
    EXPECT_EQ(queue.enqueue(bytes(1), take, write), AdmissionResult::rejected(AppendResult::storageFull(Reason::byteLimit)));
    auto progress = *queue.progress(take);
    EXPECT_EQ(progress.acceptedBytes, 1000);
    EXPECT_EQ(progress.writtenBytes, 1000);
    EXPECT_EQ(progress.peakPendingBytes, 1000);
    EXPECT_FALSE(progress.accepting);
    EXPECT_EQ(progress.failure, AppendResult::storageFull(Reason::byteLimit));
    EXPECT_FALSE(progress.writeFailure);

    // Registering again starts afresh; an empty chunk of a take that stopped
    // accepting is refused.
    queue.register_(take, 1000, {});
    EXPECT_TRUE(queue.enqueue(bytes(10), take, write).isAccepted);
    queue.stopAccepting(take);
    EXPECT_EQ(queue.enqueue(QByteArray(), take, write), AdmissionResult::rejected(AppendResult::writeFailed()));
    queue.forget(take);
    EXPECT_EQ(queue.enqueue(bytes(10), take, write), AdmissionResult::rejected(AppendResult::writeFailed()));
    EXPECT_FALSE(queue.progress(take));
}

TEST(OrderedAudioWriteQueue, TakesShareTheCapAndARefusalSticks) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(1280);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    queue.register_(a, 1'000'000, {});
    queue.register_(b, 1'000'000, {});
    Gate gate;
    gate.block(queue);
    EXPECT_TRUE(queue.enqueue(bytes(640), a, write).isAccepted);
    EXPECT_TRUE(queue.enqueue(bytes(640), a, write).isAccepted);
    EXPECT_EQ(queue.enqueue(bytes(640), b, write),
              AdmissionResult::rejected(AppendResult::storageFull(Reason::writeQueueFull)));
    gate.open.set_value();
    drain(queue);
    EXPECT_EQ(queue.enqueue(bytes(640), b, write),
              AdmissionResult::rejected(AppendResult::storageFull(Reason::writeQueueFull)));
    EXPECT_TRUE(queue.enqueue(bytes(640), a, write).isAccepted);
    drain(queue);
    EXPECT_EQ(rec.chunks().size(), 3u);
}

TEST(OrderedAudioWriteQueue, FirstFailedWriteSwitchesTheTakeOffAndCallsBackOnce) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(1'000'000);
    const QUuid take = QUuid::createUuid();
    std::atomic<int> calls{0};
    std::optional<AppendResult> heard;
    queue.register_(take, 1'000'000, [&](AppendResult r) {
        ++calls;
        heard = r;
    });
    rec.answers[take] = AppendResult::writeFailed();
    Gate gate;
    gate.block(queue);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.enqueue(bytes(640), take, write).isAccepted);
    gate.open.set_value();
    drain(queue);

    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(heard, AppendResult::writeFailed());
    EXPECT_EQ(rec.chunks().size(), 1u); // the three behind it were skipped
    auto progress = *queue.progress(take);
    EXPECT_FALSE(progress.accepting);
    EXPECT_EQ(progress.failure, AppendResult::writeFailed());
    EXPECT_EQ(progress.writeFailure, AppendResult::writeFailed());
    EXPECT_EQ(progress.pendingBytes, 0);
    EXPECT_EQ(progress.writtenBytes, 0);
    EXPECT_EQ(queue.enqueue(bytes(640), take, write), AdmissionResult::rejected(AppendResult::writeFailed()));
}

TEST(OrderedAudioWriteQueue, CapacityRefusalThenFailedWriteKeepsBothReasons) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(1'000'000);
    const QUuid take = QUuid::createUuid();
    std::atomic<int> calls{0};
    queue.register_(take, 640, [&](AppendResult) { ++calls; });
    rec.answers[take] = AppendResult::writeFailed();
    Gate gate;
    gate.block(queue);
    EXPECT_TRUE(queue.enqueue(bytes(640), take, write).isAccepted);
    EXPECT_FALSE(queue.enqueue(bytes(640), take, write).isAccepted); // byte limit
    gate.open.set_value();
    drain(queue);
    auto progress = *queue.progress(take);
    EXPECT_EQ(progress.failure, AppendResult::storageFull(Reason::byteLimit));
    EXPECT_EQ(progress.writeFailure, AppendResult::writeFailed());
    EXPECT_EQ(queue.enqueue(bytes(1), take, write), AdmissionResult::rejected(AppendResult::writeFailed()));
    EXPECT_EQ(calls.load(), 1);
}

TEST(OrderedAudioWriteQueue, InvalidationDropsQueuedChunksAtOnce) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(1'000'000);
    const QUuid take = QUuid::createUuid(), other = QUuid::createUuid();
    std::atomic<int> calls{0};
    queue.register_(take, 1'000'000, [&](AppendResult) { ++calls; });
    queue.register_(other, 1'000'000, {});
    Gate gate;
    gate.block(queue);
    for (int i = 0; i < 5; ++i) queue.enqueue(bytes(100), take, write);
    queue.enqueue(bytes(7), other, write);
    auto after = queue.submit<int>([] { return 42; });
    EXPECT_EQ(queue.pendingOperationCount(), 1 + 5 + 1 + 1);

    queue.invalidate(take);
    EXPECT_EQ(queue.pendingOperationCount(), 3);
    EXPECT_EQ(queue.progress(take)->pendingBytes, 0);
    EXPECT_TRUE(queue.progress(take)->invalidated);
    gate.open.set_value();
    EXPECT_EQ(test::runSync(after->value()), 42);
    drain(queue);
    ASSERT_EQ(rec.chunks().size(), 1u);
    EXPECT_EQ(rec.chunks()[0], bytes(7));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(queue.enqueue(bytes(1), take, write), AdmissionResult::rejected(AppendResult::writeFailed()));
}

TEST(OrderedAudioWriteQueue, ItemsRunInOrderAcrossRingGrowthAndKinds) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(10'000'000);
    const QUuid take = QUuid::createUuid();
    queue.register_(take, 10'000'000, {});
    Gate gate;
    gate.block(queue);
    std::vector<std::shared_ptr<Queue::Receipt<int>>> receipts;
    std::vector<int> order;
    std::mutex orderMutex;
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 9) {
            receipts.push_back(queue.submit<int>([&, i] {
                std::lock_guard lock(orderMutex);
                order.push_back(-i);
                return i;
            }));
        } else {
            queue.enqueue(QByteArray::number(i), take, write);
        }
    }
    gate.open.set_value();
    drain(queue);
    std::vector<QByteArray> expected;
    for (int i = 0; i < 100; ++i) {
        if (i % 10 != 9) expected.push_back(QByteArray::number(i));
    }
    EXPECT_EQ(rec.chunks(), expected);
    EXPECT_EQ(order.size(), 10u);
    for (std::size_t i = 0; i < receipts.size(); ++i) EXPECT_EQ(test::runSync(receipts[i]->value()), int(i * 10 + 9));
}

TEST(OrderedAudioWriteQueue, CancelledWaitReturnsAtOnceButTheItemStillRuns) {
    Queue queue(1000);
    Gate gate;
    gate.block(queue);
    CancellationSource source;
    std::atomic<bool> ran{false};
    auto receipt = queue.submit<int>([&] {
        ran = true;
        return 7;
    });
    auto waiting = receipt->value(source.token());
    source.cancel();
    EXPECT_EQ(test::runSync(std::move(waiting)), std::nullopt);
    EXPECT_FALSE(ran.load());

    CancellationSource drainSource;
    auto drainWait = queue.drain(drainSource.token());
    drainSource.cancel();
    EXPECT_FALSE(test::runSync(std::move(drainWait)));

    gate.open.set_value();
    drain(queue);
    EXPECT_TRUE(ran.load());
    // Once cancelled, a receipt stays without value even though it resolved.
    EXPECT_EQ(test::runSync(receipt->value()), std::nullopt);
    CancellationSource already;
    already.cancel();
    auto fresh = queue.submit<int>([] { return 1; });
    drain(queue);
    EXPECT_EQ(test::runSync(fresh->value(already.token())), std::nullopt);
}

TEST(OrderedAudioWriteQueue, SealedAndStoppedTakes) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(1000);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EXPECT_FALSE(queue.hasUnsealedTake());
    queue.register_(a, 1000, {});
    queue.register_(b, 1000, {});
    EXPECT_TRUE(queue.hasUnsealedTake());
    queue.markSealed(a);
    queue.invalidate(b);
    EXPECT_FALSE(queue.hasUnsealedTake());

    queue.register_(a, 1000, {});
    queue.register_(b, 1000, {});
    queue.stopAcceptingOtherTakes(a);
    EXPECT_TRUE(queue.enqueue(bytes(1), a, write).isAccepted);
    EXPECT_FALSE(queue.enqueue(bytes(1), b, write).isAccepted);
    queue.stopAcceptingAll();
    EXPECT_FALSE(queue.enqueue(bytes(1), a, write).isAccepted);
    queue.forgetAll();
    EXPECT_FALSE(queue.progress(a));
    EXPECT_FALSE(queue.progress(b));
    drain(queue);
}

TEST(OrderedAudioWriteQueue, ProducerThreadFeedsWhileOwnerSubmits) {
    Recorder rec;
    auto write = rec.write();
    Queue queue(4'000'000); // room for every chunk, so none is refused
    const QUuid take = QUuid::createUuid();
    queue.register_(take, 100'000'000, {});
    std::atomic<int> refused{0};
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) {
            if (!queue.enqueue(QByteArray::number(i).leftJustified(640, ' '), take, write).isAccepted) ++refused;
        }
    });
    for (int i = 0; i < 50; ++i) queue.submit<int>([] { return 0; });
    producer.join();
    EXPECT_EQ(refused.load(), 0);
    drain(queue);
    const auto chunks = rec.chunks();
    ASSERT_EQ(chunks.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(chunks[i].trimmed(), QByteArray::number(i));
}

TEST(OrderedAudioWriteQueue, ReleasingTheQueueRunsWhatIsLeft) {
    std::atomic<int> ran{0};
    {
        Queue queue(1000);
        Gate gate;
        gate.block(queue);
        for (int i = 0; i < 5; ++i) queue.submit<int>([&] { return ++ran; });
        gate.open.set_value();
    }
    EXPECT_EQ(ran.load(), 5);
}
