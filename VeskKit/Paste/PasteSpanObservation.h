#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"
#include "VeskKit/Paste/LastVeskPasteCandidate.h"
#include "VeskKit/Paste/NativeEditableFieldReference.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/ScreenContext/FocusedFieldDescriptor.h"
#include "VeskKit/ScreenContext/TextBoxObservation.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk {

namespace PasteSpanLocator {

// What the text-box monitor watches after a paste: everything the paste put
// into the field, and the dictated words proper.
std::optional<TextBoxObservationSeed> makeObservationSeed(const LastVeskPasteCandidate& candidate);

// The dictated text is a part of a larger document delivered into a
// developer chat composer, at its stored range.
bool isDeveloperChatCanonicalSpan(const LastVeskPasteCandidate& candidate, const PasteIntegrityAdapter& adapter);

// "AXSelectedTextRange" when it reads as a range, else the mail composer's
// marker selection.
std::optional<TextRange> selectedRange(platform::Accessibility& ax, platform::Workspace& workspace,
                                       const platform::AXElement& element);
// False for a negative range, a host the no-writes policy protects, or a
// refused write; mail composers are selected through their markers.
bool setSelectedRange(platform::Accessibility& ax, platform::Workspace& workspace, const TextRange& range,
                      const platform::AXElement& element);

// The pauses before the polls of the settle wait.
inline constexpr std::chrono::milliseconds selectionSettlePauses[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(8), std::chrono::milliseconds(16),
    std::chrono::milliseconds(24), std::chrono::milliseconds(32)};

// Polls until the element reports `range` as its selection, at most five
// times; cancellation is checked before each poll. Blocks its thread: call
// it from a worker. Whether the range was seen.
bool settleSelection(platform::Accessibility& ax, platform::Workspace& workspace, const platform::AXElement& element,
                     const TextRange& range, Clock& clock, const CancellationToken& cancellation);

} // namespace PasteSpanLocator

// The address of the focused field; nothing without a window or a readable
// positive process of the element.
std::optional<NativeEditableFieldReference> makeNativeEditableFieldReference(
    platform::Accessibility& ax, const FocusedFieldDescriptor& descriptor,
    const std::optional<NativeSelectionReleaseWitness>& selectionReleaseWitness);

} // namespace vesk
