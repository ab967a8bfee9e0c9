#include "Platform/Linux/QtNetworkPath.h"
#include "Platform/Sim/SimNetworkPath.h"

#include <gtest/gtest.h>

using namespace vesk::platform;

namespace {

NetworkPathSnapshot path(NetworkPathStatus status, std::vector<NetworkInterfaceKind> interfaces,
                         bool expensive = false, bool constrained = false) {
    return NetworkPathSnapshot{status, expensive, constrained, std::move(interfaces)};
}

} // namespace

TEST(SimNetworkPath, ReportsTheCurrentPathAtStartThenEveryPushInOrderUntilCancelled) {
    const auto initial = path(NetworkPathStatus::unsatisfied, {});
    SimNetworkPath monitor(initial);
    std::vector<NetworkPathSnapshot> seen;

    const auto wifi = path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::wifi});
    monitor.push(wifi); // before start: only the current path changes
    EXPECT_TRUE(seen.empty());

    monitor.start([&](const NetworkPathSnapshot& s) { seen.push_back(s); });
    const auto cellular = path(NetworkPathStatus::satisfied, {NetworkInterfaceKind::cellular}, true, true);
    const auto offline = path(NetworkPathStatus::requiresConnection, {});
    monitor.push(cellular);
    monitor.push(offline);
    monitor.push(offline); // duplicates are reported; the consumer decides what a change is
    monitor.cancel();
    monitor.push(wifi);

    EXPECT_EQ(seen, (std::vector{wifi, cellular, offline, offline}));
    EXPECT_EQ(monitor.current(), wifi);

    monitor.start([&](const NetworkPathSnapshot& s) { seen.push_back(s); });
    EXPECT_EQ(seen.size(), 4u) << "a cancelled monitor stays silent";
}

TEST(SimNetworkPath, AHandlerMayPushFromInsideItsOwnReport) {
    SimNetworkPath monitor;
    std::vector<NetworkPathStatus> seen;
    monitor.start([&](const NetworkPathSnapshot& s) {
        seen.push_back(s.status);
        if (s.status == NetworkPathStatus::satisfied && seen.size() == 1)
            monitor.push(path(NetworkPathStatus::unsatisfied, {}));
    });
    EXPECT_EQ(seen, (std::vector{NetworkPathStatus::satisfied, NetworkPathStatus::unsatisfied}));
}

TEST(QtNetworkPath, MapsReachabilityAndMediumToASnapshot) {
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    using K = NetworkInterfaceKind;
    struct Case {
        R reachability;
        M medium;
        NetworkPathSnapshot expected;
    };
    const std::vector<Case> cases{
        {R::Online, M::WiFi, path(NetworkPathStatus::satisfied, {K::wifi})},
        {R::Online, M::Ethernet, path(NetworkPathStatus::satisfied, {K::wiredEthernet})},
        {R::Online, M::Cellular, path(NetworkPathStatus::satisfied, {K::cellular}, true)},
        {R::Site, M::Bluetooth, path(NetworkPathStatus::satisfied, {K::other})},
        {R::Unknown, M::Unknown, path(NetworkPathStatus::satisfied, {})},
        {R::Disconnected, M::WiFi, path(NetworkPathStatus::unsatisfied, {})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QtNetworkPathMonitor::snapshotFrom(c.reachability, c.medium), c.expected)
            << int(c.reachability) << " " << int(c.medium);
    }
}

TEST(QtNetworkPath, ReportsOnePathAtStartAndNothingAfterCancel) {
    QtNetworkPathMonitor monitor;
    int reports = 0;
    monitor.start([&](const NetworkPathSnapshot&) { ++reports; });
    EXPECT_EQ(reports, 1); // with or without a backend, the current path comes at once
    monitor.cancel();
    monitor.start([&](const NetworkPathSnapshot&) { ++reports; });
    EXPECT_EQ(reports, 1);
}
