#include "VeskKit/Paste/LastVeskPasteCandidate.h"

namespace vesk {

std::optional<QString> NativeContentStructureObservation::provenFingerprint() const {
    if (!fingerprint || fingerprint->isEmpty()) return std::nullopt;
    return fingerprint;
}

bool NativeContentStructureObservation::matchesForReuse(
    const std::optional<NativeContentStructureObservation>& other) const {
    const auto mine = provenFingerprint();
    const auto theirs = other ? other->provenFingerprint() : std::nullopt;
    return mine && theirs && *mine == *theirs;
}

bool LastVeskPasteCandidate::isRecoverableKnownEmptyAuthorship() const {
    if (isProvisional != true || !fullValueBefore || !fullValueBefore->isEmpty()) return false;
    if (selectedRangeBefore && selectedRangeBefore->length > 0) return false;
    if (caretRangeBefore && caretRangeBefore->location != 0) return false;
    if (storedRange.location != 0 || !prefixAnchor.isEmpty() || !suffixAnchor.isEmpty()) return false;
    if (fullValueAfter != insertedText || storedRange.length != insertedText.size()) return false;
    const bool delivered = (deliveredLiteralSourceText && !deliveredLiteralSourceText->isEmpty())
                           || (deliveredCanonicalMarkdown && !deliveredCanonicalMarkdown->isEmpty());
    return delivered;
}

bool LastVeskPasteCandidate::isRecoverablePostedBasicSelectedEdit() const {
    if (isProvisional != true || !postedBasicTransactionID || !fieldSignature.pid || !elementIdentity
        || !windowIdentity) {
        return false;
    }
    if (!fullValueBefore || !fullValueAfter || *fullValueBefore == *fullValueAfter) return false;
    if (!selectedRangeBefore || !selectedRangeBefore->isValid(*fullValueBefore)) return false;
    if (!storedRange.isValid(*fullValueAfter)) return false;
    const bool plainSemantic = BasicSelectedReplacementAdmission::basicPlainText(semanticText).has_value();
    return plainSemantic && !deliveredCanonicalMarkdown && deliveredLiteralSourceText.has_value();
}

} // namespace vesk
