#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using platform::AXRange;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Source = NativeSelectionReleaseWitness::CoordinateSource;

// A snapshot of a selection carries the field's reference and the proof of
// the native range; a caret carries neither.
TEST(SnapshotWitness, SelectionGetsAProvenNumericWitness) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    SimDesktop desktop(clock);
    auto& notes = desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& field = notes.addTextArea(QStringLiteral("Dear Ann"));
    desktop.focus(field);

    struct Case {
        AXRange selection;
        bool witnessed;
    };
    for (const Case& c : {Case{{5, 3}, true}, Case{{8, 0}, false}}) {
        field.setSelection(c.selection);
        clock.advance(std::chrono::milliseconds(0));
        const auto capture = SelectionSnapshotter::captureFocusedEditableSnapshotResult(
            desktop.accessibility(), desktop.workspace(), SelectionSnapshotter::CaptureOptions{});
        ASSERT_TRUE(capture && capture->snapshot);
        const auto& reference = capture->snapshot->nativeFieldReference;
        EXPECT_EQ(reference.has_value(), c.witnessed);
        if (!c.witnessed) continue;
        ASSERT_TRUE(reference->selectionReleaseWitness);
        const NativeSelectionReleaseWitness& witness = *reference->selectionReleaseWitness;
        EXPECT_EQ(witness.nativeRange, TextRange(5, 3));
        EXPECT_EQ(witness.selectedMarkerText, QStringLiteral("Ann"));
        EXPECT_EQ(witness.coordinateSource, Source::numericAX);
        EXPECT_EQ(reference->appBundleID, QStringLiteral("com.example.notes"));
        EXPECT_EQ(reference->element.hash(), capture->snapshot->elementIdentity);
    }
}

} // namespace
} // namespace vesk
