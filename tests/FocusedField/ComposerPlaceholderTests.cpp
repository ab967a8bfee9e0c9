#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/HostsChat.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/FocusedFieldCapture.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using platform::sim::HostSpec;
using platform::sim::ProseMirrorComposer;
using platform::sim::SimDesktop;
namespace ax = platform::ax;

QString q(const char* text) { return QString::fromUtf8(text); }

// The chat composers of the simulated desktop, read live: an empty composer
// shows its placeholder as its value and must read as empty; what the user
// typed reads as typed, through the route its surface takes (Cursor's chat
// through text markers, Claude's through AXValue).
class ComposerPlaceholderTest : public ::testing::Test {
protected:
    ComposerPlaceholderTest() { clock.setAutoAdvance(true); }

    struct Reading {
        std::optional<QString> captured;  // focused-field capture
        std::optional<QString> editable;  // focused editable value
    };
    Reading read() {
        Reading reading;
        std::thread([&] {
            if (const auto descriptor = capture.capture(true, true, false, std::nullopt)) reading.captured = descriptor->value;
            if (const auto value = SelectionSnapshotter::captureFocusedEditableValue(
                    desktop.accessibility(), desktop.workspace(), true, std::nullopt, true, false)) {
                reading.editable = value->value;
            }
        }).join();
        return reading;
    }
    bool markerDocumentRead() {
        for (const auto& call : desktop.accessibility().calls()) {
            if (call.attributes.contains(q(ax::stringForTextMarkerRange))) return true;
        }
        return false;
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    AXTrustProbe trust{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
    FocusedFieldCapture capture{desktop.accessibility(), desktop.workspace(), clock, trust};
};

TEST_F(ComposerPlaceholderTest, AnEmptyComposerShowingItsPlaceholderReadsAsEmpty) {
    // Focused-field capture reports what the field's value reader gives:
    // Cursor's marker document is normalized there, Claude's AXValue is not.
    const struct {
        HostSpec spec;
        bool throughMarkers;
        QString capturedWhenEmpty;
    } cases[] = {
        {HostSpec::claude(), false, q("Describe a task or ask a question\n")},
        {HostSpec::cursor(), true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name.toStdString());
        desktop.accessibility().clearCalls();
        auto& host = desktop.launch(c.spec);
        auto& composer = host.add<ProseMirrorComposer>();
        desktop.focus(composer);
        desktop.accessibility().setAttributeValue(host.applicationElement().handle(), q(ax::manualAccessibility), true);
        clock.advance(std::chrono::seconds(2)); // the primed tree is built

        const auto empty = read();
        EXPECT_EQ(empty.editable, QString());
        EXPECT_EQ(empty.captured, c.capturedWhenEmpty);
        EXPECT_EQ(markerDocumentRead(), c.throughMarkers);

        composer.setText(q("Plan:\n\u2022 one\n\u2022 two"));
        const auto typed = read();
        EXPECT_EQ(typed.captured, q("Plan:\n\u2022 one\n\u2022 two"));
        EXPECT_EQ(typed.editable, q("Plan:\n\u2022 one\n\u2022 two"));

        // Typing the placeholder's first words is content, not a placeholder.
        composer.setText(q("Describe a task"));
        EXPECT_EQ(read().editable, q("Describe a task"));
        desktop.quit(host);
    }
}

} // namespace
} // namespace vesk
