#pragma once

#include <QFuture>
#include <QPromise>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>

namespace vesk {

// How a capture write ended.
struct CapturePersistenceResult {
    enum class Kind {
        committed,  // saved into the on-disk store
        journaled,  // in the capture journal, restored from it at the next launch
        failed,     // neither saved durably nor journaled
        suppressed, // not written: incognito
    };
    Kind kind = Kind::failed;
    QUuid captureID;

    static CapturePersistenceResult committed(QUuid id) { return {Kind::committed, id}; }
    static CapturePersistenceResult journaled(QUuid id) { return {Kind::journaled, id}; }
    static CapturePersistenceResult failed(QUuid id) { return {Kind::failed, id}; }
    static CapturePersistenceResult suppressed(QUuid id) { return {Kind::suppressed, id}; }

    bool isDurable() const { return kind != Kind::failed; }
    bool operator==(const CapturePersistenceResult&) const = default;
};

// Resolves once with the outcome of one capture write; any number of
// waiters, on any thread, each resumed on its own thread.
class CapturePersistenceReceipt {
public:
    CapturePersistenceReceipt();
    static std::shared_ptr<CapturePersistenceReceipt> resolved(CapturePersistenceResult result);

    // The first call wins; later calls change nothing.
    void resolve(CapturePersistenceResult result);
    bool isResolved() const;
    QCoro::Task<CapturePersistenceResult> value() const;
    // Blocks the calling thread (workers and tests only, never the main thread).
    CapturePersistenceResult wait() const;

private:
    mutable std::mutex m_mutex;
    bool m_resolved = false;
    QPromise<CapturePersistenceResult> m_promise;
    QFuture<CapturePersistenceResult> m_future;
};

} // namespace vesk
