#include "FlowEngineSupport.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

class FlowHintTest : public FlowEngineTest {
protected:
    void SetUp() override {
        FlowEngineTest::SetUp();
        engine = makeScripted();
    }
    FlowFrame tick(double ms = 16) { return engine->step(engine->now() + ms); }
    void tooltips(bool on) {
        FlowSettings settings = engine->settings();
        settings.tooltips = on;
        engine->apply(settings);
    }

    std::unique_ptr<FlowEngine> engine;
};

TEST_F(FlowHintTest, HintPriorityBySituation) {
    struct Case {
        const char* name;
        bool tooltips;
        bool expanded;
        std::vector<std::pair<QString, HintSeverity>> flashes; // oldest first
        QString hint;
        bool forced;
        std::optional<QString> second;
    };
    const QString standing = QStringLiteral("tap / hold to talk");
    const std::vector<Case> cases{
        {"standing", true, false, {}, standing, false, std::nullopt},
        {"a warning flash wins", true, false, {{QStringLiteral("careful"), HintSeverity::warning}},
         QStringLiteral("careful"), true, std::nullopt},
        {"the newest flash wins, the other stacks", true, false,
         {{QStringLiteral("older"), HintSeverity::error}, {QStringLiteral("newer"), HintSeverity::warning}},
         QStringLiteral("newer"), true, QStringLiteral("older")},
        {"info needs tooltips", false, false, {{QStringLiteral("fyi"), HintSeverity::info}}, standing, false,
         std::nullopt},
        {"back online shows without tooltips", false, false,
         {{QStringLiteral("Vesk is back \u2014 continuing your recording"), HintSeverity::info}},
         QStringLiteral("Vesk is back \u2014 continuing your recording"), true, std::nullopt},
        {"an expanded box keeps the standing hint", true, true, {{QStringLiteral("careful"), HintSeverity::warning}},
         standing, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = makeScripted();
        tooltips(c.tooltips);
        engine->setExpanded(c.expanded);
        for (const auto& [text, severity] : c.flashes)
            engine->flashHint(text, 5000, severity);
        const FlowFrame frame = tick();
        EXPECT_EQ(frame.hint.text, c.hint);
        EXPECT_EQ(frame.hintForced, c.forced);
        EXPECT_EQ(frame.hintB ? std::optional<QString>(frame.hintB->text) : std::nullopt, c.second);
        if (c.forced) {
            EXPECT_EQ(frame.hintOpacity, 1);
        }
        if (c.expanded) {
            EXPECT_EQ(frame.hintOpacity, 0);
        }
    }
}

TEST_F(FlowHintTest, EscapeConfirmationOutranksEverythingAndExpiresOnce) {
    dictation->trace = traceFor(QStringLiteral("t1")); // cancel intents are published with a trace
    engine->startListening();
    engine->step(FlowEngine::longTakeMs + 100);
    engine->flashHint(QStringLiteral("careful"), 60000, HintSeverity::warning);
    engine->setExpanded(true);
    ASSERT_EQ(engine->escapeKey(), CancelClickOutcome::confirmationRequested);
    FlowFrame frame = tick();
    EXPECT_TRUE(frame.hint.text.startsWith(QStringLiteral("did you mean to cancel this take?")));
    EXPECT_TRUE(frame.hintForced);
    const auto expiries = [&] {
        int n = 0;
        for (const auto& event : events(QStringLiteral("take.cancelIntent")))
            n += event.detail && event.detail->contains(QStringLiteral("expired")) ? 1 : 0;
        return n;
    };
    engine->step(engine->now() + FlowEngine::escapeConfirmMs);
    EXPECT_EQ(expiries(), 1);
    frame = tick();
    EXPECT_FALSE(frame.hint.text.startsWith(QStringLiteral("did you mean")));
    EXPECT_EQ(expiries(), 1);
}

} // namespace
