#include "Orb/Core/OrbWords.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace vesk::app;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

const OrbSaid said(const char* text, std::optional<OrbNoteAction> action = std::nullopt, bool problem = false,
                   std::optional<double> fade = std::nullopt) {
    return {s(text), action, problem, fade};
}

} // namespace

TEST(OrbWords, TableHoldsEveryRowVerbatim) {
    EXPECT_EQ(OrbWords::tableSize(), 105);
    struct Row {
        const char* key;
        OrbSaid expected;
    };
    const Row rows[] = {
        {"didn't catch that \u2014 press {fn} again",
         said("We didn't hear anything. Is the right mic on?", OrbNoteAction::chooseMic, true)},
        {"allow vesk in system settings \u2192 privacy & security \u2192 accessibility",
         said("Allow Vesk in System Settings \u2192 Privacy & Security \u2192 Accessibility.",
              OrbNoteAction::openAccessibility, true)},
        {"you're offline \u2014 check your connection", said("You're offline. Check your internet.", std::nullopt, true, 4000.0)},
        {"did you mean to cancel this take? press esc again to confirm. you can turn off esc in settings.",
         said("Press esc again to throw it away")},
        {"hmm \u2014 retrying\u2026", said("Trying again")},
        {"polished version saved to history", said("The tidied text is in History.", OrbNoteAction::openHistory)},
        {"your mac is low on storage \u2014 free some space to record",
         said("Your Mac is out of space, so Vesk can't record.", OrbNoteAction::seeStorage, true)},
        {"original text field is no longer focused \u2014 nothing else was pasted",
         said("You left the text box, so Vesk didn't paste anything else.")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OrbWords::row(s(row.key)), row.expected) << row.key;
    }
    // Only one row fades by itself.
    EXPECT_EQ(OrbWords::translate(s("you're offline \u2014 check your connection"), {}).fadesAfterMs, 4000.0);
}

TEST(OrbWords, RulesDecideInOrder) {
    struct Case {
        const char* text;
        const char* hotkey;
        OrbSaid expected;
    };
    const Case cases[] = {
        {"No speech detected", "", said("We didn't hear anything. Is the right mic on?", OrbNoteAction::chooseMic, true)},
        {"No speech detected.", "", said("We didn't hear anything. Is the right mic on?", OrbNoteAction::chooseMic, true)},
        {"  NO SPEECH DETECTED \n", "", said("We didn't hear anything. Is the right mic on?", OrbNoteAction::chooseMic, true)},
        {"Didn\u2019t catch that \u2014 press Fn again", "Fn",
         said("We didn't hear anything. Is the right mic on?", OrbNoteAction::chooseMic, true)},
        {"3 minutes left in this recording", "", said("3 minutes left")},
        {"3 minutes left in this recording\n", "", said("3 minutes left")},
        {"closing in 5s", "", said("Ending in 5")},
        {"closing in about 10 s", "", said("Ending in 10")},
        {"Still working on it", "", said("Still working")},
        {"Recording saved \u2014 click retry to finish", "",
         said("We couldn't finish this one. Your recording is saved.", OrbNoteAction::retry, true)},
        {"upload stalled \u2014 click Retry to finish", "", said("Upload stalled", OrbNoteAction::retry)},
        {"upload stalled \u2014 click Retry to finish \n", "", said("Upload stalled", OrbNoteAction::retry)},
        {"lost the draft \u2014 open Vesk History to retry", "", said("Lost the draft", OrbNoteAction::openHistory)},
        {"app changed \u2014 result is in vesk", "",
         said("You switched apps before Vesk finished, so it kept the result here.")},
        {"moved on \u2014 the result is in vesk", "", said("Moved on, so Vesk kept the result here.")},
        {"done. moved on \u2014 result is in vesk", "", said("Done. Moved on. The result is here.")},
        {"paused; a copy remains in vesk", "", said("Paused, so Vesk kept the result here.")},
        {"something new \u2014 ask hey vesk...", "", said("Something new. Ask Hey Vesk")},
        {"", "", said("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrbWords::translate(s(c.text), s(c.hotkey)), c.expected) << c.text;
        EXPECT_EQ(OrbWords::v3(s(c.text), s(c.hotkey)), c.expected) << c.text;
    }
}

TEST(OrbWords, SentenceCaseTidiesShortTexts) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"hey vesk is busy \u2014 try later...", "Hey Vesk is busy. Try later"},
        {"open mac settings", "Open Mac settings"},
        {"3 apples", "3 apples"},
        {"wait\u2026\u2026", "Wait"},
        {"a\u2014b", "A. B"},
        {"vesky macintosh", "Vesky macintosh"},
        {"done! ok? yes.   next", "Done! Ok? Yes.   Next"},
        {"ALREADY Upper", "ALREADY Upper"},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbWords::sentenceCase(s(c.in)), s(c.out)) << c.in;
    EXPECT_EQ(OrbWords::tipEdit(s("Fn"), s("\u2325E")), s("Fn \u2325E to change what you just said"));
}

TEST(OrbWords, CacheEmptiesWholeAboveItsLimit) {
    // Fill the cache to 129 entries from wherever other tests left it.
    int i = 0;
    QString last = QStringLiteral("fill start");
    OrbWords::v3(last, {});
    while (OrbWords::cacheSize() < OrbWords::cacheLimit + 1) {
        last = QStringLiteral("fill %1").arg(i++);
        OrbWords::v3(last, {});
    }
    EXPECT_EQ(OrbWords::cacheSize(), 129);
    EXPECT_EQ(OrbWords::v3(last, {}), OrbWords::translate(last, {}));
    EXPECT_EQ(OrbWords::cacheSize(), 129); // a hit stores nothing
    OrbWords::v3(s("one more"), {});
    EXPECT_EQ(OrbWords::cacheSize(), 1);
    // The hotkey is part of the key.
    OrbWords::v3(s("one more"), s("Fn"));
    EXPECT_EQ(OrbWords::cacheSize(), 2);
}

TEST(OrbWords, ActionsAndLearning) {
    EXPECT_EQ(orbNoteAction::label(OrbNoteAction::openMicrophone), s("Open Settings"));
    EXPECT_EQ(orbNoteAction::label(OrbNoteAction::chooseMic), s("Choose mic"));
    EXPECT_EQ(vesk::fromRaw<OrbNoteAction>(u"seeStorage"), OrbNoteAction::seeStorage);
    EXPECT_FALSE(vesk::fromRaw<OrbNoteAction>(u"SeeStorage").has_value());

    vesk::platform::InMemoryUserDefaults defaults;
    OrbLearning learning(defaults);
    EXPECT_FALSE(learning.usedVoiceEdit());
    learning.setUsedVoiceEdit(true);
    EXPECT_EQ(defaults.boolValue(s("VeskOrbLearnedVoiceEdit")), true);
    EXPECT_TRUE(OrbLearning(defaults).usedVoiceEdit());
}
