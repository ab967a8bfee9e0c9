#include "VeskKit/Diagnostics/PasteDiagnostics.h"

#include <gtest/gtest.h>

using namespace vesk;

TEST(PasteFocusGuard, RejectsOnlyAKnownForeignApplication) {
    const QString notes = "com.example.notes";
    const QString vesk = "dev.tarnel.vesk";
    EXPECT_FALSE(PasteFocusGuard::rejectsPlacement(notes, notes, vesk));
    EXPECT_FALSE(PasteFocusGuard::rejectsPlacement(notes, vesk, vesk));
    EXPECT_FALSE(PasteFocusGuard::rejectsPlacement(notes, std::nullopt, vesk));
    EXPECT_FALSE(PasteFocusGuard::rejectsPlacement(notes, std::nullopt, std::nullopt));
    EXPECT_TRUE(PasteFocusGuard::rejectsPlacement(notes, QString("com.example.mail"), vesk));
    EXPECT_TRUE(PasteFocusGuard::rejectsPlacement(notes, vesk, std::nullopt));
}

TEST(PasteFocusGuard, ChoosesAnExistingProcess) {
    EXPECT_EQ(PasteFocusGuard::existingProcessID(std::nullopt, {0, 412, 412}), 412);
    EXPECT_EQ(PasteFocusGuard::existingProcessID(std::nullopt, {412, 413}), std::nullopt);
    EXPECT_EQ(PasteFocusGuard::existingProcessID(std::nullopt, {-1, 0}), std::nullopt);
    EXPECT_EQ(PasteFocusGuard::existingProcessID(413, {412, 413}), 413);
    EXPECT_EQ(PasteFocusGuard::existingProcessID(500, {412}), std::nullopt);
}

TEST(PasteFocusGuard, FrozenTargetComesBackOnlyForAClarification) {
    EXPECT_FALSE(PasteFocusGuard::requiresFrozenTargetReactivation("a.b", QString("c.d"), false));
    EXPECT_TRUE(PasteFocusGuard::requiresFrozenTargetReactivation("a.b", QString("c.d"), true));
    EXPECT_TRUE(PasteFocusGuard::requiresFrozenTargetReactivation("a.b", std::nullopt, true));
    EXPECT_FALSE(PasteFocusGuard::requiresFrozenTargetReactivation("a.b", QString("a.b"), true));
    EXPECT_FALSE(PasteDiagnostics::isEnabled());
    EXPECT_FALSE(PasteDiagnostics::logPath());
}
