#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/AXTrustProbe.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;

class AXTrustProbeTest : public ::testing::Test {
protected:
    AXTrustProbeTest() { clock.setAutoAdvance(true); }

    // Probes and oracle calls run off the main thread, as in the program.
    template <typename F>
    auto onWorker(F body) {
        decltype(body()) result{};
        std::thread worker([&] { result = body(); });
        worker.join();
        return result;
    }
    bool probe(bool force) {
        return onWorker([&] { return probeUnderTest.refreshNow(force); });
    }
    platform::sim::HostApp& launchFinder() {
        return desktop.launch(HostSpec::nativeApp(QStringLiteral("com.apple.finder"), QStringLiteral("Finder")));
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    AXTrustProbe probeUnderTest{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
};

TEST_F(AXTrustProbeTest, MainThreadSeesOnlyMemosBeforeAnyProbe) {
    EXPECT_FALSE(probeUnderTest.oracleTrusted());
    EXPECT_EQ(probeUnderTest.observedAccessibilityStatus(), std::nullopt);
    EXPECT_FALSE(probeUnderTest.refreshNow(true));
    EXPECT_FALSE(probeUnderTest.effectivelyTrustedForPosting());
    const auto snapshot = probeUnderTest.diagnosticSnapshot();
    EXPECT_EQ(snapshot.size(), 12);
    EXPECT_EQ(snapshot.value(QStringLiteral("raw_ax_trusted")), QStringLiteral("unknown"));
    EXPECT_EQ(snapshot.value(QStringLiteral("cross_process_ax_error")), QStringLiteral("not_read"));
    EXPECT_EQ(snapshot.value(QStringLiteral("oracle_cache_age_ms")).toLongLong(), -1);
    EXPECT_EQ(snapshot.value(QStringLiteral("effective_cache_age_ms")).toLongLong(), -1);

    // Off the main thread the oracle answers and its memo serves the main thread.
    EXPECT_TRUE(onWorker([&] { return probeUnderTest.oracleTrusted(); }));
    EXPECT_TRUE(probeUnderTest.oracleTrusted());
}

TEST_F(AXTrustProbeTest, DisagreementIsALossThatASecondProofHeals) {
    auto& finder = launchFinder();
    desktop.setTrustOracle(false);

    EXPECT_FALSE(probe(true));
    EXPECT_TRUE(probeUnderTest.needsHealingConfirmation());
    EXPECT_FALSE(probeUnderTest.hasConfirmedStatusDisagreement());

    clock.advance(400ms);
    EXPECT_FALSE(probe(true));
    EXPECT_TRUE(probeUnderTest.needsHealingConfirmation());

    clock.advance(100ms); // 0.5 s after arming
    EXPECT_TRUE(probe(true));
    EXPECT_FALSE(probeUnderTest.needsHealingConfirmation());
    EXPECT_TRUE(probeUnderTest.hasConfirmedStatusDisagreement());
    EXPECT_TRUE(probeUnderTest.effectivelyTrusted([] { return false; }));
    EXPECT_TRUE(probeUnderTest.state().capabilitiesConfirmed);

    // An oracle saying yes ends the disagreement, capabilities stay.
    desktop.setTrustOracle(true);
    finder.setAccessibilityLatency(200ms);
    clock.advance(1s);
    EXPECT_TRUE(probe(false)); // the read times out: inconclusive
    EXPECT_FALSE(probeUnderTest.state().statusDisagreementConfirmed);
    EXPECT_TRUE(probeUnderTest.state().capabilitiesConfirmed);
}

TEST_F(AXTrustProbeTest, RefreshMemoServesUntilStaleOrForced) {
    launchFinder();
    EXPECT_TRUE(probe(false));
    desktop.setPostingAllowed(false);
    clock.advance(790ms);
    EXPECT_TRUE(probe(false));
    EXPECT_FALSE(probe(true));
    EXPECT_TRUE(probeUnderTest.state().lost);
    EXPECT_FALSE(probeUnderTest.observedAccessibilityAvailable());
    const auto snapshot = probeUnderTest.diagnosticSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("posting_preflight")), false);
    EXPECT_EQ(snapshot.value(QStringLiteral("cross_process_ax_error")), 0);
}

TEST_F(AXTrustProbeTest, WithoutATargetTheOracleAndPostingDecide) {
    desktop.setTrustOracle(false);
    EXPECT_FALSE(probe(true));
    EXPECT_TRUE(probeUnderTest.state().lost);
    const auto snapshot = probeUnderTest.diagnosticSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("probe_target_pid")), QStringLiteral("not_read"));
    EXPECT_EQ(snapshot.value(QStringLiteral("posting_preflight")), QStringLiteral("not_read"));
}

TEST_F(AXTrustProbeTest, ApiDisabledAndInvalidationAndReadbackEvidence) {
    launchFinder();
    EXPECT_TRUE(probe(false));
    const auto generation = probeUnderTest.evidenceGeneration();
    probeUnderTest.note(platform::AXError::cannotComplete);
    EXPECT_FALSE(probeUnderTest.state().lost);
    probeUnderTest.note(platform::AXError::apiDisabled);
    EXPECT_TRUE(probeUnderTest.state().lost);
    EXPECT_EQ(probeUnderTest.evidenceGeneration(), generation);
    EXPECT_FALSE(probeUnderTest.accessibilityAvailable());

    probeUnderTest.invalidateStatusMemos();
    EXPECT_EQ(probeUnderTest.evidenceGeneration(), generation + 1);
    EXPECT_TRUE(probeUnderTest.state().lost);
    EXPECT_EQ(probeUnderTest.observedAccessibilityStatus(), false);
    probeUnderTest.clearCachedPermissionState();
    EXPECT_FALSE(probeUnderTest.state().lost);
    EXPECT_EQ(probeUnderTest.observedAccessibilityStatus(), std::nullopt);

    probeUnderTest.noteProvenDelivery();
    EXPECT_EQ(probeUnderTest.evidenceGeneration(), generation + 2);
    probeUnderTest.noteProvenNonDelivery();
    EXPECT_TRUE(probeUnderTest.isProvenUndeliverable());
    EXPECT_EQ(probeUnderTest.provenUndeliverableSince(), clock.now());
    probeUnderTest.noteTableSettled();
    EXPECT_TRUE(probeUnderTest.provenTableSettled());
    probeUnderTest.noteProvenDelivery();
    EXPECT_FALSE(probeUnderTest.isProvenUndeliverable());
    EXPECT_FALSE(probeUnderTest.provenTableSettled());
    EXPECT_EQ(probeUnderTest.provenUndeliverableSince(), std::nullopt);
    probeUnderTest.noteTableSettled();
    probeUnderTest.noteGrantVerifiedBack(QStringLiteral("settings"));
    EXPECT_FALSE(probeUnderTest.provenTableSettled());
}

} // namespace
} // namespace vesk
