#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Paste/PasteSpanLocator.h"
#include "VeskKit/Paste/PasteSpanObservation.h"
#include "VeskKit/ScreenContext/TextBoxMonitor.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::sim::HostElement;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
namespace ax = platform::ax;

QString q(const char* text) { return QString::fromUtf8(text); }

// A paste of "see you soon" after "Dear Ann, " in a notes field, remembered
// as the delivery would remember it.
class CaptureMonitorTest : public ::testing::Test {
protected:
    CaptureMonitorTest() {
        clock.setAutoAdvance(true);
        field.setSelection({22, 0});
        desktop.focus(field);
        const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
            desktop.accessibility(), desktop.workspace(), true, std::nullopt, true, false);
        candidate.fieldSignature = captured->fieldSignature;
        candidate.elementIdentity = field.handle().hash();
        candidate.insertedText = candidate.semanticText = q("see you soon");
        candidate.storedRange = TextRange{10, 12};
        candidate.prefixAnchor = q("Dear Ann, ");
        candidate.fullValueBefore = q("Dear Ann, ");
        candidate.fullValueAfter = q("Dear Ann, see you soon");
        candidate.caretRangeBefore = TextRange{10, 0};
    }

    // Runs the body off the main thread; `atPoll(n)` acts as the user before read n (1-based).
    std::vector<TextBoxCapture> run(std::vector<double> offsets, std::function<void(int)> atPoll = {},
                                    std::optional<LastVeskPasteCandidate> with = std::nullopt,
                                    std::optional<QString> target = q("com.example.notes")) {
        std::vector<TextBoxCapture> captures;
        int poll = 0;
        const auto used = with ? with : std::optional<LastVeskPasteCandidate>(candidate);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            captures = monitor.monitorSync(target, used, offsets, [&](Duration d) {
                clock.sleepBlocking(d);
                if (atPoll) atPoll(++poll);
            });
            done = true;
        });
        // The desktop's own timers run here while the worker sleeps on the clock.
        EXPECT_TRUE(test::pumpUntil([&] { return done.load(); }));
        worker.join();
        return captures;
    }

    bool valueRead(const platform::AXElement& element) {
        for (const auto& call : desktop.accessibility().calls()) {
            if (call.element == element && call.attributes.contains(q(ax::value))) return true;
        }
        return false;
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    platform::sim::HostApp& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    platform::sim::TextArea& field = notes.addTextArea(q("Dear Ann, see you soon"));
    AXTrustProbe trust{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
    TextBoxMonitor monitor{desktop.accessibility(), desktop.workspace(), clock, trust};
    LastVeskPasteCandidate candidate;
};

TEST_F(CaptureMonitorTest, CapturesTheSpanAndMarksEachChange) {
    const auto none = run({});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (TextBoxCapture{0, q("see you soon"), true}));

    const auto captures = run({1.0, 3.0, 9.0}, [&](int poll) {
        if (poll == 2) field.setText(q("Dear Ann, see you all soon"));
    });
    ASSERT_EQ(captures.size(), 4u);
    EXPECT_EQ(captures[1].value, q("see you soon"));
    EXPECT_FALSE(captures[1].changed);
    EXPECT_EQ(captures[2].value, q("see you all soon"));
    EXPECT_TRUE(captures[2].changed);
    EXPECT_FALSE(captures[3].changed);
    // Stamped from the monitor's start on the clock.
    EXPECT_EQ(captures[1].relativeTimestampMs, 1000);
    EXPECT_EQ(captures[3].relativeTimestampMs, 9000);
}

TEST_F(CaptureMonitorTest, StopsWhenTheSpanCanNoLongerBeProved) {
    auto& other = notes.addTextArea(q("unrelated"));

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"the field loses focus to another field", [&] { notes.setFocusedElement(&other); }},
        {"the focus moves to no element", [&] { notes.setFocusedElement(nullptr); }},
        {"the span is deleted", [&] { field.setText(q("Dear Ann, ")); }},
        {"the application quits", [&] { notes.terminate(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        field.setText(q("Dear Ann, see you soon"));
        desktop.focus(field);
        const auto captures = run({1.0, 3.0, 9.0}, [&](int poll) {
            if (poll == 2) c.act();
        });
        ASSERT_EQ(captures.size(), 2u);
        EXPECT_EQ(captures.back().value, q("see you soon"));
    }
}

TEST_F(CaptureMonitorTest, ASecureFieldOrAFieldUnderOneIsNeverRead) {
    // The host moves the focus inside the same application: a password box,
    // or a control whose nearest editable ancestor is a password box.
    auto& password = notes.addSecureField(q("hunter2"));
    auto& reveal = password.add<HostElement>(q("AXStaticText"));
    reveal.set(q(ax::value), q("hunter2"));
    for (HostElement* focus : std::initializer_list<HostElement*>{&password, &reveal}) {
        desktop.focus(field);
        const auto captures = run({1.0, 3.0}, [&](int poll) {
            if (poll == 2) notes.setFocusedElement(focus);
        });
        EXPECT_EQ(captures.size(), 2u);
        EXPECT_FALSE(monitor.readValue(focus->handle()));
    }
    EXPECT_FALSE(valueRead(password.handle()));
    EXPECT_FALSE(valueRead(reveal.handle()));
}

TEST_F(CaptureMonitorTest, StartupChecksReturnNoCaptures) {
    LastVeskPasteCandidate otherProcess = candidate;
    otherProcess.fieldSignature.pid = notes.pid() + 1000;
    EXPECT_TRUE(run({1.0}, {}, std::nullopt, q("com.example.mail")).empty());
    EXPECT_TRUE(run({1.0}, {}, otherProcess).empty());
    std::vector<TextBoxCapture> none{TextBoxCapture{}};
    std::thread([&] { none = monitor.monitorSync(q("com.example.notes"), std::nullopt, {1.0}); }).join();
    EXPECT_TRUE(none.empty());

    trust.note(platform::AXError::apiDisabled);
    EXPECT_TRUE(run({1.0}).empty());
}

TEST_F(CaptureMonitorTest, BlankFieldsReadTheirStaticTextsAndAttributesReadAsText) {
    auto& canvas = notes.addTextArea(q("  "));
    canvas.add<HostElement>(q("AXStaticText")).set(q(ax::value), q("  Hello "));
    auto& group = canvas.add<HostElement>(q("AXGroup"));
    group.add<HostElement>(q("AXStaticText")).set(q(ax::title), q("world"));
    group.add<HostElement>(q("AXImage"));
    auto& password = canvas.add<platform::sim::SecureField>(q("hunter2"));
    auto& hidden = password.add<HostElement>(q("AXStaticText"));
    hidden.set(q(ax::value), q("hunter2"));
    canvas.set(q("AXFlag"), true);
    canvas.set(q("AXCount"), 42);

    std::optional<QString> value;
    std::optional<QString> flag;
    std::optional<QString> count;
    std::thread([&] {
        value = monitor.readValue(canvas.handle());
        flag = monitor.string(canvas.handle(), q("AXFlag"));
        count = monitor.string(canvas.handle(), q("AXCount"));
    }).join();
    EXPECT_EQ(value, q("Hello world"));
    EXPECT_EQ(flag, q("true"));
    EXPECT_EQ(count, q("42"));
    EXPECT_FALSE(valueRead(hidden.handle()));
}

TEST_F(CaptureMonitorTest, TheAsyncEntryRunsOffTheMainThread) {
    desktop.accessibility().clearCalls();
    const auto captures = test::runSync(monitor.monitor(q("com.example.notes"), candidate, {0.5}));
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].value, q("see you soon"));
    for (const auto& call : desktop.accessibility().calls()) {
        EXPECT_FALSE(call.pid == notes.pid() && call.onDesktopThread) << call.attributes.join(u',').toStdString();
    }
}

// MARK: Observation seeded from the remembered paste

TEST_F(CaptureMonitorTest, TheCandidateSeedsAnObservationRun) {
    std::thread([&] { trust.refreshNow(true); }).join(); // the main thread sees the trust memo
    const auto observation =
        test::runSync(monitor.observe(q("com.example.notes"), std::optional(candidate), std::vector<double>{0.5}));
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->insertedText, q("see you soon"));
    EXPECT_EQ(observation->f0.value, q("Dear Ann, "));
    EXPECT_EQ(observation->ft.value, q("Dear Ann, see you soon"));

    LastVeskPasteCandidate unseeded = candidate;
    unseeded.fullValueBefore.reset();
    EXPECT_FALSE(test::runSync(
        monitor.observe(q("com.example.notes"), std::optional(unseeded), std::vector<double>{0.5})));
    const auto result = test::runSync(monitor.observe(q("com.example.notes"), std::optional<TextBoxObservationSeed>(),
                                                      std::vector<double>{0.5}));
    EXPECT_EQ(std::get<TextBoxObservationUnavailableReason>(result), TextBoxObservationUnavailableReason::missingSeed);
}

TEST(ObservationSeed, TheCandidateDecidesTheInsertedAndDictatedSpans) {
    LastVeskPasteCandidate base;
    base.fullValueBefore = q("Hi.");
    base.fullValueAfter = q("Hi. see you\n");
    base.insertedText = q(" see you\n");
    base.semanticText = q("see you");
    base.leadingBoundaryText = q(" ");
    base.trailingBoundaryText = q("\n");
    base.storedRange = TextRange{3, 9};

    const auto enveloped = PasteSpanLocator::makeObservationSeed(base);
    ASSERT_TRUE(enveloped);
    EXPECT_EQ(enveloped->insertedRange, (TextRange{3, 9}));
    EXPECT_EQ(enveloped->insertedText, q(" see you\n"));
    EXPECT_EQ(enveloped->veskRange, (TextRange{4, 7}));
    EXPECT_EQ(enveloped->veskText, q("see you"));

    auto noEnvelope = base;
    noEnvelope.trailingBoundaryText = q("!");
    EXPECT_EQ(PasteSpanLocator::makeObservationSeed(noEnvelope)->veskRange, (TextRange{3, 9}));

    auto whole = base;
    whole.fullValueAfter = whole.semanticText = q("see you");
    whole.verifiedWholeFieldCanonicalMarkdown = whole.deliveredCanonicalMarkdown = q("see you");
    whole.isProvisional = false;
    whole.storedRange = TextRange{0, 3};
    const auto owned = PasteSpanLocator::makeObservationSeed(whole);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->insertedRange, (TextRange{0, 7}));
    EXPECT_EQ(owned->veskText, q("see you"));

    auto pastTheEnd = base;
    pastTheEnd.storedRange = TextRange{3, 10};
    auto noAfter = base;
    noAfter.fullValueAfter.reset();
    EXPECT_FALSE(PasteSpanLocator::makeObservationSeed(pastTheEnd));
    EXPECT_FALSE(PasteSpanLocator::makeObservationSeed(noAfter));
}

} // namespace
} // namespace vesk
