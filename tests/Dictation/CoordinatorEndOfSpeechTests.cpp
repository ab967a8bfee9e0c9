#include "tests/Dictation/CoordinatorFixture.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

using namespace vesk;
using namespace vesk::dictationtest;
using namespace vesk::platform;
using namespace vesk::platform::sim;

namespace {

using Fixture = CoordinatorFixture;

nlohmann::json endOfSpeechOf(const devservice::DictationStreamService::Connection& connection) {
    nlohmann::json eos;
    for (const QString& text : connection.texts) {
        auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (json.is_object() && json.value("type", "") == "end_of_speech") eos = json;
    }
    return eos;
}

PrePasteSnapshot fieldWith(const QString& value, std::optional<TextRange> selected, std::optional<TextRange> caret) {
    PrePasteSnapshot snapshot;
    snapshot.fullValueBefore = value;
    snapshot.selectedRangeBefore = selected;
    snapshot.caretRangeBefore = caret;
    return snapshot;
}

} // namespace

// The text around the field's selection or caret, nearest first, bounded on
// each side; nothing when there is no text on either side.
TEST(CursorContext, TextAroundTheRange) {
    struct Case {
        const char* name;
        std::optional<PrePasteSnapshot> snapshot;
        std::optional<QString> before;
        std::optional<QString> after;
    };
    const QString family = QStringLiteral("👨‍👩‍👧"); // one character of eight UTF-16 units
    const QString longValue = QString(2000, u'a') + QString(3000, u'b');
    const std::vector<Case> cases{
        {"no snapshot", std::nullopt, std::nullopt, std::nullopt},
        {"no value", PrePasteSnapshot{}, std::nullopt, std::nullopt},
        {"no range", fieldWith(QStringLiteral("abc"), std::nullopt, std::nullopt), std::nullopt, std::nullopt},
        {"whole value selected", fieldWith(QStringLiteral("abc"), TextRange{0, 3}, std::nullopt), std::nullopt,
         std::nullopt},
        {"caret at the start", fieldWith(QStringLiteral("abc"), std::nullopt, TextRange{0, 0}), std::nullopt,
         QStringLiteral("abc")},
        {"caret at the end", fieldWith(QStringLiteral("abc"), std::nullopt, TextRange{3, 0}), QStringLiteral("abc"),
         std::nullopt},
        {"selection wins over the caret", fieldWith(QStringLiteral("Dear Ann,"), TextRange{5, 3}, TextRange{0, 0}),
         QStringLiteral("Dear "), QStringLiteral(",")},
        {"range past the end", fieldWith(QStringLiteral("abc"), std::nullopt, TextRange{9, 2}), QStringLiteral("abc"),
         std::nullopt},
        {"negative location", fieldWith(QStringLiteral("abc"), std::nullopt, TextRange{-4, 0}), std::nullopt,
         QStringLiteral("abc")},
        {"long value", fieldWith(longValue, std::nullopt, TextRange{2000, 0}), QString(1500, u'a'),
         QString(1500, u'b')},
        {"characters, not units", fieldWith(family.repeated(1501), std::nullopt, TextRange{8 * 1501, 0}),
         family.repeated(1500), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wire = DictationCoordinator::cursorContextWire(c.snapshot);
        if (!c.before && !c.after) {
            EXPECT_FALSE(wire.has_value());
            continue;
        }
        ASSERT_TRUE(wire.has_value());
        EXPECT_EQ(wire->textBefore, c.before);
        EXPECT_EQ(wire->textAfter, c.after);
    }
}

// At the stop the focused field of the target is snapshotted; end of speech
// carries the text around its caret, or nothing when screen context is off.
TEST_F(Fixture, EndOfSpeechCarriesTheTextAroundTheCaret) {
    SimDesktop desktop(clock);
    auto& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    auto& field = notes.addTextArea(QStringLiteral("Dear Ann, see you"));
    desktop.focus(field);
    field.setSelection(AXRange{9, 0});
    auto deps = dependencies();
    deps.accessibility = &desktop.accessibility();
    deps.workspace = &desktop.workspace();

    for (const bool screenContext : {true, false}) {
        SCOPED_TRACE(screenContext);
        settings.defaults().setBool(QStringLiteral("veskScreenContextEnabled"), screenContext);
        events.clear();
        makeCoordinator(deps);
        runTake(2, 2);
        const auto* final = last<DictationEvent::Final>();
        ASSERT_TRUE(final);
        const auto& trace = *final->result.latencyTrace;
        const nlohmann::json eos = endOfSpeechOf(*stream.last());
        if (screenContext) {
            EXPECT_EQ(trace.counts.at(QStringLiteral("eos_editable_snapshot_not_ready_at_send")), 0);
            EXPECT_EQ(trace.counts.at(QStringLiteral("cursor_context_present")), 1);
            ASSERT_TRUE(eos.contains("cursor_context"));
            EXPECT_EQ(eos["cursor_context"].value("text_before", ""), "Dear Ann,");
            EXPECT_EQ(eos["cursor_context"].value("text_after", ""), " see you");
        } else {
            EXPECT_EQ(trace.counts.at(QStringLiteral("eos_editable_snapshot_wait_skipped")), 1);
            EXPECT_FALSE(eos.contains("cursor_context"));
        }
        coordinator->cancel(TakeCancelReason::appQuit);
        pump([] { return false; }, 20);
    }
}

// A secure field is never read for the snapshot.
TEST_F(Fixture, EndOfSpeechNeverReadsASecureField) {
    SimDesktop desktop(clock);
    auto& login = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.login"), QStringLiteral("Login")));
    auto& password = login.addSecureField(QStringLiteral("hunter2"));
    desktop.focus(password);
    auto deps = dependencies();
    deps.accessibility = &desktop.accessibility();
    deps.workspace = &desktop.workspace();
    makeCoordinator(deps);
    runTake(2, 2);
    ASSERT_TRUE(last<DictationEvent::Final>());
    EXPECT_FALSE(endOfSpeechOf(*stream.last()).contains("cursor_context"));
    for (const AXCall& call : desktop.accessibility().calls()) {
        if (call.pid != login.pid()) continue;
        EXPECT_FALSE(call.attributes.contains(QStringLiteral("AXValue")));
    }
}

namespace {

int eventsLabelled(const QString& label) {
    int n = 0;
    for (const AppEvent& event : AppEventBus::shared().recent(AppEventBus::ringCapacity))
        if (event.label == label) ++n;
    return n;
}

} // namespace

// Without the accessibility grant the take's field and screen work stops,
// while audio and transcript go on to the final; resuming re-arms it once.
TEST_F(Fixture, SuspendedAccessibilityWorkLeavesTheTakeRunning) {
    SimDesktop desktop(clock);
    auto& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    auto& field = notes.addTextArea(QStringLiteral("Dear Ann"));
    desktop.focus(field);
    auto deps = dependencies();
    deps.accessibility = &desktop.accessibility();
    deps.workspace = &desktop.workspace();
    makeCoordinator(deps);

    const int suspendedBefore = eventsLabelled(QStringLiteral("dictation.accessibilitySuspended"));
    coordinator->suspendAccessibilityBackedWork(); // no take: only the switch
    EXPECT_TRUE(coordinator->accessibilityWorkSuspended());
    EXPECT_EQ(eventsLabelled(QStringLiteral("dictation.accessibilitySuspended")), suspendedBefore);
    coordinator->resumeAccessibilityBackedWorkIfNeeded();

    holdToken = true;
    coordinator->begin(request(), sink());
    ASSERT_TRUE(pump([&] { return source && source->started(); }));
    coordinator->suspendAccessibilityBackedWork();
    coordinator->suspendAccessibilityBackedWork();
    EXPECT_EQ(eventsLabelled(QStringLiteral("dictation.accessibilitySuspended")), suspendedBefore + 2);
    for (int i = 0; i < 3; ++i) source->feed(pcm(i));
    holdToken = false;
    ASSERT_TRUE(pump([&] { return streamOpen(); }));
    coordinator->requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
    ASSERT_TRUE(pump([&] { return ended(); }));
    const auto* final = last<DictationEvent::Final>();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->result.latencyTrace->stringMetadata.at(QStringLiteral("screen_context_runtime")),
              QStringLiteral("accessibility_suspended"));
    EXPECT_FALSE(endOfSpeechOf(*stream.last()).contains("cursor_context"));

    const int resumedBefore = eventsLabelled(QStringLiteral("dictation.accessibilityResumed"));
    coordinator->resumeAccessibilityBackedWorkIfNeeded();
    coordinator->resumeAccessibilityBackedWorkIfNeeded();
    EXPECT_EQ(eventsLabelled(QStringLiteral("dictation.accessibilityResumed")), resumedBefore + 1);
    EXPECT_FALSE(coordinator->accessibilityWorkSuspended());
}
