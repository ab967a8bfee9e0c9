#include "VeskKit/Paste/NativeCaretBoundaryObservation.h"

#include "VeskKit/Paste/PrePasteSnapshot.h"

namespace vesk {

bool NativeCaretBoundaryObservation::matches(const PrePasteSnapshot& snapshot) const {
    const auto& selection = snapshot.selectedRangeBefore;
    const bool realSelection = selection && selection->location >= 0 && selection->length > 0;
    // Byte for byte: a canonically equal value in another form is another value.
    return !realSelection && snapshot.caretRangeBefore == physicalCaret && snapshot.fullValueBefore &&
           snapshot.fullValueBefore->toUtf8() == fullAXValue.toUtf8();
}

} // namespace vesk
