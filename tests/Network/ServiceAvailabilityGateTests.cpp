#include "VeskKit/Network/ServiceAvailabilityGate.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vesk;
using Reason = ServiceAvailabilityGate::BlockingSnapshot::Reason;

namespace {
struct Fixture {
    std::shared_ptr<double> now = std::make_shared<double>(0);
    ServiceAvailabilityGate gate;
    Fixture(double cooldown, double lease) : gate(cooldown, lease, [n = now] { return *n; }) {}
};
} // namespace

TEST(ServiceAvailabilityGate, NewGateIsHealthy) {
    Fixture f(15000, 5000);
    EXPECT_TRUE(f.gate.canStart());
    EXPECT_FALSE(f.gate.isBlockingStart());
    EXPECT_FALSE(f.gate.blockingSnapshot());
    const auto t = f.gate.telemetrySnapshot();
    EXPECT_EQ(t, (ServiceAvailabilityGate::TelemetrySnapshot{"healthy", 0, 0, 15000, 5000, std::nullopt, std::nullopt}));
}

TEST(ServiceAvailabilityGate, CooldownThenOneProbePerLease) {
    Fixture f(15000, 5000);
    *f.now = 1000;
    f.gate.recordUnavailable("link_lost", QString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_FALSE(f.gate.canStart());
    EXPECT_EQ(f.gate.blockingSnapshot(), (ServiceAvailabilityGate::BlockingSnapshot{Reason::cooldown, 15000}));
    *f.now = 15999.4;
    EXPECT_EQ(f.gate.blockingSnapshot()->remainingMs, 1);
    EXPECT_EQ(f.gate.telemetrySnapshot().state, "cooldown");
    *f.now = 16000;
    EXPECT_EQ(f.gate.telemetrySnapshot().state, "probe_ready");
    EXPECT_FALSE(f.gate.isBlockingStart());
    EXPECT_TRUE(f.gate.canStart());
    EXPECT_FALSE(f.gate.canStart());
    *f.now = 16001;
    EXPECT_FALSE(f.gate.canStart());
    EXPECT_EQ(f.gate.blockingSnapshot(), (ServiceAvailabilityGate::BlockingSnapshot{Reason::probeInFlight, 4999}));
    auto t = f.gate.telemetrySnapshot();
    EXPECT_EQ(t.state, "probe_lease");
    EXPECT_EQ(t.probeLeaseRemainingMs, 4999);
    EXPECT_EQ(t.lastUnavailableTrigger, "link_lost");
    EXPECT_EQ(t.lastUnavailableTraceID, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    *f.now = 21000;
    EXPECT_TRUE(f.gate.canStart());

    // A new unavailability drops the lease and restarts the cooldown.
    *f.now = 22000;
    f.gate.recordUnavailable("carrier_pigeon_lost", QString("not-a-uuid"));
    t = f.gate.telemetrySnapshot();
    EXPECT_EQ(t.state, "cooldown");
    EXPECT_EQ(t.cooldownRemainingMs, 15000);
    EXPECT_EQ(t.probeLeaseRemainingMs, 0);
    EXPECT_EQ(t.lastUnavailableTrigger, "transport_failure");
    EXPECT_EQ(t.lastUnavailableTraceID, std::nullopt);

    f.gate.reset();
    t = f.gate.telemetrySnapshot();
    EXPECT_EQ(t.state, "healthy");
    EXPECT_EQ(t.lastUnavailableTrigger, "transport_failure");
    EXPECT_TRUE(f.gate.canStart());
}

TEST(ServiceAvailabilityGate, ZeroDurationsNeverRefuse) {
    Fixture f(0, 0);
    f.gate.recordUnavailable("open_failure", std::nullopt);
    EXPECT_EQ(f.gate.telemetrySnapshot().state, "probe_ready");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.gate.canStart());
    EXPECT_FALSE(f.gate.isBlockingStart());

    Fixture negative(-5, std::nan(""));
    EXPECT_EQ(negative.gate.telemetrySnapshot().configuredCooldownMs, 0);
    EXPECT_EQ(negative.gate.telemetrySnapshot().configuredProbeLeaseMs, 0);
}
