#include "VeskKit/Core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace vesk;

namespace {

const QString kChanged = QStringLiteral("dev.tarnel.vesk.test.changed");

void pumpEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(NotificationCenter, SameThreadDeliveryIsSynchronousAndFilteredBySender) {
    NotificationCenter center;
    QObject context;
    int sender = 0;
    int otherSender = 0;
    std::vector<QVariantMap> anyPosts;
    int fromSender = 0;

    auto any = center.observe(kChanged, &context, [&](const Notification& n) { anyPosts.push_back(n.userInfo); });
    auto filtered = center.observe(kChanged, [&](const Notification& n) {
        EXPECT_EQ(n.object, &sender);
        ++fromSender;
    }, &sender);

    center.post(kChanged, {{QStringLiteral("process_id"), 42}}, &sender);
    center.post(kChanged, {}, &otherSender);
    center.post(QStringLiteral("other.name"), {}, &sender);
    ASSERT_EQ(anyPosts.size(), 2u); // no event loop needed
    EXPECT_EQ(anyPosts[0].value(QStringLiteral("process_id")).toInt(), 42);
    EXPECT_EQ(fromSender, 1);

    filtered.cancel();
    EXPECT_FALSE(filtered.isActive());
    {
        auto moved = std::move(any);
        center.post(kChanged, {}, &sender);
        EXPECT_EQ(anyPosts.size(), 3u);
    } // the moved-to token ends the observation
    center.post(kChanged, {}, &sender);
    EXPECT_EQ(anyPosts.size(), 3u);
    EXPECT_EQ(fromSender, 1);
}

TEST(NotificationCenter, PostFromAnotherThreadIsQueuedToTheObserversThread) {
    NotificationCenter center;
    QObject context;
    std::vector<QThread*> deliveredOn;
    auto observation = center.observe(kChanged, &context, [&](const Notification&) {
        deliveredOn.push_back(QThread::currentThread());
    });

    std::thread([&] { center.post(kChanged); }).join();
    EXPECT_TRUE(deliveredOn.empty());
    pumpEvents();
    ASSERT_EQ(deliveredOn.size(), 1u);
    EXPECT_EQ(deliveredOn[0], QThread::currentThread());

    // A delivery already queued when the observation ends never runs.
    std::thread([&] { center.post(kChanged); }).join();
    observation.cancel();
    pumpEvents();
    EXPECT_EQ(deliveredOn.size(), 1u);
}

TEST(NotificationCenter, ObserverOnWorkerThreadReceivesThere) {
    NotificationCenter center;
    QThread worker;
    worker.start();
    auto context = std::make_unique<QObject>();
    context->moveToThread(&worker);

    std::atomic<QThread*> deliveredOn = nullptr;
    std::atomic<int> count = 0;
    auto observation = center.observe(kChanged, context.get(), [&](const Notification&) {
        deliveredOn = QThread::currentThread();
        ++count;
    });
    center.post(kChanged);
    while (count.load() == 0) QThread::msleep(1);
    EXPECT_EQ(deliveredOn.load(), &worker);

    // Once the context is gone nothing is delivered to it, even while the
    // observation token is still held.
    QObject helper;
    helper.moveToThread(&worker);
    QMetaObject::invokeMethod(&helper, [&] { context.reset(); }, Qt::BlockingQueuedConnection);
    center.post(kChanged);
    worker.quit();
    worker.wait();
    EXPECT_EQ(count.load(), 1);
}

TEST(NotificationCenter, HandlersMayPostAndObserveReentrantly) {
    NotificationCenter center;
    std::vector<QString> seen;
    NotificationObservation late;
    auto first = center.observe(kChanged, [&](const Notification& n) {
        seen.push_back(n.name);
        late = center.observe(QStringLiteral("second"), [&](const Notification& m) { seen.push_back(m.name); });
        center.post(QStringLiteral("second"));
    });
    center.post(kChanged);
    EXPECT_EQ(seen, (std::vector<QString>{kChanged, QStringLiteral("second")}));
    EXPECT_EQ(&NotificationCenter::default_(), &NotificationCenter::default_());
}
