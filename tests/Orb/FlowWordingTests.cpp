#include "FlowEngineSupport.h"

#include "VeskKit/Flags/PastePolicy.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

TEST(FlowWording, ManualCopyBannersAndRecognisedCopy) {
    EXPECT_FALSE(FlowEngine::manualCopyBanner(ManualCopyReason::orbFocused));
    EXPECT_FALSE(FlowEngine::manualCopyBanner(ManualCopyReason::veskWindowFrontmost));
    EXPECT_EQ(FlowEngine::manualCopyBanner(ManualCopyReason::secureInput), s("this field is protected — text is in the bar"));
    const auto noTarget = FlowEngine::manualCopyBanner(ManualCopyReason::noTarget);
    const bool v2 = PastePolicy::v2Enabled();
    PastePolicy::apply(false);
    EXPECT_FALSE(FlowEngine::manualCopyBannerIsQuiet(noTarget));
    PastePolicy::apply(true);
    EXPECT_TRUE(FlowEngine::manualCopyBannerIsQuiet(noTarget));
    EXPECT_FALSE(FlowEngine::manualCopyBannerIsQuiet(*noTarget + s(" ")));
    EXPECT_FALSE(FlowEngine::manualCopyBannerIsQuiet(std::nullopt));
    PastePolicy::apply(v2);

    EXPECT_TRUE(FlowEngine::isOfflineLadderCopy(s("slow internet — still connecting, hang on")));
    EXPECT_FALSE(FlowEngine::isOfflineLadderCopy(s("Slow internet — still connecting, hang on")));
    EXPECT_FALSE(FlowEngine::isOfflineLadderCopy(std::nullopt));
    EXPECT_TRUE(FlowEngine::isLinkDroppedCopy(s("connection dropped — finishing your edit, hang on")));
    EXPECT_FALSE(FlowEngine::isLinkDroppedCopy(s("connection dropped — finishing your edit, hang on ")));
}

TEST(FlowWording, FailureSentences) {
    EXPECT_EQ(FlowEngine::manualRecoveryFailureCopy(TakeFailure::server(s("RECOVERY_STOPPED"))),
              s("stopped — your words are saved, retry any time"));
    EXPECT_EQ(FlowEngine::manualRecoveryFailureCopy(TakeFailure::server(s("RECOVERY_SOURCE_UNAVAILABLE"))),
              s("this recording is gone — it can't be retried"));
    EXPECT_EQ(FlowEngine::manualRecoveryFailureCopy(TakeFailure::idleTimeout()),
              s("vesk had a problem — retry in a minute"));
    EXPECT_EQ(FlowEngine::editListenFailureHint(TakeFailure::server(s("MIC_DENIED"))),
              s("mic access is off, allow vesk in mac settings (privacy & security)"));
    EXPECT_EQ(FlowEngine::editListenFailureHint(TakeFailure::server(s("mic_denied"))),
              s("couldn't finish your edit — try again"));
    EXPECT_EQ(FlowEngine::editListenFailureHint(TakeFailure::idleTimeout()), s("idle timeout — edit cancelled"));
    EXPECT_EQ(FlowEngine::contextKind(s("Editing selection")), s("your selection"));
    EXPECT_FALSE(FlowEngine::contextKind(s("editing selection")));
    EXPECT_EQ(FlowEngine::recordedBucket(30000), s("30-60s"));
    EXPECT_EQ(FlowEngine::recordedBucket(300000), s("300s+"));
}

TEST_F(FlowEngineTest, CancelIntentDetails) {
    auto engine = makeScripted();
    const QString ref = s("take=t logical_take=l trace=r");
    engine->publishCancelIntent(CancelTrigger::doubleTap, s("cancelled"), std::nullopt, 1, 1);
    EXPECT_TRUE(events(s("take.cancelIntent")).empty());
    struct Case {
        std::optional<double> recorded;
        std::optional<double> since;
        const char* tail;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 59999.9, " since_request_ms=59999"},
        {std::nullopt, 75000, " since_request_ms=60000"},
        {std::nullopt, -5, " since_request_ms=0"},
        {30000, std::nullopt, " recorded_bucket=30-60s"},
    };
    for (const auto& c : cases) {
        engine->publishCancelIntent(CancelTrigger::escapeKey, s("requested"), ref, c.recorded, c.since);
        EXPECT_EQ(bus.recent(1).front().detail,
                  s("schema_version=1 trigger=escape_key outcome=requested ") + ref + s(c.tail));
    }
}

TEST_F(FlowEngineTest, EscapeConfirmationPublishesItsLife) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->fnUp();
    dictation->trace = traceFor(s("k1"));
    engine->step(31000);
    ASSERT_EQ(engine->escapeKey(50.0), CancelClickOutcome::confirmationRequested);
    engine->step(39000);
    EXPECT_FALSE(engine->escapeConfirmationPending());
    const auto published = events(s("take.cancelIntent"));
    ASSERT_EQ(published.size(), 2u);
    // Newest first.
    EXPECT_EQ(published[0].detail, s("schema_version=1 trigger=escape_key outcome=expired take=k1 logical_take=lt-k1 "
                                     "trace=tr-k1 since_request_ms=8000"));
    EXPECT_EQ(published[1].detail, s("schema_version=1 trigger=escape_key outcome=requested take=k1 logical_take=lt-k1 "
                                     "trace=tr-k1 recorded_bucket=30-60s"));

    // Ending the take while a confirmation waits reports it as ended.
    engine->step(40000);
    ASSERT_EQ(engine->escapeKey(60.0), CancelClickOutcome::confirmationRequested);
    engine->step(41000);
    engine->fnDown(); // stops the take
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(bus.recent(1).front().detail,
              s("schema_version=1 trigger=escape_key outcome=take_ended take=k1 logical_take=lt-k1 trace=tr-k1 "
                "since_request_ms=1000"));
}
