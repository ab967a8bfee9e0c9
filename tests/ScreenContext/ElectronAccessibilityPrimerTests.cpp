#include "tests/ScreenContext/ScreenContextTestSupport.h"

#include "Platform/Sim/SimAccessibility.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/ScreenContext/ElectronAccessibilityPrimer.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace screencontexttest;
using Primer = ElectronAccessibilityPrimer;
using Purpose = Primer::Purpose;

class PrimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SlackAccessibilityPolicy::resetForTesting();
        Primer::setUserDefaults(defaults);
    }
    void TearDown() override {
        SlackAccessibilityPolicy::resetForTesting();
        Primer::setUserDefaults(nullptr);
    }
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
};

TEST_F(PrimerTest, EligibilityByPurposeListAndPolicy) {
    const QStringList manual{QStringLiteral("AXManualAccessibility")};
    struct Case {
        const char* bundleID;
        Purpose purpose;
        bool enabled;
    };
    const Case cases[] = {
        {"com.tinyspeck.slackmacgap", Purpose::activeCapture, true},
        {"com.discordapp.Discord", Purpose::activeCapture, true},
        {"notion.id", Purpose::activeCapture, false},
        {"notion.id", Purpose::dictationTargeting, true},
        {"com.google.Chrome", Purpose::activeCapture, false},
        {"com.google.Chrome", Purpose::dictationTargeting, true},
        {"com.tinyspeck.slackmacgap", Purpose::passiveObservation, false},
        {"com.tinyspeck.slackmacgap ", Purpose::activeCapture, false},
        {"com.example.native", Purpose::dictationTargeting, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bundleID) + " " + rawValue(c.purpose).toStdString());
        EXPECT_EQ(Primer::attributesToEnable(c.bundleID, c.purpose), c.enabled ? manual : QStringList{});
    }
    EXPECT_FALSE(Primer::isActiveCaptureHost("com.tinyspeck.slackmacgap "));
    for (const QString& id : Primer::activeCaptureBundleIDs()) EXPECT_TRUE(Primer::dictationTargetBundleIDs().contains(id));

    SlackAccessibilityPolicy::apply(true);
    EXPECT_TRUE(Primer::attributesToEnable("com.tinyspeck.slackmacgap", Purpose::activeCapture).isEmpty());
    SlackAccessibilityPolicy::apply(false);

    defaults->setStringArray(Primer::disabledBundleIDsKey, {"com.microsoft.VSCode"});
    EXPECT_TRUE(Primer::attributesToEnable("com.microsoft.VSCode", Purpose::activeCapture).isEmpty());
    EXPECT_EQ(Primer::attributesToEnable("com.microsoft.VSCode", Purpose::activeCapture, QSet<QString>{}), manual)
        << "an explicit empty set overrides the stored list";
}

TEST_F(PrimerTest, DictationTargets) {
    using Target = Primer::DictationPrimeTarget;
    EXPECT_EQ(Primer::dictationPrimeTarget(false, QString(" notion.id\n"), 42), (Target{42, "notion.id"}));
    EXPECT_FALSE(Primer::dictationPrimeTarget(true, QString("notion.id"), 42));
    EXPECT_FALSE(Primer::dictationPrimeTarget(false, QString("notion.id"), 0));
    EXPECT_FALSE(Primer::dictationPrimeTarget(false, QString("notion.id"), std::nullopt));
    EXPECT_FALSE(Primer::dictationPrimeTarget(false, QString("  "), 42));
    EXPECT_FALSE(Primer::dictationPrimeTarget(false, QString("notion.id"), 42, QSet<QString>{"notion.id"}));
}

TEST_F(PrimerTest, PrimingWakesASparseTreeAndTouchesNothingElse) {
    SimScreen screen;
    auto& slack = screen.desktop.launch(HostSpec::slack());
    slack.addWindow("general", QRectF(100, 100, 800, 600));
    auto& access = screen.desktop.accessibility();
    const auto windows = [&] {
        const auto read = access.copyAttributeValue(access.applicationElement(slack.pid()), "AXWindows");
        return read.ok() && read.value.get<platform::AXArray>() ? read.value.get<platform::AXArray>()->size() : 0u;
    };
    EXPECT_EQ(windows(), 0u);

    const auto before = access.calls().size();
    Primer::primeApplication(access, 0, "com.tinyspeck.slackmacgap");
    Primer::primeApplication(access, slack.pid(), "");
    Primer::primeApplication(access, screen.desktop.workspace(), "  ");
    Primer::prime(access, access.applicationElement(slack.pid()), "com.tinyspeck.slackmacgap",
                  Purpose::passiveObservation);
    EXPECT_EQ(access.calls().size(), before) << "nothing to prime asks nothing";

    Primer::primeApplication(access, screen.desktop.workspace(), " com.tinyspeck.slackmacgap ");
    screen.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(windows(), 1u);
}

} // namespace
} // namespace vesk
