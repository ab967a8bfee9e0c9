#include "VeskKit/Paste/PasteSpanObservation.h"

#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/Paste/PasteSpanLocator.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

namespace vesk {

namespace ax = platform::ax;

std::optional<TextBoxObservationSeed> PasteSpanLocator::makeObservationSeed(const LastVeskPasteCandidate& candidate) {
    if (!candidate.fullValueBefore || !candidate.fullValueAfter) return std::nullopt;
    const QString& after = *candidate.fullValueAfter;
    TextBoxObservationSeed seed{candidate.fieldSignature,      candidate.elementIdentity,   *candidate.fullValueBefore,
                                after,                         candidate.selectedRangeBefore, candidate.caretRangeBefore,
                                candidate.selectedRangeAfter,  candidate.caretRangeAfter,   {},
                                {},                            {},                          {}};
    const auto& whole = candidate.verifiedWholeFieldCanonicalMarkdown;
    if (whole && !whole->isEmpty() && *whole == candidate.semanticText && candidate.deliveredCanonicalMarkdown == *whole &&
        candidate.isProvisional == false && candidate.storedRange.location == 0 && candidate.prefixAnchor.isEmpty() &&
        candidate.suffixAnchor.isEmpty()) {
        seed.insertedRange = seed.veskRange = TextRange{0, after.size()};
        seed.insertedText = seed.veskText = after;
        return seed;
    }
    if (candidate.surfaceKind == EditableSurfaceKind::discordComposer && candidate.deliveredCanonicalMarkdown) {
        const auto range = exactLiteralAXRangeForVerifiedSource(candidate);
        if (!range) return std::nullopt;
        seed.insertedRange = seed.veskRange = *range;
        seed.insertedText = seed.veskText = candidate.insertedText;
        return seed;
    }
    const TextRange stored = candidate.storedRange;
    if (stored.location < 0 || stored.length < 0 || stored.end() > after.size()) return std::nullopt;
    seed.insertedRange = seed.veskRange = stored;
    const QString& inserted = candidate.insertedText;
    const qsizetype leading = candidate.leadingBoundaryText.size();
    const qsizetype trailing = candidate.trailingBoundaryText.size();
    if (!candidate.semanticText.isEmpty() && inserted.size() >= leading + trailing &&
        inserted.size() - leading - trailing == candidate.semanticText.size() &&
        (leading == 0 || inserted.startsWith(candidate.leadingBoundaryText)) &&
        (trailing == 0 || inserted.endsWith(candidate.trailingBoundaryText))) {
        seed.veskRange = TextRange{stored.location + leading, candidate.semanticText.size()};
    }
    seed.insertedText = after.mid(seed.insertedRange.location, seed.insertedRange.length);
    seed.veskText = after.mid(seed.veskRange.location, seed.veskRange.length);
    return seed;
}

bool PasteSpanLocator::isDeveloperChatCanonicalSpan(const LastVeskPasteCandidate& candidate,
                                                    const PasteIntegrityAdapter& adapter) {
    if (adapter.kind != PasteIntegrityAdapterKind::developerChat || !candidate.deliveredCanonicalMarkdown) return false;
    const QString& markdown = *candidate.deliveredCanonicalMarkdown;
    const TextRange range = candidate.storedRange;
    return range.location >= 0 && range.length > 0 && range.end() <= markdown.size() &&
           markdown.mid(range.location, range.length) == candidate.semanticText && range.length < markdown.size();
}

std::optional<TextRange> PasteSpanLocator::selectedRange(platform::Accessibility& axs, platform::Workspace& workspace,
                                                         const platform::AXElement& element) {
    const auto result = axs.copyAttributeValue(element, QString::fromLatin1(ax::selectedTextRange));
    if (result.ok()) {
        if (const auto* range = result.value.get<platform::AXRange>(); range && range->location >= 0 && range->length >= 0) {
            return TextRange{range->location, range->length};
        }
    }
    return SelectionSnapshotter::mailMarkerSelectedRange(axs, workspace, element);
}

bool PasteSpanLocator::setSelectedRange(platform::Accessibility& axs, platform::Workspace& workspace,
                                        const TextRange& range, const platform::AXElement& element) {
    if (range.location < 0 || range.length < 0) return false;
    if (SlackAccessibilityPolicy::blocksWrites(element, axs, workspace)) return false;
    const QString attribute = QString::fromLatin1(ax::selectedTextRange);
    const auto settable = axs.isAttributeSettable(element, attribute);
    if (!settable.ok() || !settable.value) return SelectionSnapshotter::setMailMarkerSelectedRange(axs, workspace, range, element);
    return axs.setAttributeValue(element, attribute, platform::AXValue(platform::AXRange{range.location, range.length})) ==
           platform::AXError::success;
}

bool PasteSpanLocator::settleSelection(platform::Accessibility& axs, platform::Workspace& workspace,
                                       const platform::AXElement& element, const TextRange& range, Clock& clock,
                                       const CancellationToken& cancellation) {
    for (const auto pause : selectionSettlePauses) {
        if (pause.count() > 0) clock.sleepBlocking(pause, cancellation);
        if (cancellation.isCancelled()) return false;
        if (selectedRange(axs, workspace, element) == range) return true;
    }
    return false;
}

std::optional<NativeEditableFieldReference> makeNativeEditableFieldReference(
    platform::Accessibility& axs, const FocusedFieldDescriptor& descriptor,
    const std::optional<NativeSelectionReleaseWitness>& selectionReleaseWitness) {
    if (!descriptor.containingWindow) return std::nullopt;
    const auto pid = axs.pid(descriptor.focusedElement);
    if (!pid.ok() || pid.value <= 0) return std::nullopt;
    return NativeEditableFieldReference{descriptor.focusedElement, *descriptor.containingWindow, descriptor.appBundleID,
                                        descriptor.appPID, pid.value, selectionReleaseWitness};
}

} // namespace vesk
