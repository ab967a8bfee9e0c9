#include "Orb/Runtime/ScriptedServices.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

namespace {

TEST(ScriptedServices, DictationRecordsEveryCallAndDeliversOnlyWhatIsSent) {
    ScriptedDictationService service;
    std::vector<DictationEvent> first;
    std::vector<DictationEvent> second;
    service.send(DictationEvent::Segment{0, QStringLiteral("lost")}); // no sink yet: recorded only
    service.begin(TakeKind::dictation, TakeContext{}, true, [&](const DictationEvent& e) { first.push_back(e); });
    EXPECT_TRUE(service.emittedSegments.empty()); // a begin forgets earlier segments
    service.send(DictationEvent::Segment{0, QStringLiteral("hello")});
    service.send(DictationEvent::Segment{1, QStringLiteral("world")});
    service.requestStop(EndOfSpeechInfo{});
    service.cancel(TakeCancelReason::internalSupersede);
    service.cancel();
    service.tick(42);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(service.beginCount, 1);
    EXPECT_EQ(service.lastKind, TakeKind::dictation);
    EXPECT_EQ(service.lastRenderActive, true);
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(service.cancelCount, 2);
    EXPECT_EQ(service.cancelReasons, std::vector<TakeCancelReason>{TakeCancelReason::internalSupersede});
    EXPECT_EQ(service.lastTickNow, 42);

    service.resyncRender(); // replays the two segments in order
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[2], DictationEvent(DictationEvent::Segment{0, QStringLiteral("hello")}));
    EXPECT_EQ(first[3], DictationEvent(DictationEvent::Segment{1, QStringLiteral("world")}));
    service.resyncReplaysSegments = false;
    service.resyncRender();
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(service.resyncCount, 2);

    // A retry takes the new sink only when it starts.
    EXPECT_FALSE(service.beginRetry([&](const DictationEvent& e) { second.push_back(e); }));
    service.send(DictationEvent::AudioReady{});
    EXPECT_EQ(first.size(), 5u);
    service.retryStarts = true;
    EXPECT_TRUE(service.beginRetry([&](const DictationEvent& e) { second.push_back(e); }));
    service.send(DictationEvent::AudioReady{});
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(service.beginRetryCount, 2);
}

TEST(ScriptedServices, EditAnswersTheNewestOrANumberedRequest) {
    ScriptedEditService service;
    std::vector<int> answered;
    service.send(EditFailure::cancelled()); // nothing to answer
    for (int call = 0; call < 3; ++call)
        service.applyEdit(QStringLiteral("text %1").arg(call), EditInstruction::spoken(QStringLiteral("shorter")),
                          [&answered, call](const EditResponse&) { answered.push_back(call); });
    service.applyHeyVesk(QStringLiteral("hey"), EditInstruction::spoken(QStringLiteral("reply")),
                         [&answered](const EditResponse&) { answered.push_back(3); });
    service.cancelEdit();
    service.send(EditResult{});
    service.send(EditResult{}, 1);
    service.send(EditResult{}, -1);
    service.send(EditResult{}, 4);
    EXPECT_EQ(answered, (std::vector<int>{3, 1}));
    EXPECT_EQ(service.applyCount, 4);
    EXPECT_EQ(service.lastText, QStringLiteral("hey"));
    EXPECT_EQ(service.cancelCount, 1);
    EXPECT_EQ(service.sinks.size(), 4u);
}

} // namespace
