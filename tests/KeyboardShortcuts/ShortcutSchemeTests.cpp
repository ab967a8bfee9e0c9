#include "VeskKit/KeyboardShortcuts/GestureClassifier.h"
#include "VeskKit/KeyboardShortcuts/ShortcutScheme.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using namespace std::chrono_literals;
using G = GestureKind;
using A = ShortcutAction;

TEST(ShortcutScheme, DefaultWritesSortedAndReadsBack) {
    const auto& scheme = ShortcutScheme::defaultScheme();
    EXPECT_EQ(scheme.symbolic(), "fn;doublePress=edit,escape=cancel,hold=dictate,longHold=act,tap=home");
    EXPECT_EQ(ShortcutScheme::parse(scheme.symbolic()), scheme);
    EXPECT_EQ(scheme.action(G::hold), A::dictate);
    ShortcutScheme empty{PrimaryKey::rightOption, {}};
    EXPECT_EQ(empty.symbolic(), "rightOption;");
    EXPECT_EQ(ShortcutScheme::parse("rightOption;"), empty);
    EXPECT_EQ(empty.action(G::tap), std::nullopt);
    EXPECT_EQ(decodeRaw<G>(nlohmann::json("longHold"), "gesture"), G::longHold);
    EXPECT_THROW(decodeRaw<PrimaryKey>(nlohmann::json("Fn"), "key"), JsonDecodeError);
}

TEST(ShortcutScheme, ParsingSkipsBadPiecesOnly) {
    using Bindings = std::map<G, A>;
    const std::vector<std::pair<QString, std::optional<Bindings>>> cases{
        {"fn", std::nullopt},
        {"Fn;tap=home", std::nullopt},
        {";tap=home", std::nullopt},
        {"fn;tap=home;hold=dictate", Bindings{}},                 // one piece of three parts
        {"fn;tap==home", Bindings{{G::tap, A::home}}},            // the empty part is dropped
        {"fn; tap=home,hold=dictate", Bindings{{G::hold, A::dictate}}},
        {"fn;tap=fly,hold=dictate", Bindings{{G::hold, A::dictate}}},
        {"fn;tap=home,,tap=cancel,", Bindings{{G::tap, A::cancel}}}, // the later piece wins
    };
    for (const auto& [text, bindings] : cases) {
        const auto parsed = ShortcutScheme::parse(text);
        ASSERT_EQ(parsed.has_value(), bindings.has_value()) << text.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->bindings, *bindings) << text.toStdString();
        }
    }
}

TEST(GestureClassifier, ClassifiesPressesTimedOnTheClock) {
    const GestureClassifier classifier(300, 250, 1000);
    ManualClock clock;
    auto nowMs = [&] { return std::chrono::duration<double, std::milli>(clock.uptime()).count(); };
    auto press = [&](std::chrono::milliseconds held, std::optional<std::chrono::milliseconds> gap = std::nullopt) {
        GestureClassifier::Press p;
        p.downMs = nowMs();
        clock.advance(held);
        p.upMs = nowMs();
        if (gap) {
            clock.advance(*gap);
            p.secondDownMs = nowMs();
        }
        clock.advance(5s);
        return classifier.classify(p);
    };
    EXPECT_EQ(press(299ms), G::tap);
    EXPECT_EQ(press(300ms), G::hold);
    EXPECT_EQ(press(999ms), G::hold);
    EXPECT_EQ(press(1000ms), G::longHold);
    EXPECT_EQ(press(100ms, 250ms), G::doublePress);
    EXPECT_EQ(press(100ms, 251ms), G::tap);
    EXPECT_EQ(classifier.classify({0, 100, 50}), G::doublePress); // second down before the release
    EXPECT_EQ(classifier.classify({0, std::nan("")}), G::tap);

    const double down = nowMs();
    clock.advance(999ms);
    EXPECT_FALSE(classifier.isLongHold(down, nowMs()));
    clock.advance(1ms);
    EXPECT_TRUE(classifier.isLongHold(down, nowMs()));
}
