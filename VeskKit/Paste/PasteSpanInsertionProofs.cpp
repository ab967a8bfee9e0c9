#include "VeskKit/Paste/PasteSpanInsertionProofs.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QRegularExpression>

#include <algorithm>

namespace vesk {

namespace {

using Failure = LiteralSourceInsertionProof::Failure;
using PasteTextEquivalenceEngine::nonNewlineUnits;

constexpr qsizetype maxTextLength = 40000;
constexpr qsizetype maxHTMLBytes = 400000;

const std::pair<Failure, const char*> failureNames[] = {
    {Failure::invalidInput, "invalid_or_oversized_input"},
    {Failure::priorSelectionUnproven, "prior_selection_unproven"},
    {Failure::semanticCoreUnproven, "semantic_core_unproven"},
    {Failure::envelopeAbsent, "complete_envelope_absent"},
    {Failure::surroundingSourceChanged, "surrounding_source_changed"},
    {Failure::ambiguousReplacement, "multiple_complete_field_matches"},
    {Failure::candidateBudgetExceeded, "candidate_budget_exceeded"},
};

SurfaceProfile resolvedSurface(const HostFieldSignature& signature, const std::optional<QString>& editableValue) {
    SurfaceSignals observed;
    observed.bundleID = signature.appBundleID;
    observed.axRole = signature.role;
    observed.axSubrole = signature.subrole;
    observed.docURLHost = signature.docURLHost;
    observed.docURLPath = signature.docURLPath;
    observed.windowTitle = signature.title;
    observed.fieldSignature = signature;
    observed.editableValue = editableValue;
    return SurfaceProfileResolver::resolve(observed);
}

bool isCodeEditor(EditableSurfaceKind kind) {
    return kind == EditableSurfaceKind::cursorMonacoEditor || kind == EditableSurfaceKind::vsCodeMonacoEditor;
}

bool isDeveloperChat(const SurfaceProfile& profile) {
    return PasteIntegrityAdapterResolver::resolve(profile, std::nullopt).kind == PasteIntegrityAdapterKind::developerChat;
}

QString withoutLineBreaks(const QString& text) {
    const auto units = nonNewlineUnits(text);
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

bool isLineBreakOrWhitespace(QChar c) { return c.isSpace() || isWhitespaceScalar(c.unicode()); }

// The UTF-16 offset in `text` where `k` units that are not line breaks lie
// before it; line breaks before the point stay on its left, except at 0.
std::optional<qsizetype> offsetAfterNonNewlineUnits(const QString& text, qsizetype k) {
    if (k == 0) return 0;
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const bool lineBreak = u == 0x0A || u == 0x0B || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
        if (!lineBreak) offsets.push_back(i);
    }
    if (qsizetype(offsets.size()) < k) return std::nullopt;
    if (qsizetype(offsets.size()) == k) return text.size();
    return offsets[std::size_t(k)];
}

std::optional<qsizetype> provenInsertionStart(const QString& beforeNN, const QString& afterNN,
                                              const QString& insertionNN, const QString& semanticNN) {
    const qsizetype semanticOffset = insertionNN.indexOf(semanticNN);
    if (semanticOffset < 0 || insertionNN.indexOf(semanticNN, semanticOffset + 1) >= 0) return std::nullopt;
    int examined = 0;
    std::optional<qsizetype> match;
    for (qsizetype at = afterNN.indexOf(insertionNN); at >= 0; at = afterNN.indexOf(insertionNN, at + 1)) {
        if (examined >= DeveloperComposerInsertionProof::maxExaminedOccurrences) return std::nullopt;
        ++examined;
        if (QString(afterNN).remove(at, insertionNN.size()) != beforeNN) continue;
        if (match) return std::nullopt;
        match = at;
    }
    return match;
}

} // namespace

QString rawValue(Failure failure) {
    for (const auto& [value, name] : failureNames) {
        if (value == failure) return QString::fromLatin1(name);
    }
    return {};
}

template <>
std::optional<Failure> fromRaw<Failure>(QStringView raw) {
    for (const auto& [value, name] : failureNames) {
        if (raw == QLatin1String(name)) return value;
    }
    return std::nullopt;
}

bool PasteSpanLocator::requiresExactDeveloperComposerDictationSource(const PrePasteSnapshot& pre) {
    SurfaceProfile profile = resolvedSurface(pre.fieldSignature, pre.fullValueBefore);
    if (isCodeEditor(profile.surfaceKind)) return false;
    if (pre.surfaceKind == EditableSurfaceKind::cursorChatComposer ||
        pre.surfaceKind == EditableSurfaceKind::vsCodeChatComposer ||
        pre.surfaceKind == EditableSurfaceKind::vsCodeAgentComposer) {
        profile.surfaceKind = *pre.surfaceKind;
    }
    return isDeveloperChat(profile);
}

bool PasteSpanLocator::canVerifyEmptyDeveloperComposerDictation(const PrePasteSnapshot& pre,
                                                                const HostFieldSignature& postSignature,
                                                                std::uint64_t postElementIdentity,
                                                                std::optional<std::uint64_t> postWindowIdentity,
                                                                const QString& insertedText) {
    if (isCodeEditor(resolvedSurface(pre.fieldSignature, std::nullopt).surfaceKind)) return false;
    if (insertedText.isEmpty()) return false;
    if (!SurfaceProfileResolver::isEmptyAuthorshipValue(pre.fullValueBefore, pre.fieldSignature)) return false;
    if (pre.selectedRangeBefore || pre.caretRangeBefore != TextRange{0, 0}) return false;
    const auto pid = pre.fieldSignature.pid;
    if (!pid || *pid <= 0 || postSignature.pid != pid) return false;
    if (!pre.fieldSignature.matchesForContentBoundWrite(postSignature)) return false;
    if (pre.elementIdentity != postElementIdentity) return false;
    if (!pre.windowIdentity || !postWindowIdentity || *pre.windowIdentity != *postWindowIdentity) return false;
    return isDeveloperChat(resolvedSurface(postSignature, pre.fullValueBefore));
}

bool PasteSpanLocator::isCodexEmptyComposerHint(const PrePasteSnapshot& pre) {
    if (pre.fieldSignature.appBundleID != QLatin1String("com.openai.codex") ||
        pre.fieldSignature.role != QLatin1String("AXTextArea") || !pre.fullValueBefore) {
        return false;
    }
    const QString hint = trimmedWhitespace(*pre.fullValueBefore);
    return hint == QLatin1String("Work with ChatGPT") || hint == QLatin1String("Do Anything") ||
           hint == QLatin1String("Do anything");
}

std::optional<QString> PasteSpanLocator::emptyFieldInsertionRefusal(
    const PrePasteSnapshot& pre, const HostFieldSignature& post, std::optional<std::uint64_t> postElementIdentity,
    std::optional<std::uint64_t> postWindowIdentity, const std::optional<QString>& fullValueAfter,
    const QString& insertedText) {
    const auto refuse = [](const char* reason) { return std::optional<QString>(QString::fromLatin1(reason)); };
    const auto& before = pre.fieldSignature;
    const bool plainRole = before.role == QLatin1String("AXTextArea") || before.role == QLatin1String("AXTextField");
    const QString secure = QStringLiteral("AXSecureTextField");
    if (!plainRole || post.role != before.role || before.subrole == secure || post.subrole == secure) {
        return refuse("unsupported_role");
    }
    if (!before.pid || *before.pid <= 0 || post.pid != before.pid) return refuse("process_mismatch_or_missing");
    if (!before.matchesForContentBoundWrite(post)) return refuse("field_mismatch");
    if (!pre.elementIdentity || pre.elementIdentity != postElementIdentity) return refuse("element_mismatch_or_missing");
    if (!pre.windowIdentity || pre.windowIdentity != postWindowIdentity) return refuse("window_mismatch_or_missing");
    if ((pre.selectedRangeBefore && pre.selectedRangeBefore->isSelection()) ||
        (pre.caretRangeBefore && pre.caretRangeBefore->length != 0)) {
        return refuse("active_selection");
    }
    if (pre.selectedTextBefore && !pre.selectedTextBefore->isEmpty() && !pre.caretRangeBefore) {
        return refuse("selection_without_collapsed_caret");
    }
    if (pre.nativeCaretBoundary && !pre.nativeCaretBoundary->matches(pre)) return refuse("stale_native_boundary");
    if (!pre.fullValueBefore) return refuse("before_unreadable");
    const QString& valueBefore = *pre.fullValueBefore;
    if (!std::all_of(valueBefore.begin(), valueBefore.end(), isLineBreakOrWhitespace) && !isCodexEmptyComposerHint(pre)) {
        return refuse("before_not_empty_or_hint");
    }
    if (!fullValueAfter) return refuse("after_unreadable");
    if (fullValueAfter->size() > maxTextLength || insertedText.size() > maxTextLength) return refuse("receipt_size_limit");
    const auto inserted = nonNewlineUnits(insertedText);
    if (inserted.empty()) return refuse("empty_insertion");
    if (nonNewlineUnits(valueBefore) == inserted) return refuse("no_observed_transition");
    if (nonNewlineUnits(*fullValueAfter) != inserted) return refuse("incomplete_or_different_after");
    return std::nullopt;
}

std::optional<TextRange> DeveloperComposerInsertionProof::semanticRange(
    const QString& sourceBefore, const QString& sourceAfter, const QString& insertionText, const QString& semanticText,
    const QString& markerDocumentBefore, std::optional<qsizetype> markerCaretBefore) {
    using PasteTextEquivalenceEngine::developerChatWholeSourceMatchesAXField;
    using PasteTextEquivalenceEngine::newlineEquivalentReplacementRange;
    if (sourceBefore.isEmpty() || !markerCaretBefore) return std::nullopt;
    const qsizetype caret = *markerCaretBefore;
    if (caret < 0 || caret > markerDocumentBefore.size()) return std::nullopt;
    if (caret > 0 && caret < markerDocumentBefore.size() && markerDocumentBefore.at(caret - 1).isHighSurrogate() &&
        markerDocumentBefore.at(caret).isLowSurrogate()) {
        return std::nullopt;
    }
    for (const QString* text : {&markerDocumentBefore, &sourceBefore, &sourceAfter, &insertionText, &semanticText}) {
        if (text->size() > maxTextLength) return std::nullopt;
    }
    if (!developerChatWholeSourceMatchesAXField(sourceBefore, markerDocumentBefore)) return std::nullopt;
    const QString beforeNN = withoutLineBreaks(sourceBefore);
    const QString afterNN = withoutLineBreaks(sourceAfter);
    const QString insertionNN = withoutLineBreaks(insertionText);
    const QString semanticNN = withoutLineBreaks(semanticText);
    if (afterNN.isEmpty() || insertionNN.isEmpty() || semanticNN.isEmpty()) return std::nullopt;
    const auto k = provenInsertionStart(beforeNN, afterNN, insertionNN, semanticNN);
    if (!k) return std::nullopt;
    const auto offset = offsetAfterNonNewlineUnits(sourceBefore, *k);
    if (!offset) return std::nullopt;
    if (!developerChatWholeSourceMatchesAXField(sourceBefore.left(*offset), markerDocumentBefore.left(caret)) ||
        !developerChatWholeSourceMatchesAXField(sourceBefore.mid(*offset), markerDocumentBefore.mid(caret))) {
        return std::nullopt;
    }
    const auto inserted = newlineEquivalentReplacementRange(sourceBefore, TextRange{*offset, 0}, insertionText, sourceAfter);
    if (!inserted) return std::nullopt;
    const qsizetype semanticAt = insertionText.indexOf(semanticText);
    if (semanticAt < 0) return std::nullopt;
    const auto semantic =
        newlineEquivalentReplacementRange(insertionText, TextRange{semanticAt, semanticText.size()}, semanticText,
                                          sourceAfter.mid(inserted->location, inserted->length));
    if (!semantic) return std::nullopt;
    return TextRange{inserted->location + semantic->location, semantic->length};
}

std::optional<NativeLiteralParagraphAppendProof::Source> NativeLiteralParagraphAppendProof::source(
    const std::optional<QString>& html, const std::optional<QString>& copiedText, const QString& axValue) {
    static const QRegularExpression paragraph(
        QStringLiteral("^<p(?:\\s+data-pm-slice\\s*=\\s*(?:\"[^\"]*\"|'[^']*'))?\\s*>"),
        QRegularExpression::CaseInsensitiveOption);
    if (!html || !copiedText || utf8Length(*html) > maxHTMLBytes || copiedText->size() > maxTextLength ||
        axValue.size() > maxTextLength) {
        return std::nullopt;
    }
    const auto fragments = HTMLToDelta::nativeParagraphHTML(*html);
    if (!fragments || fragments->isEmpty()) return std::nullopt;
    for (const QString& fragment : *fragments) {
        if (!paragraph.match(fragment).hasMatch()) return std::nullopt;
    }
    const auto withCopy = CanonicalMarkdownProjector::claudePlainParagraphProjection(*html, copiedText);
    const auto bare = CanonicalMarkdownProjector::claudePlainParagraphProjection(*html, std::nullopt);
    if (!withCopy || !bare) return std::nullopt;
    const auto literal = nonNewlineUnits(withCopy->literalSource);
    if (literal != nonNewlineUnits(bare->literalSource) || literal != nonNewlineUnits(axValue) || literal.empty()) {
        return std::nullopt;
    }
    return Source{withCopy->literalSource, axValue};
}

} // namespace vesk
