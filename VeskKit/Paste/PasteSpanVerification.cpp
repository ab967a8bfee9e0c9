#include "VeskKit/Paste/PasteSpanLocator.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

namespace vesk::PasteSpanLocator {

namespace {

constexpr qsizetype kMaxFullContextLength = 12000;
constexpr int kParagraphRadius = 3;

QString textAt(const QString& value, const TextRange& range) {
    return value.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

QString comparisonForm(const QString& text) {
    QString form = text;
    form.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    form.replace(u'\r', u'\n');
    return form.trimmed();
}

std::optional<QString> windowKeptWhenNotBlank(const QString& text, bool fromEnd) {
    return EditContext::keptWhenNotBlank(EditContext::paragraphWindow(text, fromEnd, kParagraphRadius));
}

} // namespace

std::optional<TextRange> rangeFromAnchors(const LastVeskPasteCandidate& candidate, const QString& value) {
    const qsizetype length = value.size();
    std::int64_t start = 0;
    if (!candidate.prefixAnchor.isEmpty()) {
        const auto hits = ranges(candidate.prefixAnchor, value);
        if (hits.size() != 1) return std::nullopt;
        start = hits.front().end();
    } else if (candidate.suffixAnchor.isEmpty()) {
        if (comparisonForm(value) == comparisonForm(candidate.insertedText)) return TextRange{0, length};
        const bool heldExactlyThePaste =
            candidate.storedRange == TextRange{0, candidate.insertedText.size()}
            && candidate.valueFingerprintAfter == StableTextFingerprint::make(candidate.insertedText);
        if (heldExactlyThePaste && isSafeCurrentSpan(value, candidate.insertedText)) return TextRange{0, length};
        return std::nullopt;
    }
    std::int64_t end = length;
    if (!candidate.suffixAnchor.isEmpty()) {
        std::vector<TextRange> after;
        for (const TextRange& hit : ranges(candidate.suffixAnchor, value)) {
            if (hit.location >= start) after.push_back(hit);
        }
        if (after.size() != 1) return std::nullopt;
        end = after.front().location;
    }
    if (end < start) return std::nullopt;
    return TextRange{start, end - start};
}

std::optional<TextRange> inferredEditedPasteSubrange(const LastVeskPasteCandidate& candidate,
                                                     const QString& currentValue,
                                                     const TextRange& boundedRange,
                                                     const std::optional<TextRange>& caret) {
    if (!caret || caret->length != 0 || caret->location < 0 || caret->location > currentValue.size()) {
        return std::nullopt;
    }
    if (boundedRange.location >= caret->location || !boundedRange.isValid(currentValue)) return std::nullopt;
    const QString bounded = textAt(currentValue, boundedRange);
    const std::vector<TextRange> spans = tokenSpans(bounded);
    if (bounded.isEmpty() || spans.empty()) return std::nullopt;
    const qsizetype expected = std::max<qsizetype>(tokens(candidate.insertedText).size(), 1);
    struct Best {
        qsizetype length;
        double score;
        qsizetype distance;
    };
    std::optional<Best> best;
    for (const TextRange& span : spans) {
        const QString prefix = bounded.left(static_cast<qsizetype>(span.end()));
        if (!isSafeCurrentSpan(prefix, candidate.insertedText)) continue;
        const double score = pastePrefixScore(prefix, candidate.insertedText);
        const qsizetype distance = std::abs(std::max<qsizetype>(tokens(prefix).size(), 1) - expected);
        if (!best || score > best->score + 0.03 || (distance < best->distance && score >= best->score - 0.18)) {
            best = Best{prefix.size(), score, distance};
        }
    }
    if (!best) return std::nullopt;
    return TextRange{boundedRange.location, best->length};
}

TextRange semanticReplacementBaseRange(const LastVeskPasteCandidate& candidate,
                                       const TextRange& pasteRange, const QString& pasteText) {
    if (candidate.semanticText.isEmpty()) return pasteRange;
    const qsizetype h = candidate.leadingBoundaryText.size();
    const qsizetype m = candidate.trailingBoundaryText.size();
    const qsizetype t = candidate.semanticText.size();
    if (pasteText.size() < h + m || pasteText.size() - h - m != t) return pasteRange;
    if (h > 0 && !pasteText.startsWith(candidate.leadingBoundaryText)) return pasteRange;
    if (m > 0 && !pasteText.endsWith(candidate.trailingBoundaryText)) return pasteRange;
    return TextRange{pasteRange.location + h, t};
}

PasteSpanVerification makeVerification(const LastVeskPasteCandidate& candidate, const QString& value,
                                       const TextRange& pasteRange, const std::optional<TextRange>& caret,
                                       std::optional<qsizetype> anchorLimitedEnd, PasteProofTier proofTier) {
    const std::int64_t valueLength = value.size();
    const QString pasteText = textAt(value, pasteRange);
    TextRange located = pasteRange;
    if (const auto hits = ranges(candidate.insertedText, pasteText); hits.size() == 1) {
        located = TextRange{pasteRange.location + hits.front().location, hits.front().length};
    } else if (const auto inferred = inferredEditedPasteSubrange(candidate, value, pasteRange, caret)) {
        located = *inferred;
    }
    const QString locatedText = textAt(value, located);
    const TextRange base = semanticReplacementBaseRange(candidate, located, locatedText);

    bool throughCaret = false;
    std::optional<TextRange> replacement;
    if (caret && caret->length == 0 && caret->location > located.end()) {
        throughCaret = true;
    } else if (caret && caret->length > 0 && caret->isValid(value) && caret->location >= located.location
               && caret->end() <= located.end() && caret->location <= base.location
               && caret->end() >= base.end()) {
        replacement = *caret;
    }
    if (!replacement) {
        const std::int64_t limit = std::min<std::int64_t>(valueLength, anchorLimitedEnd.value_or(valueLength));
        std::int64_t end = std::min(base.end(), limit);
        if (throughCaret && caret->location <= valueLength && caret->location > base.end()) {
            end = std::min(std::max(end, caret->location), limit);
        }
        replacement = TextRange{base.location, std::max<std::int64_t>(end - base.location, 0)};
    }
    const QString targetText = textAt(value, *replacement);
    std::optional<QString> trailing;
    if (located.end() < replacement->end()) {
        trailing = value.mid(static_cast<qsizetype>(located.end()),
                             static_cast<qsizetype>(replacement->end() - located.end()));
    }

    const bool bounded = valueLength <= kMaxFullContextLength;
    EditContext context;
    context.targetText = targetText;
    context.beforeContext = windowKeptWhenNotBlank(value.left(static_cast<qsizetype>(replacement->location)), true);
    context.afterContext = windowKeptWhenNotBlank(value.mid(static_cast<qsizetype>(replacement->end())), false);
    context.fullFieldTextIfBounded = bounded ? EditContext::keptWhenNotBlank(value) : std::nullopt;
    context.selectedRange = replacement;
    context.appName = EditContext::keptWhenNotBlank(candidate.fieldSignature.appName);
    context.fieldRole = EditContext::keptWhenNotBlank(candidate.fieldSignature.role);
    context.selectionHasSelectedRange = true;
    context.selectionHasFullContext = bounded;
    context.editScope = trailing ? EditScopeKind::lastVeskPasteThroughCaret : EditScopeKind::lastVeskPaste;
    context.originalVeskPasteText = EditContext::keptWhenNotBlank(candidate.insertedText);
    context.currentVeskPasteText = EditContext::keptWhenNotBlank(locatedText);
    context.postPasteTrailingText = EditContext::keptWhenNotBlank(trailing);
    context.veskPasteRange = base;

    PasteSpanVerification verification;
    verification.status = PasteSpanVerificationStatus::safe();
    verification.replacementRange = replacement;
    verification.currentTargetText = targetText;
    verification.currentPasteRange = located;
    verification.currentVeskPasteText = locatedText;
    verification.postPasteTrailingText = trailing;
    verification.context = std::move(context);
    verification.proofTier = proofTier;
    return verification;
}

// MARK: Landing

std::optional<ReplacementDiff> singleReplacementDiff(const QString& before, const QString& after) {
    const qsizetype b = before.size();
    const qsizetype a = after.size();
    qsizetype p = 0;
    while (p < std::min(a, b) && before[p] == after[p]) ++p;
    qsizetype s = 0;
    while (s < b - p && s < a - p && before[b - 1 - s] == after[a - 1 - s]) ++s;
    if (b - p - s == 0 && a - p - s == 0) return std::nullopt;
    return ReplacementDiff{TextRange{p, b - p - s}, TextRange{p, a - p - s}};
}

namespace {

bool usableSelection(const std::optional<TextRange>& range, const QString& text) {
    return range && range->location >= 0 && range->length > 0 && range->isValid(text);
}

bool usableCaret(const std::optional<TextRange>& range, const QString& text) {
    return range && range->length == 0 && range->location >= 0 && range->location <= text.size();
}

QString replaced(const QString& text, const TextRange& range, const QString& with) {
    QString result = text;
    result.replace(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length), with);
    return result;
}

} // namespace

std::optional<TextRange> deriveInsertedSpan(const std::optional<QString>& before, const QString& after,
                                            const QString& insertedText,
                                            const std::optional<TextRange>& selectedRangeBefore,
                                            const std::optional<TextRange>& caretRangeBefore,
                                            bool allowUnboundDiffFallback) {
    if (insertedText.isEmpty()) return std::nullopt;
    const qsizetype length = insertedText.size();
    if (!before) {
        if (caretRangeBefore && caretRangeBefore->length == 0) return TextRange{caretRangeBefore->location, length};
        return std::nullopt;
    }
    if (usableSelection(selectedRangeBefore, *before)
        && replaced(*before, *selectedRangeBefore, insertedText) == after) {
        return TextRange{selectedRangeBefore->location, length};
    }
    if (usableCaret(caretRangeBefore, *before) && replaced(*before, *caretRangeBefore, insertedText) == after) {
        return TextRange{caretRangeBefore->location, length};
    }
    if (allowUnboundDiffFallback) {
        if (const auto diff = singleReplacementDiff(*before, after)) {
            if (canonicallyEquivalent(comparisonForm(textAt(after, diff->afterRange)), comparisonForm(insertedText))) {
                return diff->afterRange;
            }
        }
    }
    return std::nullopt;
}

std::optional<Landing> deriveObservedLanding(const QString& before, const QString& after,
                                             const QString& planned,
                                             const std::optional<TextRange>& selectedRangeBefore,
                                             const std::optional<TextRange>& caretRangeBefore,
                                             bool allowUnboundDiffFallback) {
    if (const auto span = deriveInsertedSpan(before, after, planned, selectedRangeBefore, caretRangeBefore,
                                              allowUnboundDiffFallback);
        span && span->isValid(after)) {
        return Landing{*span, textAt(after, *span)};
    }
    if (after == before) return std::nullopt;
    std::optional<TextRange> site;
    if (usableSelection(selectedRangeBefore, before)) {
        site = selectedRangeBefore;
    } else if (usableCaret(caretRangeBefore, before)) {
        site = caretRangeBefore;
    }
    if (site) {
        const QString prefix = before.left(static_cast<qsizetype>(site->location));
        const QString suffix = before.mid(static_cast<qsizetype>(site->end()));
        const qsizetype middle = after.size() - prefix.size() - suffix.size();
        if (middle > 0 && after.startsWith(prefix) && after.endsWith(suffix)) {
            return Landing{TextRange{prefix.size(), middle}, after.mid(prefix.size(), middle)};
        }
    }
    if (allowUnboundDiffFallback) {
        if (const auto diff = singleReplacementDiff(before, after); diff && diff->afterRange.length >= 1) {
            return Landing{diff->afterRange, textAt(after, diff->afterRange)};
        }
    }
    return std::nullopt;
}

std::optional<Landing> uniqueExactInsertion(const QString& before, const QString& after,
                                            const QString& insertedText) {
    const qsizetype length = insertedText.size();
    if (length == 0 || after.size() != before.size() + length) return std::nullopt;
    std::optional<Landing> found;
    for (qsizetype at = after.indexOf(insertedText); at != -1; at = after.indexOf(insertedText, at + 1)) {
        if (QStringView(after).left(at) != QStringView(before).left(at)
            || QStringView(after).sliced(at + length) != QStringView(before).sliced(at)) {
            continue;
        }
        if (found) return std::nullopt;
        found = Landing{TextRange{at, length}, insertedText};
    }
    return found;
}

std::optional<InsertionBoundaries> observedInsertionBoundaries(const QString& insertedText, const QString& leading,
                                                               const QString& trailing,
                                                               bool allowsHTMLSpaceProjection) {
    if (leading.size() + trailing.size() >= insertedText.size()) return std::nullopt;
    const QString observedLeading = insertedText.left(leading.size());
    const QString observedTrailing = insertedText.right(trailing.size());
    const auto unitsMatch = [allowsHTMLSpaceProjection](const QString& sent, const QString& observed) {
        if (sent.size() != observed.size()) return false;
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (sent[i] == observed[i]) continue;
            if (allowsHTMLSpaceProjection && sent[i] == u' ' && observed[i] == QChar(0x00A0)) continue;
            return false;
        }
        return true;
    };
    if (!unitsMatch(leading, observedLeading) || !unitsMatch(trailing, observedTrailing)) return std::nullopt;
    return InsertionBoundaries{observedLeading, observedTrailing};
}

QString suffixAnchor(const QString& value, const TextRange& span) {
    const std::int64_t end = span.end();
    if (end < 0 || end >= value.size()) return {};
    return value.mid(static_cast<qsizetype>(end), std::min<qsizetype>(48, value.size() - static_cast<qsizetype>(end)));
}

QString canonicalWithoutAutomaticInsertionBoundaries(const QString& canonical, const QString& semanticText,
                                                     const QString& leading, const QString& trailing) {
    const QString boundaries = leading + trailing;
    if (boundaries.isEmpty()) return canonical;
    for (QChar c : boundaries) {
        if (c != u' ' && c != QChar(0x00A0)) return canonical;
    }
    const auto plain = BasicSelectedReplacementAdmission::basicPlainText(canonical);
    if (!plain || *plain != leading + semanticText + trailing) return canonical;
    if (!canonical.startsWith(leading) || !canonical.endsWith(trailing)) return canonical;
    const qsizetype innerLength = canonical.size() - leading.size() - trailing.size();
    if (innerLength < 1) return canonical;
    const QString inner = canonical.mid(leading.size(), innerLength);
    const auto innerPlain = BasicSelectedReplacementAdmission::basicPlainText(inner);
    if (!innerPlain || *innerPlain != semanticText) return canonical;
    return inner;
}

} // namespace vesk::PasteSpanLocator
