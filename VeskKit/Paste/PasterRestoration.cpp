#include "VeskKit/Core/Log.h"
#include "VeskKit/Diagnostics/StallSuspectSignpost.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcPasterRestoration, "Paster")

namespace {

using RestoreResult = PasteboardSnapshot::ConditionalRestoreResult;
using Outcome = Paster::ClipboardRestorationOutcome;

constexpr auto kFirstAttemptDelay = std::chrono::milliseconds(600);
constexpr auto kProbeRetryDelay = std::chrono::milliseconds(30);
constexpr int kMaxAttempts = 100;

// Free coroutines: a lambda coroutine's captures die with its closure.
QCoro::Task<Outcome> runRestorationWorker(Paster::RestorationDelay delay, std::function<RestoreResult()> attempt,
                                          Paster::RestoreCompleted restored) {
    co_await delay(kFirstAttemptDelay);
    for (int attempts = 1;; ++attempts) {
        switch (attempt()) {
        case RestoreResult::restored:
            if (restored) co_await restored();
            qCInfo(lcPasterRestoration) << "Restored user pasteboard snapshot after paste";
            co_return Outcome::restored;
        case RestoreResult::notOwned:
            qCInfo(lcPasterRestoration) << "Clipboard restoration ended:" << rawValue(Outcome::ownershipChanged);
            co_return Outcome::ownershipChanged;
        case RestoreResult::failed:
            qCInfo(lcPasterRestoration) << "Clipboard restoration ended:" << rawValue(Outcome::writeFailed);
            co_return Outcome::writeFailed;
        case RestoreResult::deferredForProbe:
            co_await delay(kProbeRetryDelay);
            if (attempts == kMaxAttempts) {
                qCInfo(lcPasterRestoration) << "Clipboard restoration ended:" << rawValue(Outcome::probeStillActive);
                co_return Outcome::probeStillActive;
            }
            break;
        }
    }
}

QCoro::Task<void> runRetainedWorker(std::function<QCoro::Task<Outcome>()> operation,
                                    std::shared_ptr<std::optional<Outcome>> outcome,
                                    std::function<void()> unregister) {
    const Outcome result = co_await operation();
    *outcome = result;
    unregister();
}

// Sleeps on the clock; a cancelled sleep returns at once so the worker
// still reaches an outcome.
QCoro::Task<void> sleepIgnoringCancellation(Clock& clock, Duration delay, CancellationToken token) {
    try {
        co_await clock.sleep(delay, std::move(token));
    } catch (const CancellationError&) {
    }
}

} // namespace

QCoro::Task<Paster::ClipboardRestorationOutcome> Paster::ClipboardRestorationHandle::value() const {
    co_await task.finished();
    // A worker stopped before its first attempt counts as left alone.
    co_return outcome->value_or(Outcome::ownershipChanged);
}

Paster::ClipboardRestorationScheduling Paster::scheduleClipboardRestoration(
    const std::optional<Receipt>& publication, RestorationDelay delay, RestoreAttempt restore,
    DictationRestoreAttempt dictationRestore, RestoreCompleted restored) {
    std::function<RestoreResult()> attempt;
    if (dictationRestore) {
        attempt = std::move(dictationRestore);
    } else if (publication) {
        attempt = [restore = std::move(restore), receipt = *publication] { return restore(receipt); };
    } else {
        return Outcome::publicationUnproven;
    }
    auto operation = [delay = std::move(delay), attempt = std::move(attempt), restored = std::move(restored)] {
        return runRestorationWorker(delay, attempt, restored);
    };
    return retainClipboardRestorationWorker(std::move(operation));
}

Paster::ClipboardRestorationHandle Paster::retainClipboardRestorationWorker(
    std::function<QCoro::Task<ClipboardRestorationOutcome>()> operation) {
    ClipboardRestorationHandle handle;
    handle.id = QUuid::createUuid();
    handle.outcome = std::make_shared<std::optional<Outcome>>();
    const QUuid id = handle.id;
    const std::weak_ptr<RestorationRegistry> registry = m_restorations;
    auto unregister = [registry, id] {
        if (const auto alive = registry.lock()) {
            std::lock_guard guard(alive->lock);
            alive->workers.erase(id);
        }
    };
    auto body = [operation = std::move(operation), outcome = handle.outcome,
                 unregister = std::move(unregister)](CancellationToken) {
        return runRetainedWorker(operation, outcome, unregister);
    };
    // Registered before the worker starts, so that a worker that ends at
    // once still removes itself.
    {
        std::lock_guard guard(m_restorations->lock);
        m_restorations->workers[id] = handle;
    }
    handle.task = spawn(std::move(body));
    std::lock_guard guard(m_restorations->lock);
    if (const auto stored = m_restorations->workers.find(id); stored != m_restorations->workers.end()) {
        stored->second.task = handle.task;
    }
    return handle;
}

std::vector<Paster::ClipboardRestorationHandle> Paster::clipboardRestorationDrainSnapshot() const {
    std::lock_guard guard(m_restorations->lock);
    std::vector<ClipboardRestorationHandle> handles;
    handles.reserve(m_restorations->workers.size());
    for (const auto& [id, handle] : m_restorations->workers) handles.push_back(handle);
    return handles;
}

void Paster::scheduleSnapshotRestore(const PasteboardSnapshot& snapshot, const std::optional<Receipt>& publication,
                                     const std::optional<QString>& dictationText) {
    RestoreCompleted completed;
    {
        std::lock_guard guard(m_handlersLock);
        completed = m_onSnapshotRestoreCompleted;
    }
    platform::Pasteboard& board = general();
    DictationRestoreAttempt dictationRestore;
    if (dictationText) {
        dictationRestore = [snapshot, text = *dictationText, &board] {
            return StallSuspectSignpost::interval(
                "pasteboard.restore", [&] { return snapshot.restoreTransientPayloadWhenUncontested(text, board); });
        };
    }
    RestoreAttempt restore = [snapshot, &board](const Receipt& receipt) {
        return StallSuspectSignpost::interval("pasteboard.restore", [&] {
            std::lock_guard guard(PasteboardAccess::lock());
            return snapshot.restoreTransientPayloadWhenUncontested(receipt, board);
        });
    };
    RestorationDelay delay = [&clock = m_clock](Duration duration) {
        return sleepIgnoringCancellation(clock, duration, {});
    };
    scheduleClipboardRestoration(publication, std::move(delay), std::move(restore), std::move(dictationRestore),
                                 std::move(completed));
}

} // namespace vesk
