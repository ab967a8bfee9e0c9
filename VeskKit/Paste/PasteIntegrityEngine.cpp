#include "VeskKit/Paste/PasteIntegrityEngine.h"

#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/NativeLiteralReplacementBoundaryProof.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdlib>

namespace vesk::PasteIntegrityEngine {

namespace {

using Kind = PasteIntegrityAdapterKind;

const QString claudeDesktopBundleID = QStringLiteral("com.anthropic.claudefordesktop");

bool isProseKind(Kind kind) {
    return kind == Kind::slackTexty || kind == Kind::developerChat || kind == Kind::nativeRich
           || kind == Kind::browserRich || kind == Kind::blockDocument;
}

PasteIntegrityAdapter plainCodeEditorAdapter() {
    return PasteIntegrityAdapter(Kind::codeEditor, false, false, false, false, false, false, 0, 2, {}, std::nullopt);
}

QString lineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::optional<QString> replacing(const TextRange& range, const QString& text, const QString& replacement) {
    if (!range.isValid(text)) return std::nullopt;
    QString result = text;
    result.replace(range.location, range.length, replacement);
    return result;
}

std::optional<QString> bundleIDOf(const PasteIntegrityLandingEvidence& evidence) {
    if (evidence.expectedSignature) return evidence.expectedSignature->appBundleID;
    if (evidence.currentSignature) return evidence.currentSignature->appBundleID;
    return std::nullopt;
}

bool sameIdentities(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
    return a && b && *a == *b;
}

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// The UTF-16 length of the first `count` grapheme clusters.
qsizetype graphemePrefixLength(const QString& text, int count) {
    if (count <= 0) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        if (position < 0) return text.size();
    }
    return position;
}

PasteIntegrityLandingResult make(PasteLandingOutcome outcome, PasteMutationTruth truth, PasteIntegrityMatchKind kind,
                                 QString reason, const PasteForensicDiff& diff) {
    return PasteIntegrityLandingResult{outcome, truth, kind, std::move(reason), diff};
}

bool paragraphsOnly(const QString& markdown) {
    const auto blocks = HeyVeskMarkdownDocument::parse(markdown);
    if (blocks.empty()) return false;
    return std::all_of(blocks.begin(), blocks.end(), [](const HeyVeskMarkdownBlock& block) {
        return block.kind == HeyVeskMarkdownBlock::Kind::paragraph || block.kind == HeyVeskMarkdownBlock::Kind::spacer;
    });
}

// The Claude composer shows a Markdown text as its literal paragraph rows
// or as the rows of its parsed delta.
bool claudeMarkdownMatchesVisible(const QString& markdown, const QString& visible, const QString& bundleID) {
    if (const auto source = CanonicalMarkdownProjector::claudeLiteralParagraphSource(markdown, false)) {
        if (CanonicalMarkdownProjector::claudeAXRowsMatchLiteralSource(visible, *source)) return true;
    }
    return CanonicalMarkdownProjector::deltaMatchesVisibleText(ConstrainedMarkdown::parse(markdown), visible, bundleID,
                                                              true);
}

bool canonicalNativeReadbackMatches(const QString& expectedCanonical, const QString& nativeCanonical,
                                    const PasteIntegrityLandingEvidence& evidence, const QString& after) {
    const QString bundleID = bundleIDOf(evidence).value_or(QString());
    const bool documentsEqual = CanonicalMarkdownProjector::normalizedCanonicalDocument(expectedCanonical)
                                == CanonicalMarkdownProjector::normalizedCanonicalDocument(nativeCanonical);
    if (bundleID != claudeDesktopBundleID
        || CanonicalMarkdownProjector::isClaudeLiteralParagraphTransport(evidence.expectedSourceHTML,
                                                                        expectedCanonical)) {
        return documentsEqual;
    }
    if (documentsEqual) return true;
    if (!claudeMarkdownMatchesVisible(expectedCanonical, after, bundleID)) return false;
    if (!claudeMarkdownMatchesVisible(nativeCanonical, after, bundleID)) return false;
    if (!paragraphsOnly(expectedCanonical) || !paragraphsOnly(nativeCanonical)) return false;
    return CanonicalMarkdownProjector::collapsedParagraphBoundaries(expectedCanonical)
           == CanonicalMarkdownProjector::collapsedParagraphBoundaries(nativeCanonical);
}

bool codeEditorWholeFieldReplacementMatches(const PasteIntegrityLandingEvidence& evidence, const QString& before,
                                            const QString& after) {
    if (evidence.adapter.kind != Kind::codeEditor || !ownsWholeReadableField(evidence)) return false;
    if (!evidence.expectedRange || !evidence.expectedRange->isValid(before) || !evidence.originalSelectedText) {
        return false;
    }
    const PasteIntegrityAdapter plain = plainCodeEditorAdapter();
    const QString selected = before.mid(evidence.expectedRange->location, evidence.expectedRange->length);
    return PasteTextEquivalenceEngine::equivalent(*evidence.originalSelectedText, selected, plain)
           && PasteTextEquivalenceEngine::equivalentFullField(evidence.expectedReplacement, after, plain).has_value();
}

bool startsAndEndsWith(const QString& text, const QString& prefix, const QString& suffix) {
    return text.size() >= prefix.size() + suffix.size() && text.startsWith(prefix) && text.endsWith(suffix);
}

PasteIntegrityLandingResult verifyLandingPrimary(const PasteIntegrityLandingEvidence& evidence) {
    using O = PasteLandingOutcome;
    using T = PasteMutationTruth;
    using M = PasteIntegrityMatchKind;
    const auto& adapter = evidence.adapter;
    const PasteForensicDiff diff = PasteForensicDiff::analyze(
        evidence.before, evidence.after, evidence.expectedRange, evidence.expectedReplacement,
        evidence.originalSelectedText, homogeneousSlackListKind(adapter.structuralExpectation),
        evidence.nativeRichListStructureProven);
    const auto result = [&](O outcome, T truth, M kind, const QString& reason) {
        return make(outcome, truth, kind, reason, diff);
    };

    if (!targetIdentityMatchesAfterWrite(evidence)) {
        return result(O::unverifiable, T::unknown, M::targetMismatch, QStringLiteral("target_identity_mismatch"));
    }
    if (!evidence.before) {
        return result(O::unverifiable, T::unknown, M::unreadable, QStringLiteral("before_value_unreadable"));
    }
    if (!evidence.after) {
        return result(O::unverifiable, T::unknown, M::unreadable, QStringLiteral("after_value_unreadable"));
    }
    const QString& before = *evidence.before;
    const QString& after = *evidence.after;

    if (const auto failure = semanticBoundaryFailure(evidence)) {
        if (*failure == QLatin1String("semantic_replacement_range_invalid")) {
            return result(O::unverifiable, T::unknown, M::unreadable, *failure);
        }
        return result(O::mismatched, T::changedIncorrectly, M::wrongMutation, *failure);
    }

    if (const auto& proof = evidence.nativeLiteralReplacementBoundaryProof) {
        if (!nativeCanonicalWholeFieldReadbackCandidate(evidence) || !evidence.nativeCanonicalMarkdownAfter) {
            return result(O::unverifiable, T::unknown, M::structuralUnobservable,
                          QStringLiteral("native_literal_source_readback_pending"));
        }
        if (proof->canonicalAfter().toUtf8() == evidence.nativeCanonicalMarkdownAfter->toUtf8()) {
            return result(O::landed, T::changedAsExpected, M::exact,
                          QStringLiteral("native_literal_source_boundaries_exact"));
        }
        return result(O::mismatched, T::changedIncorrectly, M::wrongMutation,
                      QStringLiteral("native_literal_source_boundaries_changed"));
    }

    const bool sameElementAndWindow = sameIdentities(evidence.expectedElementIdentity, evidence.currentElementIdentity)
                                      && sameIdentities(evidence.expectedWindowIdentity, evidence.currentWindowIdentity);
    const bool hasExpectedCanonical = evidence.expectedCanonicalMarkdown && !evidence.expectedCanonicalMarkdown->isEmpty();
    if (evidence.nativeInlineFormattingProven && adapter.allowsNativeCanonicalReadback && sameElementAndWindow
        && hasExpectedCanonical && before == after && evidence.originalSelectedText
        && !evidence.originalSelectedText->isEmpty() && evidence.expectedRange
        && evidence.expectedRange->isSelection() && evidence.expectedRange->isValid(before)
        && before.mid(evidence.expectedRange->location, evidence.expectedRange->length)
               == *evidence.originalSelectedText) {
        return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("native_inline_formatting_exact"));
    }

    if (codeEditorWholeFieldReplacementMatches(evidence, before, after)) {
        return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("code_editor_whole_field_exact"));
    }

    if (const auto expectation = developerChatNativeWholeFieldReadbackExpectation(evidence);
        expectation && evidence.nativeCopiedAfter) {
        const QString& copied = *evidence.nativeCopiedAfter;
        if (PasteTextEquivalenceEngine::nonNewlineUnits(copied) != PasteTextEquivalenceEngine::nonNewlineUnits(*expectation)) {
            return result(O::mismatched, T::changedIncorrectly, M::wrongMutation,
                          QStringLiteral("developer_chat_native_copy_mismatch"));
        }
        if (copied == *expectation) {
            return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("developer_chat_native_copy_exact"));
        }
        return result(O::landed, T::changedAsExpected, M::newlineOnly,
                      QStringLiteral("developer_chat_native_copy_newlines_only"));
    }

    if (nativeSourceReplacementTarget(evidence)) {
        return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("native_source_emoji_exact"));
    }

    if (evidence.nativeCopiedAfter && nativeSourceWholeFieldReadbackCandidate(evidence)
        && PasteTextEquivalenceEngine::nonNewlineUnits(*evidence.nativeCopiedAfter)
               == PasteTextEquivalenceEngine::nonNewlineUnits(evidence.expectedReplacement)) {
        if (*evidence.nativeCopiedAfter == evidence.expectedReplacement) {
            return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("native_source_copy_exact"));
        }
        return result(O::landed, T::changedAsExpected, M::newlineOnly,
                      QStringLiteral("native_source_copy_newlines_only"));
    }

    if (evidence.expectedCanonicalMarkdown && evidence.nativeCanonicalMarkdownAfter
        && nativeCanonicalWholeFieldReadbackCandidate(evidence)) {
        if (canonicalNativeReadbackMatches(*evidence.expectedCanonicalMarkdown, *evidence.nativeCanonicalMarkdownAfter,
                                           evidence, after)) {
            return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("native_canonical_markdown_exact"));
        }
        return result(O::mismatched, T::changedIncorrectly, M::wrongMutation,
                      QStringLiteral("native_canonical_document_mismatch"));
    }

    const std::optional<QString> expectedAfter =
        evidence.expectedRange ? replacing(*evidence.expectedRange, before, evidence.expectedReplacement) : std::nullopt;

    if (adapter.requiresExactLiteralReadback) {
        if (expectedAfter && expectedAfter->toUtf8() == after.toUtf8()) {
            return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("literal_source_bytes_exact"));
        }
        if (expectedAfter && isProseKind(adapter.kind)
            && PasteTextEquivalenceEngine::nonNewlineUnits(*expectedAfter)
                   == PasteTextEquivalenceEngine::nonNewlineUnits(after)) {
            return result(O::landed, T::changedAsExpected, M::newlineOnly,
                          QStringLiteral("literal_source_newlines_only"));
        }
        return result(O::unverifiable, T::unknown, M::structuralUnobservable,
                      QStringLiteral("literal_source_readback_not_exact"));
    }

    std::optional<PasteStructuralReadbackMatch> structural;
    if (adapter.structuralExpectation) {
        PasteStructuralDocument structure = *adapter.structuralExpectation;
        if (evidence.nativeReplacementFormattingProven && adapter.allowsNativeCanonicalReadback && hasExpectedCanonical
            && sameElementAndWindow) {
            structure.hasInlineFormatting = false;
        }
        if (ownsWholeReadableField(evidence)) {
            structural = structure.readbackMatch(after, adapter);
        } else if (evidence.expectedRange) {
            structural = structuralReplacementReadbackMatch(before, after, *evidence.expectedRange, structure, adapter,
                                                            bundleIDOf(evidence));
        }
    }
    const auto textMatch = [&]() -> std::optional<PasteIntegrityMatchKind> {
        if (!expectedAfter) return std::nullopt;
        return PasteTextEquivalenceEngine::equivalentFullField(*expectedAfter, after, adapter);
    }();

    using S = PasteStructuralReadbackMatch;
    using V = PasteForensicDiff::Verdict;
    if (structural == S::matched) {
        return result(O::landed, T::changedAsExpected, M::structural, QStringLiteral("adapter_structural_equivalence"));
    }
    if (structural == S::unobservable) {
        return result(O::unverifiable, diff.verdict == V::fieldUnchanged ? T::unknown : T::changedAsExpected,
                      M::structuralUnobservable, QStringLiteral("rich_structure_not_observable_in_ax"));
    }
    const auto richMismatch = [&] {
        return result(O::mismatched, T::changedIncorrectly, M::wrongMutation, QStringLiteral("rich_structure_mismatch"));
    };
    if (textMatch) {
        if (structural == S::mismatched) return richMismatch();
        const PasteIntegrityMatchKind kind = textMatch.value_or(PasteIntegrityMatchKind::exact);
        return result(O::landed, T::changedAsExpected, kind, rawValue(kind));
    }
    switch (diff.verdict) {
    case V::exactSelectionReplacement:
        if (structural == S::mismatched) return richMismatch();
        return result(O::landed, T::changedAsExpected, M::exact, QStringLiteral("exact_selection_replacement"));
    case V::insertedAtSelectionStartWithoutRemoval:
    case V::insertedAtSelectionEndWithoutRemoval:
    case V::expectedPayloadInsertedElsewhere:
    case V::wrongMutationAtExpectedSelection:
    case V::unexpectedMutation: {
        // A table's readback alone cannot tell its own reflow from a wrong write.
        const bool doubtful = adapter.kind == Kind::table && !evidence.positiveWrongHostChange;
        return result(doubtful ? O::unverifiable : O::mismatched, T::changedIncorrectly, M::wrongMutation,
                      rawValue(diff.verdict));
    }
    case V::fieldUnchanged:
        return result(O::mismatched, T::untouched, M::fieldUnchanged, QStringLiteral("field_unchanged"));
    case V::beforeValueUnreadable:
    case V::afterValueUnreadable:
        break;
    }
    return result(O::unverifiable, T::unknown, M::unreadable, rawValue(diff.verdict));
}

} // namespace

PasteIntegrityLandingResult verifyLanding(const PasteIntegrityLandingEvidence& evidence) {
    const PasteIntegrityLandingResult primary = verifyLandingPrimary(evidence);
    if (primary.outcome == PasteLandingOutcome::landed) return primary;
    // A broken protected boundary is never rescued by another reading.
    if (evidence.protectedSemanticRange && primary.mutationTruth == PasteMutationTruth::changedIncorrectly) {
        return primary;
    }
    if (!evidence.adapter.allowsIndependentTextReadback) return primary;
    std::optional<PasteIntegrityLandingResult> landed;
    int landedCount = 0;
    for (const QString& value : evidence.alternateAfterValues) {
        PasteIntegrityLandingEvidence alternate = evidence;
        alternate.after = value;
        alternate.alternateAfterValues.clear();
        PasteIntegrityLandingResult candidate = verifyLandingPrimary(alternate);
        if (candidate.outcome != PasteLandingOutcome::landed) continue;
        ++landedCount;
        landed = std::move(candidate);
    }
    if (landedCount != 1) return primary;
    landed->reason = QStringLiteral("adapter_independent_readback_") + landed->reason;
    return *landed;
}

bool targetIdentityMatchesAfterWrite(const PasteIntegrityLandingEvidence& evidence) {
    if (!evidence.expectedSignature) return !evidence.currentSignature;
    if (!evidence.currentSignature) return false;
    const HostFieldSignature& expected = *evidence.expectedSignature;
    const HostFieldSignature& current = *evidence.currentSignature;
    if (expected.appBundleID != current.appBundleID || expected.role != current.role
        || expected.subrole != current.subrole) {
        return false;
    }
    if (expected.pid && current.pid && *expected.pid != *current.pid) return false;
    if (evidence.expectedWindowIdentity && evidence.currentWindowIdentity != evidence.expectedWindowIdentity) {
        return false;
    }
    if (!evidence.expectedElementIdentity || !evidence.currentElementIdentity
        || *evidence.expectedElementIdentity == *evidence.currentElementIdentity) {
        return true;
    }
    // A recreated element still counts when the window is the same and the field reads alike.
    return evidence.expectedWindowIdentity.has_value() && expected.matches(current);
}

std::optional<QString> semanticBoundaryFailure(const PasteIntegrityLandingEvidence& evidence) {
    if (const auto& proof = evidence.nativeLiteralReplacementBoundaryProof) {
        if (proof->isBound(evidence)) return std::nullopt;
        return QStringLiteral("native_literal_boundary_proof_stale");
    }
    if (!evidence.protectedSemanticRange) return std::nullopt;
    const TextRange range = *evidence.protectedSemanticRange;
    if (!evidence.before || !evidence.after || !range.isValid(*evidence.before)) {
        return QStringLiteral("semantic_replacement_range_invalid");
    }
    const QString& before = *evidence.before;
    const QString prefix = before.left(range.location);
    const QString suffix = before.mid(range.location + range.length);
    const auto check = [](const auto& after, const auto& head, const auto& tail) -> std::optional<QString> {
        if (after.size() < head.size() + tail.size()) return QStringLiteral("unowned_boundaries_overlap");
        if (!std::equal(head.begin(), head.end(), after.begin())) return QStringLiteral("unowned_prefix_changed");
        if (!std::equal(tail.rbegin(), tail.rend(), after.rbegin())) return QStringLiteral("unowned_suffix_changed");
        return std::nullopt;
    };
    if (isProseKind(evidence.adapter.kind)) {
        using PasteTextEquivalenceEngine::nonNewlineUnits;
        return check(nonNewlineUnits(*evidence.after), nonNewlineUnits(prefix), nonNewlineUnits(suffix));
    }
    return check(*evidence.after, prefix, suffix);
}

bool ownsWholeReadableField(const PasteIntegrityLandingEvidence& evidence) {
    if (!evidence.before || !evidence.expectedRange || evidence.expectedRange->location != 0) return false;
    const QString& before = *evidence.before;
    const qsizetype length = evidence.expectedRange->length;
    if (evidence.adapter.allowsNativeCanonicalReadback) {
        if (evidence.canonicalEmptyFieldAuthorshipProven && length == 0
            && SurfaceProfileResolver::isEmptyAuthorshipValue(before, evidence.expectedSignature)) {
            return true;
        }
        if (evidence.canonicalWholeFieldSelectionProven && length > 0) return true;
    }
    if (evidence.adapter.kind == Kind::slackTexty && evidence.canonicalWholeFieldSelectionProven && length > 0) {
        return true;
    }
    if (length < 0 || before.size() < length) return false;
    if (before.size() == length) return true;
    // One trailing line break past the range is still the whole field.
    return lineFeeds(before.mid(length)) == QLatin1String("\n");
}

PasteStructuralReadbackMatch structuralReplacementReadbackMatch(const QString& before, const QString& after,
                                                                const TextRange& range,
                                                                const PasteStructuralDocument& structure,
                                                                const PasteIntegrityAdapter& adapter,
                                                                const std::optional<QString>& bundleID) {
    if (!range.isValid(before)) return PasteStructuralReadbackMatch::mismatched;
    const auto normalized = [](const QString& text) {
        return lineFeeds(text).normalized(QString::NormalizationForm_C);
    };
    const QString prefix = normalized(before.left(range.location));
    const QString suffix = normalized(before.mid(range.location + range.length));
    const QString field = normalized(after);
    const int prefixCount = graphemeCount(prefix);
    const int suffixCount = graphemeCount(suffix);
    if (!field.startsWith(prefix) || !field.endsWith(suffix) || graphemeCount(field) < prefixCount + suffixCount) {
        return PasteStructuralReadbackMatch::mismatched;
    }
    const qsizetype start = graphemePrefixLength(field, prefixCount);
    const qsizetype end = field.size() - suffix.size();
    QString middle = field.mid(start, std::max<qsizetype>(0, end - start));
    const bool hasList = std::any_of(structure.blocks.begin(), structure.blocks.end(), [](const auto& block) {
        return block.kind == PasteStructuralBlockKind::bullet || block.kind == PasteStructuralBlockKind::ordered;
    });
    if (bundleID == claudeDesktopBundleID && adapter.kind == Kind::browserRich && hasList) {
        if (middle.startsWith(QLatin1Char('\n'))) middle.remove(0, 1);
        if (middle.endsWith(QLatin1Char('\n'))) middle.chop(1);
    }
    if (adapter.allowsSingleTerminalNewline && suffix.isEmpty() && middle.endsWith(QLatin1Char('\n'))) middle.chop(1);
    return structure.readbackMatch(middle, adapter);
}

std::optional<SlackTextyListVerificationKind>
homogeneousSlackListKind(const std::optional<PasteStructuralDocument>& structure) {
    if (!structure) return std::nullopt;
    std::optional<SlackTextyListVerificationKind> common;
    for (const auto& block : structure->blocks) {
        std::optional<SlackTextyListVerificationKind> kind;
        if (block.kind == PasteStructuralBlockKind::bullet) kind = SlackTextyListVerificationKind::bullet;
        if (block.kind == PasteStructuralBlockKind::ordered) kind = SlackTextyListVerificationKind::ordered;
        if (!kind) continue;
        if (common && *common != *kind) return std::nullopt;
        common = kind;
    }
    return common;
}

QStringList semanticRows(const QString& text, const PasteIntegrityAdapter& adapter) {
    QStringList rows;
    for (QString row : lineFeeds(text).split(QLatin1Char('\n'))) {
        if (adapter.kind == Kind::slackTexty) {
            row = SlackTextyAXListDialect::strippingLeadingMarkers(row);
            if (const auto ordered = SlackTextyAXListDialect::renderedOrderedRow(row)) row = ordered->text;
        }
        row = trimmedHorizontal(row);
        if (!row.isEmpty()) rows.append(row);
    }
    return rows;
}

int semanticRowSequenceCount(const QString& needle, const QString& haystack, const PasteIntegrityAdapter& adapter) {
    const QStringList needleRows = semanticRows(needle, adapter);
    const QStringList haystackRows = semanticRows(haystack, adapter);
    if (needleRows.isEmpty() || haystackRows.size() < needleRows.size()) return 0;
    int count = 0;
    for (qsizetype j = 0; j + needleRows.size() <= haystackRows.size(); ++j) {
        if (std::equal(needleRows.begin(), needleRows.end(), haystackRows.begin() + j)) ++count;
    }
    return count;
}

std::optional<TextRange> contentRangeForExactNativeSelection(const std::optional<QString>& copiedText,
                                                             const std::optional<QString>& frozenValue) {
    if (!copiedText || !frozenValue || copiedText->isEmpty()) return std::nullopt;
    const qsizetype first = frozenValue->indexOf(*copiedText);
    if (first < 0) return std::nullopt;
    // One character on, so that an overlapping second occurrence counts.
    const qsizetype step = frozenValue->at(first).isHighSurrogate() && first + 1 < frozenValue->size() ? 2 : 1;
    if (frozenValue->indexOf(*copiedText, first + step) >= 0) return std::nullopt;
    return TextRange{first, copiedText->size()};
}

bool nativeCanonicalWholeFieldReadbackCandidate(const PasteIntegrityLandingEvidence& evidence) {
    const auto& adapter = evidence.adapter;
    if (!adapter.allowsNativeCanonicalReadback) return false;
    if (!targetIdentityMatchesAfterWrite(evidence) || semanticBoundaryFailure(evidence)) return false;
    if (!evidence.expectedCanonicalMarkdown || !evidence.after) return false;
    if (!ownsWholeReadableField(evidence) || !evidence.before || !evidence.expectedRange
        || evidence.expectedRange->location != 0) {
        return false;
    }
    const QString& before = *evidence.before;
    if (evidence.canonicalEmptyFieldAuthorshipProven) {
        if (evidence.expectedRange->length != 0
            || !SurfaceProfileResolver::isEmptyAuthorshipValue(before, evidence.expectedSignature)) {
            return false;
        }
    } else {
        if (!evidence.originalSelectedText) return false;
        const bool owned = PasteTextEquivalenceEngine::equivalent(*evidence.originalSelectedText, before, adapter)
                           || evidence.canonicalWholeFieldSelectionProven;
        if (!owned) return false;
    }
    const auto bundleID = bundleIDOf(evidence);
    if (!bundleID) return false;
    const QString& markdown = *evidence.expectedCanonicalMarkdown;
    const QString& after = *evidence.after;

    if (CanonicalMarkdownProjector::candidateMatchesVisibleText(markdown, after, *bundleID, evidence.expectedSourceHTML)) {
        return true;
    }
    if (*bundleID == claudeDesktopBundleID) {
        const auto blocks = HeyVeskMarkdownDocument::parse(markdown);
        const bool plainParagraphs =
            !blocks.empty() && std::all_of(blocks.begin(), blocks.end(), [](const HeyVeskMarkdownBlock& block) {
                if (block.kind == HeyVeskMarkdownBlock::Kind::spacer) return true;
                if (block.kind != HeyVeskMarkdownBlock::Kind::paragraph) return false;
                const QuillDelta delta = ConstrainedMarkdown::parseInlineContent(block.text);
                return delta.plainText() == block.text
                       && std::none_of(delta.ops.begin(), delta.ops.end(),
                                       [](const QuillOp& op) { return !op.attributes.empty(); });
            });
        if (plainParagraphs && claudeMarkdownMatchesVisible(markdown, after, *bundleID)) return true;
    }
    if (adapter.kind == Kind::slackTexty && evidence.canonicalWholeFieldSelectionProven) return true;
    if (evidence.expectedSignature && !markdown.isEmpty()) {
        bool hasEmoji = false;
        for (const char32_t scalar : markdown.toUcs4()) {
            if (hasEmojiPresentation(scalar) || scalar == 0x20E3 || scalar == 0xFE0F) hasEmoji = true;
        }
        if (hasEmoji) {
            SurfaceSignals observed;
            observed.bundleID = evidence.expectedSignature->appBundleID;
            observed.axRole = evidence.expectedSignature->role;
            observed.docURLHost = evidence.expectedSignature->docURLHost;
            observed.fieldSignature = evidence.expectedSignature;
            observed.editableValue = after;
            if (SurfaceProfileResolver::resolve(observed).surfaceKind == EditableSurfaceKind::gmailComposer) return true;
        }
    }
    return false;
}

bool nativeCanonicalReadbackStillPending(const PasteIntegrityLandingEvidence& evidence,
                                         const PasteIntegrityLandingResult& result) {
    return result.outcome == PasteLandingOutcome::unverifiable
           && result.mutationTruth != PasteMutationTruth::changedIncorrectly && !evidence.nativeCanonicalMarkdownAfter
           && nativeCanonicalWholeFieldReadbackCandidate(evidence);
}

bool nativeSourceWholeFieldReadbackCandidate(const PasteIntegrityLandingEvidence& evidence) {
    if (!evidence.adapter.allowsNativeSourceReadback || !targetIdentityMatchesAfterWrite(evidence)) return false;
    if (!evidence.before || !evidence.after || !evidence.originalSelectedText || !evidence.expectedRange) return false;
    const TextRange range = *evidence.expectedRange;
    if (range.location != 0 || range.length <= 0 || std::abs(range.length - evidence.before->size()) > 1) return false;
    if (!CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(*evidence.originalSelectedText,
                                                                         *evidence.before)) {
        return false;
    }
    return CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(evidence.expectedReplacement, *evidence.after)
           || nativeSourceConversionReadbackCandidate(evidence);
}

bool nativeSourceConversionReadbackCandidate(const PasteIntegrityLandingEvidence& evidence) {
    if (!evidence.adapter.allowsNativeSourceReadback || !evidence.canonicalWholeFieldSelectionProven) return false;
    if (!evidence.expectedSignature || !evidence.currentSignature
        || !evidence.expectedSignature->matchesForContentBoundWrite(*evidence.currentSignature)) {
        return false;
    }
    if (!sameIdentities(evidence.expectedElementIdentity, evidence.currentElementIdentity)
        || !sameIdentities(evidence.expectedWindowIdentity, evidence.currentWindowIdentity)) {
        return false;
    }
    const auto& owned = evidence.nativeSourceOwnedRange;
    if (!owned || !owned->isSelection() || !owned->isValid(evidence.expectedReplacement)) return false;
    return DiscordEmojiReadback::hasSupportedConversion(evidence.expectedReplacement.mid(owned->location, owned->length));
}

std::optional<DiscordEmojiReadback::InsertedTarget>
nativeSourceReplacementTarget(const PasteIntegrityLandingEvidence& evidence) {
    if (!nativeSourceWholeFieldReadbackCandidate(evidence) || !nativeSourceConversionReadbackCandidate(evidence)) {
        return std::nullopt;
    }
    if (!evidence.nativeSourceOwnedRange || !evidence.nativeCopiedAfter
        || !CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(*evidence.nativeCopiedAfter,
                                                                            *evidence.after)) {
        return std::nullopt;
    }
    return DiscordEmojiReadback::sourceReplacementTarget(evidence.expectedReplacement, *evidence.nativeSourceOwnedRange,
                                                         *evidence.nativeCopiedAfter);
}

bool nativeSourceReadbackStillPending(const PasteIntegrityLandingEvidence& evidence,
                                      const PasteIntegrityLandingResult& result) {
    return result.outcome != PasteLandingOutcome::landed && !evidence.nativeCopiedAfter
           && nativeSourceWholeFieldReadbackCandidate(evidence);
}

bool developerChatWholeFieldNativeReadbackCandidate(const PasteIntegrityLandingEvidence& evidence) {
    if (evidence.adapter.kind != Kind::developerChat || !targetIdentityMatchesAfterWrite(evidence)) return false;
    if (!evidence.before || !evidence.after || !evidence.originalSelectedText || !evidence.expectedRange) return false;
    const TextRange range = *evidence.expectedRange;
    if (range.location != 0 || range.length <= 0 || std::abs(range.length - evidence.before->size()) > 16) return false;
    if (evidence.expectedReplacement.isEmpty()) return false;
    return evidence.canonicalWholeFieldSelectionProven
           || PasteTextEquivalenceEngine::equivalent(*evidence.originalSelectedText, *evidence.before, evidence.adapter);
}

std::optional<QString> developerChatNativeWholeFieldReadbackExpectation(const PasteIntegrityLandingEvidence& evidence) {
    if (developerChatWholeFieldNativeReadbackCandidate(evidence)) return evidence.expectedReplacement;
    if (evidence.adapter.kind != Kind::developerChat || !targetIdentityMatchesAfterWrite(evidence)) return std::nullopt;
    if (!evidence.before || !evidence.after || !evidence.originalSelectedText || !evidence.expectedRange) {
        return std::nullopt;
    }
    const QString& before = *evidence.before;
    const QString& after = *evidence.after;
    const TextRange range = *evidence.expectedRange;
    if (range.length < 1 || !range.isValid(before)) return std::nullopt;
    if (range.location == 0 && range.length == before.size()) return std::nullopt;
    if (!PasteTextEquivalenceEngine::equivalent(*evidence.originalSelectedText, before.mid(range.location, range.length),
                                                evidence.adapter)) {
        return std::nullopt;
    }
    const QString prefix = before.left(range.location);
    const QString suffix = before.mid(range.location + range.length);
    if (!startsAndEndsWith(after, prefix, suffix)) return std::nullopt;
    const QString middle = after.mid(prefix.size(), after.size() - prefix.size() - suffix.size());
    if (!PasteTextEquivalenceEngine::equivalent(evidence.expectedReplacement, middle, evidence.adapter)) {
        return std::nullopt;
    }
    return prefix + evidence.expectedReplacement + suffix;
}

} // namespace vesk::PasteIntegrityEngine
