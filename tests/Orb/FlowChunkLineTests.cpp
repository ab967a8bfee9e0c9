#include "FlowEngineSupport.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// The box lines as "role:text" words, e.g. "dim:one speaking:two waiting:".
QString linesOf(const FlowEngine& engine) {
    QStringList out;
    for (const auto& line : engine.tx().lines) {
        QString role;
        switch (line.role.kind) {
        case TxLineRole::Kind::waiting: role = s("waiting"); break;
        case TxLineRole::Kind::speaking: role = s("speaking"); break;
        case TxLineRole::Kind::final_: role = s("final"); break;
        case TxLineRole::Kind::dim: role = s("dim"); break;
        default: role = s("other"); break;
        }
        out << role + u':' + line.text;
    }
    return out.join(u' ');
}

class FlowChunkLineTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
    }
    void listenInOpenBox() {
        engine->setExpanded(true);
        engine->startListening();
        dictation->send(DictationEvent::SpeechStart{});
        engine->step(t += 16);
    }
    void segment(std::int64_t index, const char* text) {
        dictation->send(DictationEvent::Segment{index, s(text)});
        engine->step(t += 16);
    }
    std::unique_ptr<FlowEngine> engine;
    double t = 0;
};

TEST_F(FlowChunkLineTest, ChunksHoldTimerAndResumedSpeechShapeTheLines) {
    listenInOpenBox();
    segment(0, "one");
    segment(1, "two");
    segment(2, "three");
    EXPECT_EQ(linesOf(*engine), s("dim:one dim:two speaking:three"));
    ASSERT_TRUE(engine->holdTimerDue());
    EXPECT_EQ(*engine->holdTimerDue(), t + 8000);

    // No chunk for 8 s: the speaking line is finalized and the dots wait below it.
    const auto scrolls = engine->scrollSerial();
    engine->step(t += 8000);
    EXPECT_EQ(linesOf(*engine), s("dim:one dim:two final:three waiting:"));
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_GT(engine->scrollSerial(), scrolls);

    // Speech again: the dots go and the last line speaks again.
    dictation->send(DictationEvent::SpeechStart{});
    engine->step(t += 16);
    EXPECT_EQ(linesOf(*engine), s("dim:one dim:two speaking:three"));
    EXPECT_EQ(engine->tx().dotsStartedAt, t);
    EXPECT_EQ(*engine->holdTimerDue(), t + 8000);

    // A waiting line is removed by the next chunk, not finalized.
    engine->step(t += 8000);
    segment(3, "four");
    EXPECT_EQ(linesOf(*engine), s("dim:one dim:two dim:three speaking:four"));
}

TEST_F(FlowChunkLineTest, BlankChunksAndUserScrollingLeaveTheBoxAlone) {
    listenInOpenBox();
    segment(0, "one");
    const auto due = engine->holdTimerDue();
    const auto serial = engine->scrollSerial();
    segment(1, " \n\t ");
    EXPECT_EQ(linesOf(*engine), s("speaking:one"));
    EXPECT_EQ(engine->holdTimerDue(), due);
    EXPECT_EQ(engine->scrollSerial(), serial);

    // Resuming with no waiting line only restarts the dots; it does not scroll.
    dictation->send(DictationEvent::SpeechStart{});
    engine->step(t += 16);
    EXPECT_EQ(engine->scrollSerial(), serial);
    EXPECT_EQ(engine->tx().dotsStartedAt, t);

    engine->noteUserBoxScroll();
    segment(2, "two");
    EXPECT_EQ(linesOf(*engine), s("dim:one speaking:two"));
    EXPECT_EQ(engine->scrollSerial(), serial);

    // Back at the bottom at the end of a gesture, the box follows again.
    engine->setUserScrollGestureActive(true, false);
    EXPECT_TRUE(engine->userScrollGestureActive());
    engine->setUserScrollGestureActive(false, true);
    EXPECT_FALSE(engine->userScrolledInTake());
    segment(3, "three");
    EXPECT_EQ(engine->scrollSerial(), serial + 1);
    ASSERT_TRUE(engine->pendingScroll());
    EXPECT_TRUE(std::holds_alternative<ScrollCommand::Bottom>(engine->pendingScroll()->target));
}

TEST_F(FlowChunkLineTest, AHoldTimerOfAnEarlierBoxSessionOnlyClearsItself) {
    listenInOpenBox();
    segment(0, "one");
    engine->catchUpBoxToPhase(); // a new box session while listening
    engine->step(t += 8000);
    EXPECT_FALSE(engine->holdTimerDue());
    EXPECT_EQ(linesOf(*engine), s("waiting:"));
}

TEST_F(FlowChunkLineTest, OpeningTheBoxWhileProcessingShowsTheStoredSegmentsInOrder) {
    engine->startListening();
    segment(0, "one");
    segment(2, "three"); // index 1 never came
    engine->stopListening(EndOfSpeechInfo::Source::hotkeyRelease);
    engine->step(t += 16);
    ASSERT_EQ(engine->phase(), FlowPhase::processing);

    engine->setExpanded(true);
    EXPECT_EQ(linesOf(*engine), s("final:one final:three"));
    EXPECT_EQ(engine->tx().stage, TxStage::listen);
    engine->step(t += 460);
    EXPECT_EQ(engine->tx().stage, TxStage::wave);
}

TEST_F(FlowChunkLineTest, ReduceMotionKeepsTheCaughtUpTranscriptPlain) {
    auto settings = engine->settings();
    settings.reduceMotion = true;
    engine->apply(settings);
    engine->startListening();
    segment(0, "one");
    engine->stopListening(EndOfSpeechInfo::Source::hotkeyRelease);
    engine->step(t += 16);
    engine->setExpanded(true);
    engine->step(t += 1000);
    EXPECT_EQ(engine->tx().stage, TxStage::listen);
    EXPECT_EQ(linesOf(*engine), s("final:one"));
}

TEST_F(FlowChunkLineTest, ABoxHostOpeningMidTakeResyncsTheListenStage) {
    engine->startListening();
    segment(0, "one");
    engine->noteUserBoxScroll();
    EXPECT_TRUE(engine->userScrolledInTake());
    engine->addBoxHost();
    EXPECT_FALSE(engine->userScrolledInTake());
    EXPECT_EQ(linesOf(*engine), s("waiting:"));
    engine->addBoxHost(); // only the first host catches up
    segment(1, "two");
    EXPECT_EQ(linesOf(*engine), s("speaking:two"));
}

TEST_F(FlowChunkLineTest, AStoredHistoryAloneIsSomethingToShow) {
    EXPECT_FALSE(engine->boxHasSomethingToShow());
    TranscriptModel model;
    model.recordHistory(s("kept from yesterday"), store);
    auto loaded = makeScripted();
    EXPECT_TRUE(loaded->tx().lines.empty());
    EXPECT_TRUE(loaded->boxHasSomethingToShow());
}

} // namespace
