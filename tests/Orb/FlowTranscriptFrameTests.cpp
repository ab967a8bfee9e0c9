#include "FlowEngineSupport.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowTranscriptFrameTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
    }
    std::unique_ptr<FlowEngine> engine;
};

TEST_F(FlowTranscriptFrameTest, DotsCycleEvery600MsStartingWithOne) {
    engine->setExpanded(true);
    engine->startListening();
    dictation->send(DictationEvent::SpeechStart{});
    engine->step(100);
    const double start = engine->now();
    const std::vector<std::pair<double, QString>> table{
        {0, QStringLiteral(".")},    {599, QStringLiteral(".")},  {600, QStringLiteral("..")},
        {1200, QStringLiteral("...")}, {1800, QStringLiteral(".")},
    };
    for (const auto& [offset, dots] : table)
        EXPECT_EQ(engine->step(start + offset).txDots, dots) << offset;
}

TEST_F(FlowTranscriptFrameTest, LinkFlagsTogetherWhileListeningOnly) {
    engine->startListening();
    dictation->send(DictationEvent::LinkStatus{DictationLinkStatus::lost(LinkLostReason::pongTimeout)});
    FlowFrame frame = engine->step(16);
    EXPECT_TRUE(frame.linkReconnecting);
    EXPECT_TRUE(frame.linkReconnectExhausted);
    engine->stopListening(EndOfSpeechInfo::Source::hotkeyRelease);
    frame = engine->step(32);
    EXPECT_FALSE(frame.linkReconnecting);
    EXPECT_FALSE(frame.linkReconnectExhausted);
}

TEST_F(FlowTranscriptFrameTest, AScrollCommandRunsOnceAndIsAcknowledgedById) {
    engine->setExpanded(true);
    engine->startListening();
    engine->step(16);
    engine->stopListening(EndOfSpeechInfo::Source::hotkeyRelease); // the box scrolls to the top
    FlowFrame frame = engine->step(32);
    ASSERT_TRUE(frame.scrollCommand);
    const std::int64_t id = frame.scrollCommand->id;
    EXPECT_EQ(frame.scrollRevision, id);
    engine->acknowledgeScrollCommand(id - 1); // a stale id leaves it pending
    EXPECT_TRUE(engine->step(48).scrollCommand);
    engine->acknowledgeScrollCommand(id);
    frame = engine->step(64);
    EXPECT_FALSE(frame.scrollCommand);
    EXPECT_EQ(frame.scrollRevision, id);
}

} // namespace
