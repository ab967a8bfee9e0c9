#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Paste/KeyboardTyper.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasterError.h"
#include "VeskKit/Paste/SecureInputOwner.h"

#include <QCoreApplication>
#include <thread>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::EventSourceState;
using platform::EventTapLocation;
using platform::EventType;
using platform::KeyboardLayout;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;

class KeyboardTest : public ::testing::Test {
protected:
    KeyboardTest() { clock.setAutoAdvance(true); }
    ~KeyboardTest() override { PastePolicy::resetForTesting(); }

    ManualClock clock;
    SimDesktop desktop{clock};
    platform::sim::SimInput& input = desktop.input();
    PasteKeyCodes keyCodes{input};
    KeyboardTyper typer{input, clock, keyCodes};

    // On a thread of its own: a pool's future may run its job on the waiting thread.
    template <typename F>
    static auto onOtherThread(F fn) {
        decltype(fn()) result{};
        std::thread thread([&] { result = fn(); });
        thread.join();
        return result;
    }

    std::uint16_t commandKeyFor(const KeyboardLayout& layout, const char* letter) {
        return *layout.keyCodeFor(QString::fromLatin1(letter), platform::eventFlags::command);
    }
};

TEST_F(KeyboardTest, KeyCodesFollowTheLayoutWithCommandHeld) {
    keyCodes.install();
    EXPECT_EQ(keyCodes.keyCode(QStringLiteral("v"), 9), 9);
    EXPECT_EQ(keyCodes.keyCode(QStringLiteral("a"), 0), 0);

    struct Case {
        KeyboardLayout layout;
        const char* letter;
        bool movesOffANSI;
    };
    const Case cases[] = {
        {KeyboardLayout::dvorak(), "v", true},
        {KeyboardLayout::frenchAzerty(), "a", true},
        {KeyboardLayout::dvorakQwertyCommand(), "v", false},
        {KeyboardLayout::usQwerty(), "c", false},
    };
    for (const auto& c : cases) {
        // Asked before the layout notification arrives: already the new code.
        input.setKeyboardLayout(c.layout);
        const auto code = keyCodes.keyCode(QString::fromLatin1(c.letter), 0);
        EXPECT_EQ(code, commandKeyFor(c.layout, c.letter)) << c.layout.id().toStdString();
        EXPECT_EQ(code != platform::KeyboardLayout::usQwerty().keyCodeFor(QString::fromLatin1(c.letter)),
                  c.movesOffANSI)
            << c.layout.id().toStdString();
    }
}

TEST_F(KeyboardTest, AnUnknownLetterTakesTheFallbackUntilTheLayoutChanges) {
    keyCodes.install();
    const int before = keyCodes.layoutQueries();
    EXPECT_EQ(keyCodes.keyCode(QStringLiteral("\u00DF"), 77), 77);
    EXPECT_EQ(keyCodes.keyCode(QStringLiteral("\u00DF"), 78), 77); // remembered
    const int afterCaching = keyCodes.layoutQueries();
    EXPECT_GT(afterCaching, before);

    input.setKeyboardLayout(KeyboardLayout::dvorak());
    EXPECT_EQ(keyCodes.keyCode(QStringLiteral("\u00DF"), 78), 78); // dropped with the old table
}

TEST_F(KeyboardTest, OffTheMainThreadOnlyTheTableIsRead) {
    input.setKeyboardLayout(KeyboardLayout::frenchAzerty());
    auto offMain = [this] { return keyCodes.keyCode(QStringLiteral("a"), 0); };
    EXPECT_EQ(onOtherThread(offMain), 0); // nothing installed yet
    EXPECT_EQ(keyCodes.layoutQueries(), 0);

    keyCodes.install();
    EXPECT_EQ(onOtherThread(offMain), commandKeyFor(KeyboardLayout::frenchAzerty(), "a"));
}

TEST_F(KeyboardTest, InstallingFromAWorkerCompletesOnTheMainThread) {
    input.setKeyboardLayout(KeyboardLayout::dvorak());
    std::thread([this] { keyCodes.install(); }).join();
    EXPECT_EQ(keyCodes.layoutQueries(), 0);
    QCoreApplication::processEvents();
    keyCodes.install(); // a second install registers nothing more
    auto offMain = [this] { return keyCodes.keyCode(QStringLiteral("v"), 9); };
    EXPECT_EQ(onOtherThread(offMain), commandKeyFor(KeyboardLayout::dvorak(), "v"));

    // The observer rebuilds the table for readers on other threads.
    input.setKeyboardLayout(KeyboardLayout::dvorakQwertyCommand());
    clock.advance(0ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(onOtherThread(offMain), 9);
}

TEST_F(KeyboardTest, EventSourcesFallBackThroughTheStates) {
    input.setEventSourceFailures(EventSourceState::privateState, 3);
    auto start = clock.uptime();
    const auto source = SyntheticInputEventSource::make(input, clock, QStringLiteral("press_key"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state, EventSourceState::combinedSession);
    EXPECT_EQ(clock.uptime() - start, 6ms);
    EXPECT_EQ(source->localEventsSuppressionInterval, 0.1);
    EXPECT_EQ(source->localEventsFilterDuringSuppression, 5u);

    for (const auto state : {EventSourceState::privateState, EventSourceState::combinedSession,
                             EventSourceState::hidSystem}) {
        input.setEventSourceFailures(state, -1);
    }
    start = clock.uptime();
    try {
        typer.selectAll();
        FAIL() << "a post without a source";
    } catch (const PasterError& error) {
        EXPECT_EQ(error.kind(), PasterError::Kind::eventSourceUnavailable);
    }
    EXPECT_EQ(clock.uptime() - start, 18ms);
    EXPECT_TRUE(input.postedEvents().empty());
}

TEST_F(KeyboardTest, KeysArePostedAsPairsWithExplicitFlagsAtTheirTaps) {
    input.setKeyboardLayout(KeyboardLayout::frenchAzerty());
    keyCodes.install();
    PastePolicy::apply(false); // Select All takes the layout's key whatever the policy says
    typer.pressEscape();
    typer.pressRightArrow();
    typer.selectAll();
    const auto posted = input.postedEvents();
    ASSERT_EQ(posted.size(), 6u);
    const std::uint16_t azertyA = commandKeyFor(KeyboardLayout::frenchAzerty(), "a");
    const struct {
        std::uint16_t key;
        std::uint64_t flags;
        EventTapLocation tap;
    } expected[] = {{53, 0, EventTapLocation::session},
                    {124, 0, EventTapLocation::session},
                    {azertyA, platform::eventFlags::command, EventTapLocation::annotatedSession}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& down = posted[2 * i];
        const auto& up = posted[2 * i + 1];
        EXPECT_EQ(down.event.type, EventType::keyDown);
        EXPECT_EQ(up.event.type, EventType::keyUp);
        for (const auto* event : {&down, &up}) {
            EXPECT_EQ(event->event.keyCode, expected[i].key) << i;
            EXPECT_EQ(event->event.flags, expected[i].flags) << i;
            EXPECT_EQ(event->location, expected[i].tap) << i;
        }
    }
}

TEST_F(KeyboardTest, ValidationRunsBeforePreparingAndAgainJustBeforeThePost) {
    int calls = 0;
    const auto throwsSecondTime = [&calls] {
        if (++calls == 2) throw PasterError(PasterError::Kind::targetFieldNotFocused);
    };
    const auto start = clock.uptime();
    EXPECT_THROW(typer.clearSelectedText(throwsSecondTime), PasterError);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(input.postedEvents().empty());
    EXPECT_EQ(clock.uptime(), start); // no pause either
}

TEST_F(KeyboardTest, ClearingASelectionPostsDeleteThenReportsThenPauses) {
    struct Case {
        bool discord;
        EventTapLocation tap;
        Duration pause;
    };
    for (const auto& c : {Case{false, EventTapLocation::session, 30ms},
                          Case{true, EventTapLocation::annotatedSession, 45ms}}) {
        const auto before = input.postedEvents().size();
        const auto start = clock.uptime();
        bool reported = false;
        const auto onPosted = [&] {
            reported = true;
            EXPECT_EQ(input.postedEvents().size(), before + 2);
            EXPECT_EQ(clock.uptime(), start);
        };
        if (c.discord) {
            typer.clearSelectedTextInDiscordComposer({}, onPosted);
        } else {
            typer.clearSelectedText({}, onPosted);
        }
        EXPECT_TRUE(reported);
        EXPECT_EQ(clock.uptime() - start, c.pause);
        const auto posted = input.postedEvents();
        EXPECT_EQ(posted.back().event.keyCode, platform::keyCode::deleteBackward);
        EXPECT_EQ(posted.back().location, c.tap);
    }
}

TEST_F(KeyboardTest, SecureInputIsObservedWithItsHolderAndHoldTime) {
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    auto& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    auto& login = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.login"), QStringLiteral("Login")));
    auto& password = login.addSecureField();
    SecureInputOwner owner(input, desktop.workspace(), bus);
    std::vector<SecureInputOwner::Observation> sunk;
    owner.setOnObservation([&sunk](const SecureInputOwner::Observation& o) { sunk.push_back(o); });

    const auto none = owner.observe(QStringLiteral("com.example.notes"), std::nullopt, 0s);
    EXPECT_EQ(none, (SecureInputOwner::Observation{std::nullopt, std::nullopt, QStringLiteral("com.example.notes"),
                                                   false, 0}));
    EXPECT_TRUE(sunk.empty());
    EXPECT_TRUE(bus.recent(10).empty());

    desktop.focus(password);
    const auto first = owner.observe(QStringLiteral("com.example.login"), std::nullopt, 10s);
    EXPECT_EQ(first.holderPID, login.pid());
    EXPECT_EQ(first.holderBundleID, QStringLiteral("com.example.login"));
    EXPECT_TRUE(first.holderIsTarget);
    EXPECT_EQ(first.holdSeconds, 0);
    const auto later = owner.observe(QStringLiteral("com.example.notes"), notes.pid(), 17900ms);
    EXPECT_FALSE(later.holderIsTarget);
    EXPECT_EQ(later.holdSeconds, 7);

    ASSERT_EQ(sunk.size(), 2u);
    const auto events = bus.recent(10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, QStringLiteral("paste.secureInputObserved"));
    EXPECT_EQ(events[0].detail,
              QStringLiteral("holder=com.example.login target=com.example.notes holder_is_target=0 held_for_s=7"));
    EXPECT_EQ(bus.counters().at(QStringLiteral("paste.secureInput.holderIsTarget")), 1);
    EXPECT_EQ(bus.counters().at(QStringLiteral("paste.secureInput.unrelatedHolder")), 1);
}

TEST(SecureInputOwnerMatch, TheTargetProcessDecidesBeforeBundleIdentifiers) {
    const auto a = QStringLiteral("com.example.a");
    const auto b = QStringLiteral("com.example.b");
    EXPECT_FALSE(SecureInputOwner::matches(std::nullopt, 5, a, a));
    EXPECT_FALSE(SecureInputOwner::matches(0, 5, a, a));
    EXPECT_FALSE(SecureInputOwner::matches(4, 5, a, a));
    EXPECT_TRUE(SecureInputOwner::matches(5, 5, a, b));
    EXPECT_TRUE(SecureInputOwner::matches(5, std::nullopt, a, a));
    EXPECT_TRUE(SecureInputOwner::matches(5, 0, a, a));
    EXPECT_FALSE(SecureInputOwner::matches(5, std::nullopt, std::nullopt, a));
}

} // namespace
} // namespace vesk
