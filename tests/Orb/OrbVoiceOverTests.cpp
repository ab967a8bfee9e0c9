#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Core/OrbWords.h"
#include "Orb/Engine/FlowEngine.h"
#include "Orb/Models/OrbVoiceOver.h"
#include "Orb/Runtime/OrbAnnouncer.h"
#include "Orb/Runtime/ScriptedServices.h"
#include "Platform/Clock.h"
#include "Platform/Sim/SimAnnouncer.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

TEST(OrbVoiceOver, TextOperations) {
    EXPECT_EQ(OrbVoiceOver::said(u("Saved!"), u("Open it")), u("Saved! Open it"));
    EXPECT_EQ(OrbVoiceOver::said(u("Saved"), u("Open it")), u("Saved. Open it"));
    EXPECT_EQ(OrbVoiceOver::said(u("Saved?"), u("Open it")), u("Saved? Open it"));
    EXPECT_EQ(OrbVoiceOver::said(u("Saved"), std::nullopt), u("Saved"));
    EXPECT_EQ(OrbVoiceOver::said(u("Saved"), u("")), u("Saved"));
    EXPECT_EQ(OrbVoiceOver::said(u(""), u("Open it")), u("Open it"));

    EXPECT_EQ(OrbVoiceOver::keysSaid(u("  \u2318C  ")), u("command C"));
    EXPECT_EQ(OrbVoiceOver::keysSaid(u("\u2303\u2325Space to edit")), u("control option Space to edit"));
    EXPECT_EQ(OrbVoiceOver::keysSaid(u("\u21e7\u21a9 sends")), u("shift return sends"));
    EXPECT_EQ(OrbVoiceOver::keysSaid(u("plain   words\there")), u("plain words here"));

    EXPECT_EQ(OrbVoiceOver::firstWords(u("one two three"), 3), u("one two three"));
    EXPECT_EQ(OrbVoiceOver::firstWords(u("one two three four"), 3), u("one two three\u2026"));
    EXPECT_EQ(OrbVoiceOver::firstWords(u("  one\n two "), 3), u("one two"));

    EXPECT_EQ(orbAnnouncePriority::fromRawValue(50), OrbAnnouncePriority::medium);
    EXPECT_EQ(orbAnnouncePriority::fromRawValue(51), std::nullopt);
}

TEST(OrbVoiceOver, OrbValueByPhase) {
    struct Case {
        FlowPhase phase;
        QString hint;
        bool note;
        bool heyVesk;
        std::optional<QString> app;
        QString expected;
    };
    const QString notes = u("Notes");
    const std::vector<Case> cases{
        {FlowPhase::rest, u("x"), false, false, std::nullopt, u("Resting")},
        {FlowPhase::idle, u("Mic is off"), true, false, std::nullopt, u("Mic is off")},
        {FlowPhase::listening, u("x"), false, false, std::nullopt, u("Listening")},
        {FlowPhase::listening, u("x"), false, false, notes, u("Listening, into Notes")},
        {FlowPhase::processing, u("Still working"), false, false, std::nullopt, u("Still working")},
        {FlowPhase::editProcess, u("Taking longer than usual"), false, false, std::nullopt,
         u("Taking longer than usual")},
        {FlowPhase::actProcess, u("other"), false, false, std::nullopt, u("Working")},
        {FlowPhase::done, u("x"), false, false, std::nullopt, u("Done")},
        {FlowPhase::done, u("x"), false, false, notes, u("Typed into Notes")},
        {FlowPhase::done, u("Vesk kept it"), true, false, notes, u("Vesk kept it")},
        {FlowPhase::editListen, u("x"), false, true, std::nullopt, u("Hey Vesk, listening")},
        {FlowPhase::editListen, u("x"), false, false, std::nullopt, u("Voice edit, listening")},
        {FlowPhase::actListen, u("x"), false, false, std::nullopt, u("Hey Vesk, listening")},
        {FlowPhase::actConfirm, u("x"), false, false, std::nullopt, u("Your turn. Vesk asked you a question")},
    };
    for (const Case& c : cases) {
        FlowFrame frame;
        frame.phase = c.phase;
        frame.hint.text = c.hint;
        frame.hintNote = c.note;
        frame.heyVeskInvocationActive = c.heyVesk;
        EXPECT_EQ(OrbVoiceOver::orbValue(frame, c.app, false), c.expected) << rawValue(c.phase).toStdString();
    }
    FlowFrame resting;
    EXPECT_EQ(OrbVoiceOver::orbValue(resting, std::nullopt, true), u("Hidden for an hour"));
}

TEST(OrbVoiceOver, AnOpenQuestionInTheLastTurnComesFirstAtRest) {
    const HeyVeskClarificationPresentation question{u("r1"), u("x1"), u("s1"), u("Which paragraph?")};
    struct Case {
        const char* name;
        std::vector<std::optional<HeyVeskClarificationPresentation>> turns;
        bool note;
        bool hidden;
        QString expected;
    };
    const std::vector<Case> cases{
        {"open question, even over a note", {std::nullopt, question}, true, true,
         u("Your turn. Vesk asked you a question")},
        {"question answered in an earlier turn", {question, std::nullopt}, false, true, u("Hidden for an hour")},
        {"no turns", {}, true, false, u("Mic is off")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeyVeskConversationPresentation conversation;
        for (const auto& pending : c.turns)
            conversation.turns.push_back(HeyVeskConversationTurn{std::nullopt, pending});
        for (const FlowPhase phase : {FlowPhase::rest, FlowPhase::idle}) {
            FlowFrame frame;
            frame.phase = phase;
            frame.hint.text = u("Mic is off");
            frame.hintNote = c.note;
            frame.heyVeskConversation = conversation;
            EXPECT_EQ(OrbVoiceOver::orbValue(frame, std::nullopt, c.hidden), c.expected);
        }
    }
}

TEST(OrbVoiceOver, ActionsByPhase) {
    using K = OrbVoiceAction::Kind;
    auto titles = [](const std::vector<OrbVoiceAction>& actions) {
        QStringList out;
        for (const auto& action : actions)
            out << action.title();
        return out.join(u'|');
    };
    FlowFrame frame;
    frame.phase = FlowPhase::idle;
    frame.satManualCopy = true;
    EXPECT_EQ(titles(OrbVoiceAction::actions(frame, false, false)),
              u("Dictate|Hey Vesk|Copy what you just said|Move to the bottom|Open History|Hide for an hour|Orb settings"));
    frame.satManualCopy = false;
    EXPECT_EQ(titles(OrbVoiceAction::actions(frame, true, true)),
              u("Dictate|Hey Vesk|Move to the top|Open History|Show the orb|Orb settings"));
    frame.phase = FlowPhase::editListen;
    EXPECT_EQ(titles(OrbVoiceAction::actions(frame, false, false)), u("Done|Cancel|Move to the bottom"));
    frame.phase = FlowPhase::processing;
    EXPECT_EQ(OrbVoiceAction::actions(frame, false, false),
              std::vector<OrbVoiceAction>{OrbVoiceAction::menu(OrbMenuItem::moveToBottom)});
    EXPECT_NE(OrbVoiceAction::of(K::done), OrbVoiceAction::of(K::cancel));
}

class AnnouncementTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrbBoxV3::setOn(true);
        engine = std::make_unique<FlowEngine>(store, [] { return 0.5; }, false, dictation,
                                              std::make_shared<ScriptedEditService>(), &clock, &bus);
        postAnnouncements(*engine, announcer);
    }
    void TearDown() override { OrbBoxV3::setOn(false); }

    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore store;
    std::shared_ptr<ScriptedDictationService> dictation = std::make_shared<ScriptedDictationService>();
    std::unique_ptr<FlowEngine> engine;
    platform::SimAnnouncer announcer;
};

TEST_F(AnnouncementTest, WhileTalkingLowIsDroppedAndTheTwoNewestOthersWaitForTheEnd) {
    engine->startListening();
    engine->step(16);
    announcer.setScreenReaderEnabled(true);
    engine->announce(u("quiet"), OrbAnnouncePriority::low, false);
    engine->announce(u("first"), OrbAnnouncePriority::medium, false);
    engine->announce(u("second"), OrbAnnouncePriority::high, false);
    engine->announce(u("first"), OrbAnnouncePriority::medium, false); // moves to the end
    engine->announce(u("third \u2318C"), OrbAnnouncePriority::medium, false);
    engine->announce(u("answers a key"), OrbAnnouncePriority::low, true);
    using Posted = platform::SimAnnouncer::Posted;
    EXPECT_EQ(announcer.posted(), (std::vector<Posted>{{u("answers a key"), 10}}));

    engine->step(32); // still talking: nothing flushed
    EXPECT_EQ(announcer.posted().size(), 1u);

    engine->stopListening(EndOfSpeechInfo::Source::unspecified);
    engine->step(48);
    EXPECT_EQ(announcer.posted(),
              (std::vector<Posted>{{u("answers a key"), 10}, {u("first"), 50}, {u("third command C"), 50}}));
    EXPECT_TRUE(engine->heldAnnouncements().empty());
}

TEST_F(AnnouncementTest, SpokenOnlyWithTheThirdGenerationBoxAndARunningReader) {
    announcer.setScreenReaderEnabled(false);
    engine->announce(u("hello"), OrbAnnouncePriority::medium, false);
    EXPECT_TRUE(announcer.posted().empty());

    announcer.setScreenReaderEnabled(true);
    OrbBoxV3::setOn(false);
    engine->announce(u("hello"), OrbAnnouncePriority::medium, false);
    EXPECT_TRUE(announcer.posted().empty());

    OrbBoxV3::setOn(true);
    engine->announce(u("   "), OrbAnnouncePriority::high, false);
    EXPECT_TRUE(announcer.posted().empty());
    engine->announce(OrbWords::moved(true), OrbAnnouncePriority::medium, false);
    ASSERT_EQ(announcer.posted().size(), 1u);
    EXPECT_EQ(announcer.posted()[0].text, u("Vesk moved to the top"));
    EXPECT_EQ(OrbWords::hiddenForAnHour(u("fn")), u("Vesk is hidden for an hour. fn still works"));
}

TEST_F(AnnouncementTest, CancellingATakeSaysSo) {
    engine->startListening();
    engine->step(16);
    engine->cancelClick();
    ASSERT_FALSE(announcer.posted().empty());
    EXPECT_EQ(announcer.posted().back().text, OrbWords::cancelled);
    EXPECT_EQ(announcer.posted().back().priority, 10);
}

} // namespace
