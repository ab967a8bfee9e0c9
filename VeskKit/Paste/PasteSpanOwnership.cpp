#include "VeskKit/Paste/PasteSpanLocator.h"

#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/ObsidianLivePreviewProjection.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

namespace vesk::PasteSpanLocator {

namespace {

constexpr qsizetype kMaxLiteralUnits = 40000;

using Kind = PasteIntegrityAdapterKind;

PasteSpanVerification refuse(const char* reason) {
    return PasteSpanVerification::rejected(QString::fromLatin1(reason));
}

QString textAt(const QString& value, const TextRange& range) {
    return value.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

bool usable(const TextRange& range, const QString& text) {
    return range.location >= 0 && range.length > 0 && range.isValid(text);
}

bool isEquivalenceKind(Kind kind) {
    return kind == Kind::slackTexty || kind == Kind::developerChat || kind == Kind::nativeRich
           || kind == Kind::browserRich || kind == Kind::blockDocument;
}

bool storedAtStartWithoutAnchors(const LastVeskPasteCandidate& c) {
    return c.storedRange.location == 0 && c.prefixAnchor.isEmpty() && c.suffixAnchor.isEmpty();
}

struct Span {
    TextRange range;
    QString text;
};

class Ownership {
public:
    Ownership(const LastVeskPasteCandidate& candidate, const HostFieldSignature& current,
              const PasteIntegrityAdapter& adapter)
        : c(candidate), m_current(current), m_adapter(adapter) {}

    std::optional<Span> ownedSpanAfterPaste(const QString& after) const {
        const TextRange& stored = c.storedRange;
        if (usable(stored, after)) {
            const QString w = textAt(after, stored);
            const qsizetype lead = c.leadingBoundaryText.size();
            const qsizetype trail = c.trailingBoundaryText.size();
            if (!c.semanticText.isEmpty() && w.size() == lead + c.semanticText.size() + trail
                && (lead == 0 || w.startsWith(c.leadingBoundaryText))
                && (trail == 0 || w.endsWith(c.trailingBoundaryText))) {
                const TextRange semantic{stored.location + lead, c.semanticText.size()};
                if (usable(semantic, after)) return Span{semantic, textAt(after, semantic)};
            }
        }
        for (const auto& range : {c.context.veskPasteRange, c.context.selectedRange}) {
            if (!range || !usable(*range, after) || range->location < stored.location || range->end() > stored.end()) {
                continue;
            }
            const QString text = textAt(after, *range);
            if (text == c.semanticText
                || (isEquivalenceKind(m_adapter.kind) && PasteTextEquivalenceEngine::equivalent(c.semanticText, text, m_adapter))
                || PasteTextEquivalenceEngine::nonNewlineUnits(text) == PasteTextEquivalenceEngine::nonNewlineUnits(c.semanticText)) {
                return Span{*range, text};
            }
        }
        if (usable(stored, after)) return Span{stored, textAt(after, stored)};
        return std::nullopt;
    }

    bool deliveredSourceSubspanProven() const {
        const bool surface = m_adapter.kind == Kind::developerChat
                             || (m_adapter.allowsNativeSourceReadback && c.surfaceKind == EditableSurfaceKind::discordComposer);
        if (!surface || !c.deliveredCanonicalMarkdown) return false;
        const QString& delivered = *c.deliveredCanonicalMarkdown;
        return usable(c.storedRange, delivered) && textAt(delivered, c.storedRange) == c.semanticText
               && c.storedRange != TextRange{0, delivered.size()};
    }

    std::optional<Span> literalSourceSpan(const QString& after) const {
        if (!deliveredSourceSubspanProven()) return ownedSpanAfterPaste(after);
        if (!semanticIsPlain()) return std::nullopt;
        const auto range = exactLiteralAXRangeForVerifiedSource(c);
        if (!range || !usable(*range, after)) return std::nullopt;
        return Span{*range, textAt(after, *range)};
    }

    std::optional<QString> ownedTextAfterPaste(const QString& after, const QString& owned) const {
        if (const auto span = ownedSpanAfterPaste(after)) return span->text;
        const bool atStart = storedAtStartWithoutAnchors(c) && !after.isEmpty();
        if (atStart && c.storedRange.length != after.size()) return after;
        if (usable(c.storedRange, after)) {
            const QString text = textAt(after, c.storedRange);
            if (text == owned || (isEquivalenceKind(m_adapter.kind) && PasteTextEquivalenceEngine::equivalent(owned, text, m_adapter))) {
                return text;
            }
        }
        if (atStart) return after;
        return std::nullopt;
    }

    bool semanticIsPlain() const {
        return BasicSelectedReplacementAdmission::basicPlainText(c.semanticText).has_value();
    }

    bool deliveredIsPlainProse() const {
        return HeyVeskMarkdownDocument::isPlainProse(c.deliveredCanonicalMarkdown.value_or(c.semanticText));
    }

    bool semanticTextMatchesVisibleField(const QString& value) const {
        const QuillDelta delta = ConstrainedMarkdown::parse(c.semanticText);
        if (const auto document = PasteStructuralDocument::from(delta)) {
            const auto match = document->readbackMatch(value, m_adapter);
            if (match != PasteStructuralReadbackMatch::mismatched) return true;
        }
        const bool claude = m_current.appBundleID == CanonicalMarkdownProjector::kClaudeBundleID;
        if (claude) {
            if (const auto source = CanonicalMarkdownProjector::claudeLiteralParagraphSource(c.semanticText, false);
                source && CanonicalMarkdownProjector::claudeAXRowsMatchLiteralSource(value, *source)) {
                return true;
            }
        }
        return CanonicalMarkdownProjector::deltaMatchesVisibleText(delta, value, m_current.appBundleID, claude);
    }

    EditContext context(const QString& target, const QString& full, const TextRange& range) const {
        return EditContext::fromFieldValue(target, full, range, c.fieldSignature.appName, c.fieldSignature.role);
    }

    PasteSpanVerification exactSpan(const QString& value, const TextRange& range, const QString& found) const {
        EditContext ctx = context(c.semanticText, value, range);
        ctx.editScope = EditScopeKind::lastVeskPaste;
        ctx.originalVeskPasteText = EditContext::keptWhenNotBlank(c.insertedText);
        ctx.currentVeskPasteText = EditContext::keptWhenNotBlank(found);
        ctx.veskPasteRange = range;
        return safe(range, c.semanticText, range, found, std::move(ctx), PasteProofTier::exact);
    }

    PasteSpanVerification wholeField(const QString& value, PasteProofTier tier) const {
        const TextRange whole{0, value.size()};
        return safe(whole, c.semanticText, whole, value,
                    context(c.semanticText, c.semanticText, TextRange{0, c.semanticText.size()}), tier);
    }

    static PasteSpanVerification safe(const TextRange& replacement, const QString& target, const TextRange& paste,
                                      const QString& pasteText, EditContext context, PasteProofTier tier) {
        PasteSpanVerification verification;
        verification.replacementRange = replacement;
        verification.currentTargetText = target;
        verification.currentPasteRange = paste;
        verification.currentVeskPasteText = pasteText;
        verification.context = std::move(context);
        verification.proofTier = tier;
        return verification;
    }

    const LastVeskPasteCandidate& c;

private:
    const HostFieldSignature& m_current;
    const PasteIntegrityAdapter& m_adapter;
};

} // namespace

std::optional<TextRange> exactLiteralAXRangeForVerifiedSource(const LastVeskPasteCandidate& c) {
    if (c.isProvisional != false || !c.deliveredCanonicalMarkdown || !c.fullValueAfter) return std::nullopt;
    const QString& delivered = *c.deliveredCanonicalMarkdown;
    const QString& after = *c.fullValueAfter;
    if (delivered.isEmpty() || delivered.size() > kMaxLiteralUnits || after.size() > kMaxLiteralUnits
        || c.insertedText.isEmpty() || !c.storedRange.isValid(delivered)) {
        return std::nullopt;
    }
    const auto unique = [&c](const QString& text) -> std::optional<TextRange> {
        const qsizetype first = text.indexOf(c.insertedText);
        if (first < 0 || text.indexOf(c.insertedText, first + 1) >= 0) return std::nullopt;
        return TextRange{first, c.insertedText.size()};
    };
    if (unique(delivered) != c.storedRange) return std::nullopt;
    const auto landed = unique(after);
    if (!landed) return std::nullopt;
    if (after == delivered) return landed;
    if (c.surfaceKind == EditableSurfaceKind::discordComposer && c.fieldSignature.appBundleID == u"com.hnc.Discord"
        && CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(delivered, after)) {
        return landed;
    }
    return std::nullopt;
}

bool canonicalCandidateOwnsWholeField(const LastVeskPasteCandidate& c, const QString& value,
                                      const PasteIntegrityAdapter& adapter) {
    if (!adapter.allowsNativeCanonicalReadback || !storedAtStartWithoutAnchors(c)) return false;
    if (c.verifiedWholeFieldCanonicalMarkdown && !c.verifiedWholeFieldCanonicalMarkdown->isEmpty()
        && c.verifiedWholeFieldCanonicalMarkdown == c.deliveredCanonicalMarkdown
        && (*c.verifiedWholeFieldCanonicalMarkdown == c.semanticText
            || (c.storedRange.length == value.size() && value == c.insertedText))
        && c.isProvisional == false && c.fullValueAfter == value) {
        return true;
    }
    SurfaceSignals surfaceSignals;
    surfaceSignals.bundleID = c.fieldSignature.appBundleID;
    surfaceSignals.axRole = c.fieldSignature.role;
    surfaceSignals.axSubrole = c.fieldSignature.subrole;
    surfaceSignals.fieldSignature = c.fieldSignature;
    surfaceSignals.editableValue = value;
    const SurfaceProfile profile = SurfaceProfileResolver::resolve(surfaceSignals);
    if (std::find(profile.adapters.begin(), profile.adapters.end(), SurfaceAdapter::claudeProseMirror)
        == profile.adapters.end()) {
        return false;
    }
    const QString text = c.lastReplacementText && !c.lastReplacementText->isEmpty() ? *c.lastReplacementText : c.insertedText;
    if (c.storedRange.length == value.size() && PasteTextEquivalenceEngine::equivalent(text, value, adapter)) return true;
    const QString markdown = c.deliveredCanonicalMarkdown && !c.deliveredCanonicalMarkdown->isEmpty()
                                 ? *c.deliveredCanonicalMarkdown
                                 : c.semanticText;
    if (markdown.isEmpty()) return false;
    const bool claude = c.fieldSignature.appBundleID == CanonicalMarkdownProjector::kClaudeBundleID;
    if (claude) {
        if (const auto source = CanonicalMarkdownProjector::claudeLiteralParagraphSource(markdown, false);
            source && CanonicalMarkdownProjector::claudeAXRowsMatchLiteralSource(value, *source)) {
            return true;
        }
    }
    return CanonicalMarkdownProjector::deltaMatchesVisibleText(ConstrainedMarkdown::parse(markdown), value,
                                                               c.fieldSignature.appBundleID, claude);
}

PasteSpanVerification verifyUnmodifiedVeskOwnership(
    const LastVeskPasteCandidate& c, const HostFieldSignature& current, const std::optional<QString>& currentValue,
    const std::optional<TextRange>&, std::optional<std::uint64_t> elementIdentity,
    std::optional<std::uint64_t> windowIdentity, const std::optional<QString>& currentRichContentFingerprint,
    const std::optional<NativeContentStructureObservation>& currentNativeStructure, const PasteIntegrityAdapter& adapter) {
    if (c.fieldSignature.pid && c.fieldSignature.pid != current.pid) return refuse("vesk_owned_process_changed");
    if (c.elementIdentity && c.elementIdentity != elementIdentity) return refuse("vesk_owned_field_identity_changed");
    if (c.windowIdentity && c.windowIdentity != windowIdentity) return refuse("vesk_owned_window_changed");
    if (c.isProvisional == true && !c.isRecoverableKnownEmptyAuthorship() && !c.isRecoverablePostedBasicSelectedEdit()) {
        return refuse("vesk_owned_field_snapshot_provisional");
    }
    const QString owned = c.lastReplacementText && !c.lastReplacementText->isEmpty() ? *c.lastReplacementText : c.insertedText;
    const bool sameSurface = c.fieldSignature.matches(current) || c.fieldSignature.isCompatibleTextSurface(current);
    if (!sameSurface || !c.fullValueAfter || !currentValue) return refuse("vesk_owned_field_snapshot_unavailable");
    const QString& after = *c.fullValueAfter;
    const QString& value = *currentValue;
    const Ownership o(c, current, adapter);

    if (c.surfaceKind == EditableSurfaceKind::obsidianMarkdownEditor && o.semanticIsPlain() && c.fullValueBefore) {
        std::optional<TextRange> site;
        if (c.selectedRangeBefore && c.selectedRangeBefore->location >= 0 && c.selectedRangeBefore->length >= 1) {
            site = c.selectedRangeBefore;
        } else {
            site = c.caretRangeBefore;
        }
        const QString replacement = c.leadingBoundaryText + c.semanticText + c.trailingBoundaryText;
        const auto landed = site ? ObsidianLivePreviewProjection::insertionRange(*c.fullValueBefore, *site, replacement, after)
                                 : std::nullopt;
        if (landed && *landed == c.storedRange && landed->isValid(after) && textAt(after, *landed) == c.insertedText) {
            const auto found = ObsidianLivePreviewProjection::ranges(c.semanticText, value);
            if (found.empty()) return refuse("obsidian_owned_text_changed_or_missing");
            if (found.size() > 1) return refuse("duplicate_vesk_owned_text_after_relocation");
            const TextRange r = found.front();
            PasteSpanVerification verification = o.exactSpan(value, r, textAt(value, r));
            verification.proofTier = PasteProofTier::strong;
            return verification;
        }
    }

    const bool unchanged = value == after;
    const bool proseNewlines = adapter.acceptsProseNewlineReadback() && o.deliveredIsPlainProse();
    if (const auto span = o.literalSourceSpan(after); span && o.semanticIsPlain()) {
        const auto hits = ranges(span->text, value);
        if (!unchanged) {
            if (hits.size() >= 2) return refuse("duplicate_vesk_owned_text_after_relocation");
            if (proseNewlines && PasteTextEquivalenceEngine::newlineProjectedRanges(span->text, value, 2).size() > 1) {
                return refuse("duplicate_vesk_owned_text_after_relocation");
            }
        }
        std::optional<TextRange> relocated;
        if (unchanged && span->range.isValid(value) && textAt(value, span->range) == span->text) {
            relocated = span->range;
        } else if (hits.size() == 1) {
            relocated = hits.front();
        }
        if (relocated) return o.exactSpan(value, *relocated, textAt(value, *relocated));
    }

    if (!unchanged) {
        const auto t = o.ownedTextAfterPaste(after, owned);
        const auto hits = t ? ranges(*t, value) : std::vector<TextRange>{};
        if (hits.size() >= 2) return refuse("duplicate_vesk_owned_text_after_relocation");
        if (hits.empty()) {
            const auto ownedSpan = o.ownedSpanAfterPaste(after);
            if (proseNewlines && ownedSpan) {
                const auto projected = PasteTextEquivalenceEngine::newlineProjectedRanges(ownedSpan->text, value, 2);
                if (projected.size() == 2) return refuse("duplicate_vesk_owned_text_after_relocation");
                if (projected.size() == 1 && usable(projected.front(), value)) {
                    const QString found = textAt(value, projected.front());
                    if (PasteTextEquivalenceEngine::nonNewlineUnits(found)
                        == PasteTextEquivalenceEngine::nonNewlineUnits(ownedSpan->text)) {
                        return o.exactSpan(value, projected.front(), found);
                    }
                    return refuse("vesk_owned_text_changed");
                }
            }
            if (t) return refuse("vesk_owned_text_changed");
        } else if (storedAtStartWithoutAnchors(c) && c.storedRange.length != after.size()) {
            return o.exactSpan(value, hits.front(), *t);
        }
    } else {
        if (c.richContentFingerprint) {
            if (!currentRichContentFingerprint) return refuse("vesk_owned_rich_snapshot_unavailable");
            if (*currentRichContentFingerprint != *c.richContentFingerprint) return refuse("vesk_owned_rich_field_changed");
        }
        if (c.nativeStructure && !c.nativeStructure->matchesForReuse(currentNativeStructure)) {
            const bool bothProven = c.nativeStructure->provenFingerprint() && currentNativeStructure
                                    && currentNativeStructure->provenFingerprint();
            return refuse(bothProven ? "vesk_owned_structure_changed" : "vesk_owned_structure_snapshot_unavailable");
        }
        if (o.deliveredSourceSubspanProven()) {
            const bool windowIntact = c.windowIdentity && windowIdentity && c.windowIdentity == windowIdentity;
            bool elementIntact = c.elementIdentity == elementIdentity;
            if (!c.elementIdentity && elementIdentity) {
                elementIntact = c.surfaceKind == EditableSurfaceKind::discordComposer && c.fieldSignature.matches(current);
            }
            if (!c.fieldSignature.isCompatibleTextSurface(current) || !windowIntact || !elementIntact) {
                return refuse("developer_chat_span_receipt_changed");
            }
            const TextRange whole{0, value.size()};
            EditContext ctx = o.context(c.semanticText, value, whole);
            ctx.editScope = EditScopeKind::lastVeskPaste;
            ctx.originalVeskPasteText = EditContext::keptWhenNotBlank(c.insertedText);
            ctx.currentVeskPasteText = EditContext::keptWhenNotBlank(c.semanticText);
            ctx.veskPasteRange = whole;
            return Ownership::safe(whole, c.semanticText, whole, c.semanticText, std::move(ctx), PasteProofTier::strong);
        }
    }

    if (!value.isEmpty() && sameSurface && canonicalCandidateOwnsWholeField(c, value, adapter)) {
        return o.wholeField(value, PasteProofTier::strong);
    }
    if (adapter.kind == Kind::developerChat && sameSurface && c.elementIdentity && elementIdentity
        && c.elementIdentity == elementIdentity && c.windowIdentity && windowIdentity && c.windowIdentity == windowIdentity
        && unchanged && storedAtStartWithoutAnchors(c) && c.deliveredCanonicalMarkdown
        && !c.deliveredCanonicalMarkdown->isEmpty()) {
        const TextRange whole{0, value.size()};
        EditContext ctx = o.context(value, value, whole);
        ctx.targetText = *c.deliveredCanonicalMarkdown;
        ctx.editScope = EditScopeKind::lastVeskPaste;
        ctx.originalVeskPasteText = EditContext::keptWhenNotBlank(c.insertedText);
        ctx.currentVeskPasteText = EditContext::keptWhenNotBlank(value);
        ctx.veskPasteRange = whole;
        return Ownership::safe(whole, *c.deliveredCanonicalMarkdown, whole, value, std::move(ctx), PasteProofTier::strong);
    }

    const PasteSpanVerification v = verify(c, current, value, std::nullopt, elementIdentity, windowIdentity, adapter);
    if (!v.status.isSafe()) return v;
    const bool wholeDiscord = adapter.allowsNativeSourceReadback && c.storedRange == TextRange{0, owned.size()}
                              && c.prefixAnchor.isEmpty() && c.suffixAnchor.isEmpty()
                              && CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(owned, value);
    const bool wholeSlack = adapter.kind == Kind::slackTexty && storedAtStartWithoutAnchors(c)
                            && o.semanticTextMatchesVisibleField(value);
    if (canonicalCandidateOwnsWholeField(c, value, adapter) || wholeDiscord || wholeSlack) {
        return o.wholeField(value, v.proofTier);
    }
    if (!v.currentVeskPasteText) return refuse("vesk_owned_text_unreadable");
    if (*v.currentVeskPasteText != owned
        && (!isEquivalenceKind(adapter.kind) || !PasteTextEquivalenceEngine::equivalent(owned, *v.currentVeskPasteText, adapter))) {
        return refuse("vesk_owned_text_changed");
    }
    std::optional<TextRange> r = v.context ? v.context->veskPasteRange : std::nullopt;
    if (!r) r = v.currentPasteRange;
    if (!r || !usable(*r, value)) return v;
    const TextRange semanticWhole{0, c.semanticText.size()};
    EditContext ctx = o.context(c.semanticText, c.semanticText, semanticWhole);
    ctx.editScope = EditScopeKind::lastVeskPaste;
    ctx.originalVeskPasteText = EditContext::keptWhenNotBlank(c.insertedText);
    ctx.currentVeskPasteText = EditContext::keptWhenNotBlank(v.currentVeskPasteText);
    ctx.veskPasteRange = semanticWhole;
    return Ownership::safe(*r, c.semanticText, v.currentPasteRange.value_or(*r), *v.currentVeskPasteText, std::move(ctx),
                           v.proofTier);
}

} // namespace vesk::PasteSpanLocator
