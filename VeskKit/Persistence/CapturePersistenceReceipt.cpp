#include "VeskKit/Persistence/CapturePersistenceReceipt.h"

#include <qcoro/qcorofuture.h>

namespace vesk {

CapturePersistenceReceipt::CapturePersistenceReceipt() : m_future(m_promise.future()) {
    m_promise.start();
}

std::shared_ptr<CapturePersistenceReceipt> CapturePersistenceReceipt::resolved(CapturePersistenceResult result) {
    auto receipt = std::make_shared<CapturePersistenceReceipt>();
    receipt->resolve(result);
    return receipt;
}

void CapturePersistenceReceipt::resolve(CapturePersistenceResult result) {
    std::lock_guard lock(m_mutex);
    if (m_resolved) return;
    m_resolved = true;
    m_promise.addResult(result);
    m_promise.finish();
}

bool CapturePersistenceReceipt::isResolved() const {
    std::lock_guard lock(m_mutex);
    return m_resolved;
}

QCoro::Task<CapturePersistenceResult> CapturePersistenceReceipt::value() const {
    QFuture<CapturePersistenceResult> future = m_future;
    if (!future.isFinished()) co_await future;
    co_return future.result();
}

CapturePersistenceResult CapturePersistenceReceipt::wait() const {
    QFuture<CapturePersistenceResult> future = m_future;
    future.waitForFinished();
    return future.result();
}

} // namespace vesk
