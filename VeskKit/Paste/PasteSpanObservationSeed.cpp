#include "VeskKit/Paste/PasteSpanLocator.h"

namespace vesk::PasteSpanLocator {

namespace {

bool ownsWholeField(const LastVeskPasteCandidate& c) {
    const auto& whole = c.verifiedWholeFieldCanonicalMarkdown;
    return whole && !whole->isEmpty() && *whole == c.semanticText && c.deliveredCanonicalMarkdown == *whole &&
           c.isProvisional == false && c.storedRange.location == 0 && c.prefixAnchor.isEmpty() &&
           c.suffixAnchor.isEmpty();
}

// The dictated words without the space or line break added around them.
TextRange dictatedRange(const LastVeskPasteCandidate& c) {
    const qsizetype leading = c.leadingBoundaryText.size();
    const qsizetype trailing = c.trailingBoundaryText.size();
    const qsizetype inserted = c.insertedText.size();
    const bool envelope = !c.semanticText.isEmpty() && inserted >= leading + trailing &&
                          inserted - leading - trailing == c.semanticText.size() &&
                          (leading == 0 || c.insertedText.startsWith(c.leadingBoundaryText)) &&
                          (trailing == 0 || c.insertedText.endsWith(c.trailingBoundaryText));
    if (!envelope) return c.storedRange;
    return TextRange{c.storedRange.location + leading, c.semanticText.size()};
}

} // namespace

std::optional<TextBoxObservationSeed> makeObservationSeed(const LastVeskPasteCandidate& candidate) {
    if (!candidate.fullValueBefore || !candidate.fullValueAfter) return std::nullopt;
    const QString& after = *candidate.fullValueAfter;
    TextBoxObservationSeed seed;
    seed.fieldSignature = candidate.fieldSignature;
    seed.elementIdentity = candidate.elementIdentity;
    seed.fullValueBefore = *candidate.fullValueBefore;
    seed.fullValueAfter = after;
    seed.selectedRangeBefore = candidate.selectedRangeBefore;
    seed.caretRangeBefore = candidate.caretRangeBefore;
    seed.selectedRangeAfter = candidate.selectedRangeAfter;
    seed.caretRangeAfter = candidate.caretRangeAfter;

    if (ownsWholeField(candidate)) {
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
    if (stored.location < 0 || stored.length < 0 || stored.location + stored.length > after.size()) return std::nullopt;
    const TextRange vesk = dictatedRange(candidate);
    seed.insertedRange = stored;
    seed.veskRange = vesk;
    seed.insertedText = after.mid(stored.location, stored.length);
    seed.veskText = after.mid(vesk.location, vesk.length);
    return seed;
}

} // namespace vesk::PasteSpanLocator
