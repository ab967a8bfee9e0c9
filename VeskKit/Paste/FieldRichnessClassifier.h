#pragma once

#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/RichSelectionCapture.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

// Whether a copied selection or whole field holds rich content that a plain
// replacement would destroy.
class FieldRichnessClassifier {
public:
    FieldRichnessClassifier() = delete;

    static FieldRichness classify(const RichSelectionCapture& capture);
    // A rich tag opens, a rich style is set, or there are two blocks or more.
    static bool htmlIndicatesRichContent(const QString& html);
    // Earlier observations can upgrade a measurement to rich, never
    // downgrade it.
    static FieldRichness combineWithUpgradeOnlyPriors(FieldRichness measured,
                                                      const std::vector<std::optional<FieldRichness>>& priors);

private:
    static bool containsRichTag(const QString& lowerHTML);
    static bool containsOpeningTag(const QString& tag, const QString& lowerHTML);
    static bool containsRichStyle(const QString& lowerHTML);
    static qsizetype openTagCount(const QString& tag, const QString& lowerHTML);
    static qsizetype blockStructureCount(const QString& lowerHTML);
    static bool outerWrapperIsOnlyBlock(const QString& tag, const QString& lowerHTML);
    static FieldRichness plainOrUnknown(const RichSelectionCapture& capture);
};

// Whether the whole field may be replaced with plain text.
struct WholeFieldPlainReplacementDecision {
    enum Value { allowPlain, refuseRich, refuseUnknown, refusePolicy };

    static Value decide(FieldRichness measuredRichness, bool richFieldGuardEnabled,
                        const std::optional<SurfaceProfile>& profile);
    // The case name, as logs carry it.
    static QString name(Value value);
};

// Whether a replacement in the Codex composer can be written as a plain
// splice because every text involved is basic prose.
class VerifiedBasicProsePlainSplice {
public:
    VerifiedBasicProsePlainSplice() = delete;

    static bool canRepresent(const SurfaceProfile& profile, const RichSelectionCapture& capture,
                             const QString& copiedWholeField, const QString& ownedSemanticText,
                             const QString& replacementText, const QString& reconstructedWholeField);
};

} // namespace vesk
