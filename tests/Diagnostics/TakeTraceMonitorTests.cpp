#include "VeskKit/Diagnostics/TakeTraceMonitor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vesk;
using Category = AppEvent::Category;

namespace {

struct Fixture {
    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    TakeTraceMonitor monitor{bus};
    QStringList violations;

    Fixture() {
        monitor.setOnViolation([this](const QString& message) { violations << message; });
    }
    void send(const QString& label, std::optional<QString> detail, Category category = Category::take) {
        monitor.handle(AppEvent(category, AppEvent::Severity::info, label, std::move(detail), clock));
    }
    std::int64_t counter(const QString& name) const {
        const auto all = bus.counters();
        const auto it = all.find(name);
        return it == all.end() ? 0 : it->second;
    }
};

} // namespace

TEST(TakeTraceMonitor, ReadsGenerationsAndOutcomes) {
    const std::vector<std::pair<QString, std::optional<std::int64_t>>> generations{
        {"schema_version=1 gen=12 kind=dictation", 12},
        {"gen=7", 7},
        {"gen=x12", std::nullopt},
        {"kind=dictation", std::nullopt},
        {"gen=", std::nullopt},
        {QString::fromUtf8("gen=١٢"), std::nullopt},           // Arabic-Indic digits
        {"gen=99999999999999999999", std::nullopt},            // beyond 64 bits
        {"gen=3 gen=4", 3},
    };
    for (const auto& [detail, expected] : generations)
        EXPECT_EQ(TakeTraceMonitor::generation(detail), expected) << detail.toStdString();
    EXPECT_EQ(TakeTraceMonitor::outcome("gen=1 outcome=success elapsed=3"), "success");
    EXPECT_EQ(TakeTraceMonitor::outcome("gen=1 outcome="), "unknown");
    EXPECT_EQ(TakeTraceMonitor::outcome("gen=1"), "unknown");
}

TEST(TakeTraceMonitor, CountsAndReportsViolations) {
    Fixture f;
    f.send("take.started", "gen=5", Category::app); // another category: ignored
    f.send("take.started", std::nullopt);
    f.send("take.started", "gen=x");
    EXPECT_TRUE(f.bus.counters().empty());

    f.send("take.started", "schema_version=1 gen=5 kind=dictation");
    f.send("take.started", "gen=5");
    EXPECT_EQ(f.violations, QStringList{"take.started for a generation already open: gen=5"});
    EXPECT_EQ(f.counter("take.started"), 2);

    f.send("take.ended", "gen=5 outcome=success");
    f.send("take.ended", "gen=5 outcome=success");
    EXPECT_EQ(f.violations.size(), 2);
    EXPECT_EQ(f.violations.last(), "take.ended for a generation that was not open (double-terminal): gen=5");
    EXPECT_EQ(f.counter("take.ended.success"), 2);
    f.send("take.ended", "gen=6 outcome=");
    EXPECT_EQ(f.counter("take.ended.unknown"), 1);

    f.send("take.cancelled", "gen=40");
    f.send("take.forceRecovered", std::nullopt);
    EXPECT_EQ(f.counter("take.cancelled"), 1);
    EXPECT_EQ(f.counter("take.forceRecovered"), 1);
    EXPECT_EQ(f.violations.size(), 3);
}

TEST(TakeTraceMonitor, OpenSetResetsPastItsBound) {
    Fixture f;
    for (int gen = 1; gen <= 257; ++gen) f.send("take.started", QStringLiteral("gen=%1").arg(gen));
    f.send("take.ended", "gen=257 outcome=success");
    EXPECT_TRUE(f.violations.isEmpty());
    f.send("take.ended", "gen=1 outcome=success");
    EXPECT_EQ(f.violations, QStringList{"take.ended for a generation that was not open (double-terminal): gen=1"});
}

TEST(TakeTraceMonitor, SubscribesOnceAndForgetsOnStop) {
    Fixture f;
    auto deliver = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    f.monitor.start();
    f.monitor.start();
    f.bus.publish(Category::take, AppEvent::Severity::info, "take.started", QString("gen=1"));
    deliver();
    EXPECT_EQ(f.counter("take.started"), 1); // one subscription, one count
    f.monitor.stop();
    f.bus.publish(Category::take, AppEvent::Severity::info, "take.started", QString("gen=2"));
    deliver();
    EXPECT_EQ(f.counter("take.started"), 1);
    f.monitor.start();
    f.bus.publish(Category::take, AppEvent::Severity::info, "take.started", QString("gen=1"));
    deliver();
    EXPECT_EQ(f.counter("take.started"), 2);
    EXPECT_TRUE(f.violations.isEmpty()); // the set was emptied by stop()
}
