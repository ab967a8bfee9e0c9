#include "VeskKit/Diagnostics/AppEventBus.h"

#include "VeskKit/Core/Async.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

AppEvent event(const QString& label, std::optional<QString> detail = std::nullopt,
               AppEvent::Severity severity = AppEvent::Severity::info) {
    return AppEvent(1.0, QDateTime(), AppEvent::Category::app, severity, label, std::move(detail));
}

QStringList labels(const std::vector<AppEvent>& events) {
    QStringList out;
    for (const auto& e : events) out << e.label;
    return out;
}

QStringList drain(AppEventStream& stream) {
    QStringList out;
    while (auto e = stream.tryNext()) out << e->label;
    return out;
}

// Starts `next()` now; its answer lands in `result` once the event loop has
// delivered what wakes it.
struct PendingNext {
    std::shared_ptr<std::optional<std::optional<AppEvent>>> result =
        std::make_shared<std::optional<std::optional<AppEvent>>>();

    explicit PendingNext(QCoro::Task<std::optional<AppEvent>> task) {
        [](QCoro::Task<std::optional<AppEvent>> t,
           std::shared_ptr<std::optional<std::optional<AppEvent>>> out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), result);
    }
    std::optional<std::optional<AppEvent>> settle() const {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return *result;
    }
};

struct BusFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    ManualClock clock;
    int counterWrites = 0;

    void SetUp() override {
        QObject::connect(defaults.get(), &platform::UserDefaults::changed, [this](const QString& key) {
            if (key == AppEventBus::countersKey) ++counterWrites;
        });
    }
    std::optional<QVariantMap> stored() const { return defaults->dictionary(AppEventBus::countersKey); }
};

// Captures what the bus logs while it exists.
class CapturedLog {
public:
    CapturedLog() {
        s_current = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    std::vector<std::pair<QtMsgType, QString>> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (qstrcmp(context.category, "dev.tarnel.vesk.EventBus") != 0) return;
        std::lock_guard lock(s_current->m_mutex);
        s_current->m_lines.emplace_back(type, message);
    }
    static inline CapturedLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::pair<QtMsgType, QString>> m_lines;
};

} // namespace

TEST_F(BusFixture, RingKeepsTheNewest1024AndRecentReturnsNewestFirst) {
    AppEventBus bus(defaults, clock);
    for (int i = 1; i <= 1025; ++i) bus.publish(event(QString("e%1").arg(i)));

    const auto all = bus.recent(2000);
    ASSERT_EQ(all.size(), 1024u);
    EXPECT_EQ(all.front().label, "e1025");
    EXPECT_EQ(all.back().label, "e2");
    EXPECT_EQ(labels(bus.recent(3)), QStringList({"e1025", "e1024", "e1023"}));
    EXPECT_TRUE(bus.recent(0).empty());
    EXPECT_TRUE(bus.recent(-5).empty());
}

TEST_F(BusFixture, SubscriberBuffersKeepTheNewestAndCountWhatTheyDrop) {
    AppEventBus bus(defaults, clock);
    bus.publish(event("before")); // published before subscribing: never delivered

    struct Case {
        int buffer;
        int published;
        int kept;
    };
    std::int64_t droppedSoFar = 0;
    for (const Case c : {Case{0, 3, 1}, Case{64, 70, 64}, Case{AppEventBus::defaultStreamBuffer, 10, 10}}) {
        auto stream = bus.stream(c.buffer);
        for (int i = 0; i < c.published; ++i) bus.publish(event(QString("e%1").arg(i)));
        QStringList expected;
        for (int i = c.published - c.kept; i < c.published; ++i) expected << QString("e%1").arg(i);
        EXPECT_EQ(drain(stream), expected) << "buffer " << c.buffer;
        droppedSoFar += c.published - c.kept;
        EXPECT_EQ(bus.droppedEventCount(), droppedSoFar) << "buffer " << c.buffer;
    }
}

TEST_F(BusFixture, EveryLiveSubscriberGetsEachEventAndEndedOnesAreLeftAlone) {
    AppEventBus bus(defaults, clock);
    auto first = bus.stream(1);
    auto second = bus.stream(8);
    first.cancel();
    EXPECT_FALSE(first.isActive());

    for (int i = 0; i < 3; ++i) bus.publish(event(QString("e%1").arg(i)));
    EXPECT_EQ(drain(second), QStringList({"e0", "e1", "e2"}));
    EXPECT_TRUE(drain(first).isEmpty());
    EXPECT_EQ(bus.droppedEventCount(), 0); // the ended buffer of one would have dropped two
}

TEST_F(BusFixture, AWaitingConsumerWakesOnPublishAndEndsOnCancellation) {
    AppEventBus bus(defaults, clock);
    auto stream = bus.stream();
    PendingNext first(stream.next());
    EXPECT_EQ(first.settle(), std::nullopt); // waiting
    bus.publish(event("take.started"));
    ASSERT_TRUE(first.settle().has_value());
    ASSERT_TRUE(first.settle()->has_value());
    EXPECT_EQ((*first.settle())->label, "take.started");

    CancellationSource source;
    PendingNext second(stream.next(source.token()));
    EXPECT_EQ(second.settle(), std::nullopt);
    source.cancel();
    EXPECT_EQ(second.settle(), std::make_optional(std::optional<AppEvent>()));
    EXPECT_FALSE(stream.isActive());
    bus.publish(event("after"));
    EXPECT_EQ(PendingNext(stream.next()).settle(), std::make_optional(std::optional<AppEvent>()));
}

TEST_F(BusFixture, PublishingFromManyThreadsLosesNothing) {
    AppEventBus bus(defaults, clock);
    auto stream = bus.stream(4 * 250);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bus, t] {
            for (int i = 0; i < 250; ++i) {
                bus.publish(event(QString("t%1.e%2").arg(t).arg(i)));
                bus.incrementCounter("stress.count");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bus.recent(2000).size(), 1000u);
    EXPECT_EQ(drain(stream).size(), 1000);
    EXPECT_EQ(bus.counters().at("stress.count"), 1000);
}

TEST_F(BusFixture, CountersReachUserDefaultsInOneWritePerFiveSecondBurst) {
    defaults->setDictionary(AppEventBus::countersKey, {{"take.started", qint64(7)}});
    counterWrites = 0;
    AppEventBus bus(defaults, clock);
    EXPECT_EQ(bus.counters().at("take.started"), 7);

    for (int i = 0; i < 100; ++i) bus.incrementCounter("take.started");
    bus.incrementCounter("main.stall");
    clock.advance(4999ms);
    EXPECT_EQ(counterWrites, 0);
    clock.advance(1ms);
    EXPECT_EQ(counterWrites, 1);
    EXPECT_EQ(stored()->value("take.started").toLongLong(), 107);
    EXPECT_EQ(stored()->value("main.stall").toLongLong(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // The next increment opens a new burst; an explicit flush writes at once.
    bus.incrementCounter("main.stall");
    bus.flushCounters();
    EXPECT_EQ(counterWrites, 2);
    EXPECT_EQ(stored()->value("main.stall").toLongLong(), 2);

    // A later launch starts from what was stored.
    AppEventBus relaunched(defaults, clock);
    EXPECT_EQ(relaunched.counters(), (std::map<QString, std::int64_t>{{"take.started", 107}, {"main.stall", 2}}));
}

TEST_F(BusFixture, StoredCountersOfAnotherShapeAreIgnoredAndReplacedByTheFirstFlush) {
    const std::vector<platform::DefaultsValue> malformed{
        QString("take.started=3"),
        QVariantMap{{"take.started", qint64(3)}, {"main.stall", QString("4")}},
        QVariantMap{{"take.started", true}},
        QVariantMap{{"take.started", 2.5}},
    };
    for (const auto& value : malformed) {
        defaults->setValue(AppEventBus::countersKey, value);
        AppEventBus bus(defaults, clock);
        EXPECT_TRUE(bus.counters().empty());
        bus.incrementCounter("take.cancelled");
        bus.flushCounters();
        EXPECT_EQ(stored(), (QVariantMap{{"take.cancelled", qint64(1)}}));
    }
}

TEST_F(BusFixture, LogsOneLinePerEventAtItsSeverityWithTheDetailInTheClear) {
    AppEventBus bus(defaults, clock);
    CapturedLog log;
    bus.publish(event("app.launched"));
    bus.publish(event("take.ended", QString("schema_version=1 gen=3 outcome=pasted"), AppEvent::Severity::warning));
    bus.publish(event("take.failed", QString("gen=3"), AppEvent::Severity::error));

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(QtInfoMsg, QString("app.launched ")));
    EXPECT_EQ(lines[1], std::make_pair(QtWarningMsg, QString("take.ended schema_version=1 gen=3 outcome=pasted")));
    EXPECT_EQ(lines[2], std::make_pair(QtCriticalMsg, QString("take.failed gen=3")));
}

// Runs `fn` on the executor's thread and waits for it. (drain() would end
// the thread, and with it the dispatcher that this is about.)
void runThere(SerialExecutor& executor, std::function<void()> fn) {
    QSemaphore done;
    executor.post([&done, fn = std::move(fn)] {
        fn();
        done.release();
    });
    done.acquire();
}

// A worker of the pool or of a serial executor has an event dispatcher that
// it never runs: the delayed flush must not depend on it.
TEST_F(BusFixture, IncrementsOnAWorkerThreadStillReachUserDefaults) {
    AppEventBus bus(defaults, clock);
    SerialExecutor executor(QStringLiteral("dev.tarnel.vesk.test.counters"));
    runThere(executor, [&bus] { bus.incrementCounter("capture.saved"); });
    bus.incrementCounter("take.started");
    QCoreApplication::processEvents(); // the arming posted to the main thread

    clock.advance(AppEventBus::counterFlushDelay);
    QCoreApplication::processEvents();
    EXPECT_EQ(counterWrites, 1);
    EXPECT_EQ(stored(), (QVariantMap{{"capture.saved", qint64(1)}, {"take.started", qint64(1)}}));

    // The burst is over: a later increment on the worker opens the next one.
    runThere(executor, [&bus] { bus.incrementCounter("capture.saved"); });
    QCoreApplication::processEvents();
    clock.advance(AppEventBus::counterFlushDelay);
    EXPECT_EQ(counterWrites, 2);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->value("capture.saved").toLongLong(), 2);
}

TEST_F(BusFixture, ConvenienceFormStampsOnTheBusClock) {
    AppEventBus bus(defaults, clock);
    clock.advance(250ms);
    bus.publish(AppEvent::Category::network, AppEvent::Severity::info, "net.pathChanged", QString("status=satisfied"));
    const AppEvent e = bus.recent(1).front();
    EXPECT_DOUBLE_EQ(e.timestampMs, 1000250.0);
    EXPECT_EQ(e.wallClock, clock.now());
    EXPECT_EQ(e.category, AppEvent::Category::network);
    EXPECT_EQ(e.detail, QString("status=satisfied"));
}
