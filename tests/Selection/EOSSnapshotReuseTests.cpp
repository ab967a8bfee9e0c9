#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vesk {
namespace {

EOSSnapshotReuseFacts reusable() {
    EOSSnapshotReuseFacts facts;
    facts.takeID = QStringLiteral("take-1");
    facts.targetAppBundleID = QStringLiteral("com.example.notes");
    facts.ownBundleID = QStringLiteral("dev.tarnel.vesk");
    facts.hasSnapshot = true;
    facts.cachedTraceID = QStringLiteral("take-1");
    facts.capturedAppBundleID = QStringLiteral("com.example.notes");
    facts.ageSeconds = 9.9;
    facts.focusedEditableExists = true;
    return facts;
}

TEST(EOSSnapshotReuse, ReusesOnlyWhenEveryConditionHolds) {
    using Decision = EOSSnapshotReuseDecision;
    constexpr double maxAge = SelectionSnapshotter::eosSnapshotMaxAgeSeconds;
    EXPECT_EQ(SelectionSnapshotter::eosSnapshotReuseDecision(reusable(), maxAge), Decision::reuse);

    struct Case {
        const char* name;
        std::function<void(EOSSnapshotReuseFacts&)> change;
        Decision expected;
    };
    const Case cases[] = {
        {"no own bundle", [](auto& f) { f.ownBundleID.reset(); }, Decision::reuse},
        {"no take (assistant delivery)", [](auto& f) { f.takeID.reset(); f.cachedTraceID.reset(); },
         Decision::freshProbe},
        {"no target", [](auto& f) { f.targetAppBundleID.reset(); f.capturedAppBundleID.reset(); },
         Decision::freshProbe},
        {"target is this app", [](auto& f) { f.ownBundleID = f.targetAppBundleID; }, Decision::freshProbe},
        {"no snapshot", [](auto& f) { f.hasSnapshot = false; }, Decision::freshProbe},
        {"another take", [](auto& f) { f.cachedTraceID = QStringLiteral("take-0"); }, Decision::freshProbe},
        {"another application", [](auto& f) { f.capturedAppBundleID = QStringLiteral("com.example.mail"); },
         Decision::freshProbe},
        {"bundle differs in case", [](auto& f) { f.capturedAppBundleID = QStringLiteral("com.example.Notes"); },
         Decision::freshProbe},
        {"aged exactly the limit", [](auto& f) { f.ageSeconds = 10; }, Decision::freshProbe},
        {"age not a number", [](auto& f) { f.ageSeconds = std::numeric_limits<double>::quiet_NaN(); },
         Decision::freshProbe},
        {"focus moved away", [](auto& f) { f.focusedEditableExists = false; }, Decision::freshProbe},
    };
    for (const Case& c : cases) {
        EOSSnapshotReuseFacts facts = reusable();
        c.change(facts);
        EXPECT_EQ(SelectionSnapshotter::eosSnapshotReuseDecision(facts, maxAge), c.expected) << c.name;
    }
}

} // namespace
} // namespace vesk
