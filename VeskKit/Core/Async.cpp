#include "VeskKit/Core/Async.h"

#include <QThread>

namespace vesk {

QThreadPool& workerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        p->setObjectName(QStringLiteral("dev.tarnel.vesk.workers"));
        return p;
    }();
    return *pool;
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void postToMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

SerialExecutor::SerialExecutor(const QString& name) : m_name(name) {
    // A single thread drains the pool's FIFO queue: submission order is
    // execution order.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
    m_pool.setObjectName(name);
}

SerialExecutor::~SerialExecutor() {
    m_pool.waitForDone();
}

void SerialExecutor::post(std::function<void()> fn) {
    m_pool.start(std::move(fn));
}

void SerialExecutor::drain() {
    m_pool.waitForDone();
}

} // namespace vesk
