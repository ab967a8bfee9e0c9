#include "VeskKit/Paste/PasteSpanLocator.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

namespace vesk::PasteSpanLocator {

namespace {

QString textAt(const QString& value, const TextRange& range) {
    return value.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

QString lineEndsNormalized(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

bool contains(const std::vector<TextRange>& list, const TextRange& range) {
    return std::find(list.begin(), list.end(), range) != list.end();
}

} // namespace

PasteSpanVerification verify(const LastVeskPasteCandidate& candidate, const HostFieldSignature& current,
                             const std::optional<QString>& currentValue, const std::optional<TextRange>& caret,
                             std::optional<std::uint64_t> elementIdentity, std::optional<std::uint64_t> windowIdentity,
                             const PasteIntegrityAdapter& adapter) {
    if (candidate.lastReplacementText && !candidate.lastReplacementText->isEmpty()
        && *candidate.lastReplacementText != candidate.insertedText) {
        LastVeskPasteCandidate variant = candidate;
        variant.insertedText = *candidate.lastReplacementText;
        variant.semanticText = *candidate.lastReplacementText;
        variant.leadingBoundaryText.clear();
        variant.trailingBoundaryText.clear();
        variant.storedRange = TextRange{candidate.storedRange.location, candidate.lastReplacementText->size()};
        variant.lastReplacementText.reset();
        PasteSpanVerification replaced = verify(variant, current, currentValue, caret, elementIdentity, windowIdentity, adapter);
        if (replaced.status.isSafe()) return replaced;
    }
    const bool exactSignature = candidate.fieldSignature.matches(current);
    if (!exactSignature && !candidate.fieldSignature.isCompatibleTextSurface(current)) {
        return PasteSpanVerification::rejected(QStringLiteral("field_mismatch"));
    }
    bool elementHeld = true;
    bool windowOnly = false;
    if (candidate.elementIdentity && candidate.elementIdentity != elementIdentity) {
        if (!exactSignature || !candidate.windowIdentity || candidate.windowIdentity != windowIdentity) {
            return PasteSpanVerification::rejected(QStringLiteral("element_mismatch"));
        }
        elementHeld = false;
        windowOnly = true;
    }
    if (!currentValue || currentValue->isEmpty()) return PasteSpanVerification::rejected(QStringLiteral("unreadable_field"));
    const QString& value = *currentValue;
    const QString& inserted = candidate.insertedText;

    const std::vector<TextRange> exactRanges = ranges(inserted, value);
    const std::vector<TextRange> strictRanges = normalizedRanges(inserted, value, PasteTextNormalizationLevel::canonical);
    const std::vector<TextRange> looseRanges = normalizedRanges(inserted, value, PasteTextNormalizationLevel::typographic);
    std::vector<TextRange> occurrences;
    for (const auto* list : {&exactRanges, &strictRanges, &looseRanges}) {
        for (const TextRange& range : *list) {
            if (!contains(occurrences, range)) occurrences.push_back(range);
        }
    }

    const bool hasSurroundings = candidate.storedRange.location != 0 || !candidate.prefixAnchor.isEmpty()
                                 || !candidate.suffixAnchor.isEmpty();
    bool wholeEquivalent = PasteTextEquivalenceEngine::equivalent(inserted, value, adapter);
    if (!wholeEquivalent && adapter.kind == PasteIntegrityAdapterKind::slackTexty) {
        const auto document = PasteStructuralDocument::from(ConstrainedMarkdown::parse(candidate.semanticText));
        wholeEquivalent = document && document->readbackMatch(value, adapter) == PasteStructuralReadbackMatch::matched;
    }
    if ((adapter.kind == PasteIntegrityAdapterKind::browserRich || adapter.kind == PasteIntegrityAdapterKind::slackTexty)
        && wholeEquivalent && !hasSurroundings) {
        return makeVerification(candidate, value, TextRange{0, value.size()}, caret, std::nullopt, PasteProofTier::strong);
    }

    const bool storedInside = candidate.storedRange.isValid(value);
    if (storedInside) {
        const QString atStored = textAt(value, candidate.storedRange);
        const bool onlyStored = occurrences.size() == 1 && occurrences.front() == candidate.storedRange;
        const bool gate = elementHeld || (windowOnly && onlyStored);
        if (gate && atStored == inserted) {
            return makeVerification(candidate, value, candidate.storedRange, caret, std::nullopt, PasteProofTier::exact);
        }
        if (gate && lineEndsNormalized(atStored) == lineEndsNormalized(inserted)) {
            return makeVerification(candidate, value, candidate.storedRange, caret, std::nullopt, PasteProofTier::exact);
        }
        if (gate && PasteNormalizedText::make(atStored, PasteTextNormalizationLevel::typographic).text
                        == PasteNormalizedText::make(inserted, PasteTextNormalizationLevel::typographic).text) {
            return makeVerification(candidate, value, candidate.storedRange, caret, std::nullopt, PasteProofTier::strong);
        }
    }
    if (occurrences.size() == 1) {
        const TextRange& only = occurrences.front();
        const PasteProofTier tier = contains(exactRanges, only) || contains(strictRanges, only) ? PasteProofTier::exact
                                                                                                 : PasteProofTier::strong;
        return makeVerification(candidate, value, only, caret, std::nullopt, tier);
    }
    std::optional<QString> pending;
    if (const auto anchors = rangeFromAnchors(candidate, value)) {
        const QString anchoredText = textAt(value, *anchors);
        TextRange target = *anchors;
        if (const auto hits = ranges(inserted, anchoredText); hits.size() == 1) {
            target = TextRange{anchors->location + hits.front().location, hits.front().length};
        } else if (const auto inferred = inferredEditedPasteSubrange(candidate, value, *anchors, caret)) {
            target = *inferred;
        }
        if (isSafeCurrentSpan(anchoredText, inserted) || isSafeCurrentSpan(textAt(value, target), inserted)) {
            return makeVerification(candidate, value, *anchors, caret, static_cast<qsizetype>(anchors->end()),
                                    PasteProofTier::strong);
        }
        pending = QStringLiteral("bounded_span_changed_too_much");
    }
    if (storedInside && elementHeld
        && lineEndsNormalized(textAt(value, candidate.storedRange)).trimmed() == lineEndsNormalized(inserted).trimmed()) {
        return makeVerification(candidate, value, candidate.storedRange, caret, std::nullopt, PasteProofTier::strong);
    }
    if (pending) return PasteSpanVerification::rejected(*pending);
    if (occurrences.size() < 2) {
        return PasteSpanVerification::rejected(windowOnly ? QStringLiteral("element_mismatch") : QStringLiteral("span_not_found"));
    }
    return PasteSpanVerification::rejected(QStringLiteral("duplicate_inserted_text"));
}

} // namespace vesk::PasteSpanLocator
