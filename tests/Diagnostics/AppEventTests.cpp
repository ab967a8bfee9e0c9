#include "VeskKit/Diagnostics/AppEvent.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vesk;
using namespace std::chrono_literals;

TEST(AppEvent, RawValuesReadBackExactlyAndCaseSensitively) {
    const std::vector<std::pair<AppEvent::Category, QString>> categories{
        {AppEvent::Category::app, "app"},           {AppEvent::Category::persistence, "persistence"},
        {AppEvent::Category::take, "take"},         {AppEvent::Category::paste, "paste"},
        {AppEvent::Category::hotkey, "hotkey"},     {AppEvent::Category::mainThread, "mainThread"},
        {AppEvent::Category::auth, "auth"},         {AppEvent::Category::network, "network"},
    };
    for (const auto& [category, raw] : categories) {
        EXPECT_EQ(rawValue(category), raw);
        EXPECT_EQ(fromRaw<AppEvent::Category>(raw), category) << raw.toStdString();
    }
    const std::vector<std::pair<AppEvent::Severity, QString>> severities{
        {AppEvent::Severity::info, "info"}, {AppEvent::Severity::warning, "warning"}, {AppEvent::Severity::error, "error"}};
    for (const auto& [severity, raw] : severities) {
        EXPECT_EQ(rawValue(severity), raw);
        EXPECT_EQ(fromRaw<AppEvent::Severity>(raw), severity);
    }
    for (const char* unknown : {"Network", "mainthread", "", " app"})
        EXPECT_FALSE(fromRaw<AppEvent::Category>(QString::fromLatin1(unknown))) << unknown;
    for (const char* unknown : {"warn", "Warning", "errors"})
        EXPECT_FALSE(fromRaw<AppEvent::Severity>(QString::fromLatin1(unknown))) << unknown;
}

TEST(AppEvent, StampsUptimeMillisecondsThatNeverGoBackWithTheWallClock) {
    ManualClock clock;
    const AppEvent first(AppEvent::Category::take, AppEvent::Severity::info, "take.started", std::nullopt, clock);
    EXPECT_DOUBLE_EQ(first.timestampMs, 1000.0 * 1000); // the manual clock starts at 1000 s of uptime
    EXPECT_EQ(first.wallClock, clock.now());

    clock.advance(1500us);
    clock.shiftWallTime(-1h);
    const AppEvent second(AppEvent::Category::take, AppEvent::Severity::info, "take.ended", std::nullopt, clock);
    EXPECT_DOUBLE_EQ(second.timestampMs - first.timestampMs, 1.5); // fraction kept
    EXPECT_LT(second.wallClock, first.wallClock);
}

TEST(VeskError, BecomesAnEventWithTheUnderlyingCauseInItsDetail) {
    ManualClock clock;
    struct Case {
        QString message;
        std::optional<QString> underlying;
        QString detail;
    };
    const std::vector<Case> cases{
        {"write failed", QString("disk full"), "write failed (underlying: disk full)"},
        {"write failed", std::nullopt, "write failed"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const VeskError error(AppEvent::Category::persistence, AppEvent::Severity::error, c.message, true, false,
                              c.underlying);
        const AppEvent event = error.asEvent("capture.saveFailed", clock);
        EXPECT_EQ(event.category, AppEvent::Category::persistence);
        EXPECT_EQ(event.severity, AppEvent::Severity::error);
        EXPECT_EQ(event.label, "capture.saveFailed");
        ASSERT_TRUE(event.detail.has_value()); // an empty message stays an empty detail
        EXPECT_EQ(*event.detail, c.detail);
        EXPECT_STREQ(error.what(), c.message.toUtf8().constData());
    }
}
