#include "FlowEngineSupport.h"

#include "Orb/Core/OrbWords.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowRecallTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        OrbBoxV3::setOn(true);
        engine = makeScripted();
        engine->onAnnounce = [this](const OrbAnnouncement& a) { said.push_back(a.text); };
    }
    void showChange(const QString& requestID) {
        HeyVeskConversationPresentation conversation;
        conversation.sessionID = QStringLiteral("s1");
        conversation.turns = {HeyVeskConversationTurn{HeyVeskAuthorPresentation{QStringLiteral("old"), QStringLiteral("1")}, {}},
                              HeyVeskConversationTurn{std::nullopt, {}},
                              HeyVeskConversationTurn{HeyVeskAuthorPresentation{requestID, QStringLiteral("1")}, {}}};
        engine->setHeyVeskConversation(conversation, true);
    }

    std::unique_ptr<FlowEngine> engine;
    std::vector<QString> said;
};

TEST_F(FlowRecallTest, OnlyTheNewestAuthoredChangeCanBeUndone) {
    std::vector<OrbUndoOffer> started;
    engine->onUndoHeyVeskChange = [&](const OrbUndoOffer& offer) { started.push_back(offer); };
    showChange(QStringLiteral("new"));
    engine->offerHeyVeskUndo(QStringLiteral("old"), QStringLiteral("1"), QStringLiteral("Notes"), QStringLiteral("was"));
    EXPECT_FALSE(engine->latestChangeUndo());
    engine->undoHeyVeskChangeClick();
    EXPECT_TRUE(started.empty());

    engine->offerHeyVeskUndo(QStringLiteral("new"), QStringLiteral("1"), QStringLiteral("Notes"), QStringLiteral("was"));
    ASSERT_TRUE(engine->latestChangeUndo());
    EXPECT_EQ(engine->step(16).heyVeskUndo, engine->latestChangeUndo());
    engine->startListening(); // a click during a take does nothing
    engine->undoHeyVeskChangeClick();
    EXPECT_TRUE(started.empty());
    engine->cancelClick();
    engine->offerHeyVeskUndo(QStringLiteral("new"), QStringLiteral("1"), QStringLiteral("Notes"), QStringLiteral("was"));
    engine->undoHeyVeskChangeClick();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<OrbUndoOffer::Working>(started[0].state));

    engine->heyVeskUndoFinished(false, std::nullopt);
    engine->heyVeskUndoFinished(true, std::nullopt); // no longer working: ignored
    const auto offer = engine->latestChangeUndo();
    ASSERT_TRUE(offer);
    EXPECT_EQ(std::get<OrbUndoOffer::LeftAlone>(offer->state).reason,
              QStringLiteral("Vesk couldn\u2019t confirm your text went back into Notes."));
    EXPECT_EQ(said.back(),
              QStringLiteral("Vesk couldn\u2019t confirm your text went back into Notes. Copy original is in Vesk\u2019s box"));
    EXPECT_EQ(engine->undoCopyOriginalClick(), QStringLiteral("was"));
    EXPECT_EQ(said.back(), OrbWords::copied);
}

TEST_F(FlowRecallTest, RecallableTextSkipsBlanks) {
    engine->onRecallLatestHistory = [] { return std::optional<QStringList>(QStringList{QStringLiteral("a"), QStringLiteral(" "), QString()}); };
    EXPECT_EQ(engine->latestRecallableText(), QStringLiteral("a"));
    engine->onRecallLatestHistory = [] { return std::optional<QStringList>(); };
    EXPECT_EQ(engine->latestRecallableText(), std::nullopt);

    engine->onRecallLatestHistory = [] { return std::optional<QStringList>(QStringList{QStringLiteral("from history")}); };
    engine->onRecallLatestHistoryApp = [] { return std::optional<QString>(QStringLiteral("com.example.notes")); };
    engine->restoreLastTakeForReopenedBox();
    EXPECT_TRUE(engine->boxCopyMode());
    EXPECT_EQ(engine->tx().plainText(), QStringLiteral("from history"));
    EXPECT_EQ(engine->step(16).boxAppBundleID, QStringLiteral("com.example.notes"));
}

} // namespace
