#include "VeskKit/Network/ConnectivityMonitor.h"

#include "Platform/Sim/SimNetworkPath.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono_literals;
using platform::NetworkInterfaceKind;
using platform::NetworkPathSnapshot;
using platform::NetworkPathStatus;
using Snapshot = ConnectivityMonitor::Snapshot;

namespace {

NetworkPathSnapshot path(NetworkPathStatus status, std::vector<NetworkInterfaceKind> interfaces = {},
                         bool expensive = false) {
    return {status, expensive, false, std::move(interfaces)};
}

const NetworkPathSnapshot kWired = path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::wiredEthernet});
const NetworkPathSnapshot kDown = path(NetworkPathStatus::unsatisfied);

struct Fixture {
    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    std::shared_ptr<platform::SimNetworkPath> path;
    std::unique_ptr<ConnectivityMonitor> monitor;

    explicit Fixture(NetworkPathSnapshot initial = kWired,
                     std::shared_ptr<DictationFailureAttributionProviding> device = {})
        : path(std::make_shared<platform::SimNetworkPath>(std::move(initial))),
          monitor(std::make_unique<ConnectivityMonitor>(bus, path, clock, ConnectivityMonitor::defaultOfflineDebounceMs,
                                                        std::move(device))) {}

    // Reports hop to the main thread's event loop before they count.
    void report(const NetworkPathSnapshot& snapshot) {
        path->push(snapshot);
        QCoreApplication::processEvents();
    }
    void start() {
        monitor->start();
        QCoreApplication::processEvents();
    }
    QStringList details(const QString& label) const {
        QStringList out;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity))
            if (e.label == label) out.prepend(e.detail.value_or(QString()));
        return out;
    }
};

} // namespace

TEST(ConnectivityMonitor, PlatformReportsReadAsSnapshots) {
    struct Case {
        NetworkPathSnapshot path;
        Snapshot expected;
    };
    const std::vector<Case> cases{
        {path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::wiredEthernet, NetworkInterfaceKind::wifi}),
         {true, "wifi", false, false}},
        {path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::cellular}, true), {true, "cellular", true, false}},
        {path(NetworkPathStatus::unsatisfied, {NetworkInterfaceKind::loopback}), {false, "other", false, false}},
        {path(NetworkPathStatus::satisfied), {true, "other", false, false}},
        {path(NetworkPathStatus::requiresConnection), {false, "none", false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectivityMonitor::snapshotFrom(c.path), c.expected);
    EXPECT_EQ(Snapshot::unknown(), (Snapshot{true, "none", false, false}));
}

TEST(ConnectivityMonitor, ShortOutageIsDebouncedAway) {
    Fixture f;
    f.start();
    ASSERT_EQ(f.details("net.pathChanged"),
              QStringList{"satisfied=true interface=wired expensive=false constrained=false"});
    f.report(kDown);
    f.clock.advance(1000ms);
    f.report(path(NetworkPathStatus::unsatisfied, {NetworkInterfaceKind::wifi}));
    EXPECT_FALSE(f.monitor->isLikelyOfflineNow());
    f.clock.advance(1000ms);
    f.report(kWired); // back before the debounce ran out
    f.clock.advance(10s);
    EXPECT_FALSE(f.monitor->isLikelyOfflineNow());
    EXPECT_EQ(f.details("net.pathChanged").size(), 1); // the return equals the last applied path
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(ConnectivityMonitor, LastingOutageAppliesTheNewestReportOnceWithoutRestartingTheDebounce) {
    Fixture f;
    f.start();
    f.report(kDown);
    f.clock.advance(2000ms);
    f.report(path(NetworkPathStatus::unsatisfied, {NetworkInterfaceKind::wifi})); // does not restart the wait
    f.clock.advance(499ms);
    EXPECT_FALSE(f.monitor->isLikelyOfflineNow());
    EXPECT_FALSE(f.monitor->isLikelyOffline());
    f.clock.advance(1ms);
    EXPECT_TRUE(f.monitor->isLikelyOfflineNow());
    EXPECT_EQ(f.monitor->snapshotNow(), (Snapshot{false, "wifi", false, false}));
    EXPECT_EQ(f.details("net.pathChanged").last(), "satisfied=false interface=wifi expensive=false constrained=false");

    // Already offline: a changed unsatisfied report applies at once.
    f.report(path(NetworkPathStatus::unsatisfied, {NetworkInterfaceKind::cellular}));
    EXPECT_EQ(f.monitor->snapshot().interface, "cellular");
    EXPECT_EQ(f.details("net.pathChanged").size(), 3);
    f.report(kWired);
    EXPECT_FALSE(f.monitor->isLikelyOfflineNow());
    EXPECT_EQ(f.details("net.pathChanged").size(), 4);
}

TEST(ConnectivityMonitor, FirstReportUnsatisfiedIsDebouncedToo) {
    Fixture f(kDown);
    auto stream = f.monitor->snapshots();
    f.start();
    EXPECT_FALSE(f.monitor->isLikelyOfflineNow());
    EXPECT_EQ(f.monitor->snapshot(), Snapshot::unknown());
    f.clock.advance(2500ms);
    EXPECT_TRUE(f.monitor->isLikelyOfflineNow());
    EXPECT_EQ(stream.tryNext(), Snapshot::unknown()); // the current snapshot first
    EXPECT_EQ(stream.tryNext(), (Snapshot{false, "none", false, false}));
    EXPECT_FALSE(stream.tryNext());
    f.monitor->stop();
    EXPECT_TRUE(stream.isAtEnd());
}

TEST(ConnectivityMonitor, DiagnosticsAgesAndGenerations) {
    Fixture f;
    f.clock.advance(300ms);
    EXPECT_EQ(f.monitor->diagnosticsNow(), (ConnectivityMonitor::Diagnostics{std::nullopt, 300, 0, 0}));
    f.monitor->recordSystemWake();
    EXPECT_EQ(f.details("net.systemWake"), QStringList{"wakeGeneration=1 pathAgeMs=-1"});

    f.start();
    f.monitor->start();
    EXPECT_EQ(f.path->startCount(), 1);
    f.clock.advance(700ms);
    f.report(kWired); // a duplicate: not published, but it refreshes the age
    EXPECT_EQ(f.details("net.pathChanged").size(), 1);
    f.clock.advance(40ms);
    EXPECT_EQ(f.monitor->diagnosticsNow(), (ConnectivityMonitor::Diagnostics{40, 1040, 1, 1}));
    f.monitor->recordSystemWake();
    EXPECT_EQ(f.details("net.systemWake").last(), "wakeGeneration=2 pathAgeMs=40");
}

TEST(ConnectivityMonitor, CaptureJoinsDeviceFactsAndNetworkState) {
    struct Device : DictationFailureAttributionProviding {
        DictationFailureAttribution capture() override {
            DictationFailureAttribution facts;
            facts.lowPower = true;
            facts.thermal = "serious";
            facts.batteryPct = 41;
            facts.charging = false;
            facts.wsCloseCode = 1006; // not the device's to say
            return facts;
        }
    };
    Fixture f(path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::wifi}, true), std::make_shared<Device>());
    f.start();
    f.clock.advance(25ms);
    DictationFailureAttribution expected;
    expected.netPath = "satisfied/wifi";
    expected.lowPower = true;
    expected.thermal = "serious";
    expected.batteryPct = 41;
    expected.charging = false;
    expected.netPathSatisfied = true;
    expected.netPathExpensive = true;
    expected.netPathConstrained = false;
    expected.netPathAgeMs = 25;
    expected.appUptimeMs = 25;
    expected.wakeGeneration = 0;
    expected.networkMonitorGeneration = 1;
    EXPECT_EQ(f.monitor->capture(), expected);

    Fixture bare;
    const auto facts = bare.monitor->capture();
    EXPECT_EQ(facts.netPath, "satisfied/none");
    EXPECT_FALSE(facts.lowPower);
    EXPECT_FALSE(facts.netPathAgeMs);
}

TEST(ConnectivityMonitor, ReportsAfterDestructionAreDropped) {
    Fixture f;
    f.start();
    f.report(kDown);
    f.path->push(kWired); // queued for a monitor that goes away
    f.monitor.reset();
    QCoreApplication::processEvents();
    f.clock.advance(5s);
    EXPECT_TRUE(f.path->isCancelled());
}
