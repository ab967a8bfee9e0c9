#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PasteSpanWriteCapability.h"
#include "VeskKit/Paste/PasteTransactionOutcome.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace vesk {

// The Claude composer's whole document after a replacement, and the
// replacement as it stands inside it (indentation included).
struct ClaudeCanonicalWholeFieldReplacementPlan {
    QString canonicalMarkdown;
    QString embeddedTargetCanonicalMarkdown;
    bool operator==(const ClaudeCanonicalWholeFieldReplacementPlan&) const = default;
};

// Where this system's own text lies in a copy of the whole field.
struct TrustedPasteWholeFieldSplicePlan {
    TextRange range;
    QString selectedText;
    bool operator==(const TrustedPasteWholeFieldSplicePlan&) const = default;
};

enum class TrustedPasteWriteStrategy { wholeFieldOwned, freshWholeFieldSearch };
QString rawValue(TrustedPasteWriteStrategy strategy);
template <>
std::optional<TrustedPasteWriteStrategy> fromRaw<TrustedPasteWriteStrategy>(QStringView raw);

struct TrustedPasteAttemptEligibility {
    struct Eligible {
        TrustedPasteWriteStrategy strategy;
        bool operator==(const Eligible&) const = default;
    };
    struct Rejected {
        QString reason;
        bool operator==(const Rejected&) const = default;
    };
    std::variant<Eligible, Rejected> value;
    bool operator==(const TrustedPasteAttemptEligibility&) const = default;
};

// The remembered range is selected in the host, ready for a copy probe.
enum class PasteSpanCopyProbeSelectionPreparation { exactRangeSelected };

// A prepared replacement of a remembered span, with the plans of the hosts
// that need more than a plain write of the range.
struct PasteSpanReplacementPreparation {
    QString targetBundleID;
    HostFieldSignature fieldSignature;
    std::optional<std::uint64_t> elementIdentity;
    std::optional<std::uint64_t> windowIdentity;
    std::optional<QString> fullValueBefore;
    TextRange replacementRange;
    QString currentTargetText;
    PasteProofTier proofTier = PasteProofTier::none;
    std::optional<EditableSurfaceKind> surfaceKind;
    bool selectionOwnsWholeField = false;
    PasteSpanWriteCapability writeCapability = PasteSpanWriteCapability::atomicRange;

    bool operator==(const PasteSpanReplacementPreparation&) const = default;

    // `range` in UTF-16 units of `document`; a block replacement never shares
    // a line with the text around it.
    static ClaudeCanonicalWholeFieldReplacementPlan claudeCanonicalReplacementPlan(const QString& document,
                                                                                   const TextRange& range,
                                                                                   const QString& replacement);
    static bool claudeReplacementRequiresBlockIsolation(const QString& replacement);
    static QString canonicalLineFragmentAfterTarget(const QString& after);
    // The one window of document lines whose lines, indentation aside, are
    // the target's (two lines at least), re-indented with the window's.
    static std::optional<ClaudeCanonicalWholeFieldReplacementPlan> replacingUniqueRelativeCanonicalLinesPlan(
        const QString& document, const QString& target, const QString& replacement);
};

namespace PasteSpanLocator {

std::optional<TrustedPasteWholeFieldSplicePlan> trustedPasteWholeFieldSplicePlan(const QString& ownedText,
                                                                                 const QString& copiedWholeField,
                                                                                 bool allowProseNewlineProjection);
// Where a text that must stay at the end of the field begins (one final
// line break tolerated after it).
std::optional<qsizetype> claudePreservedSuffixStart(const QString& text, const QString& value,
                                                    qsizetype minimumLocation);
std::optional<TextRange> claudeExactVisibleTargetRange(const QString& target, const QString& value,
                                                       const TextRange& bound);

} // namespace PasteSpanLocator

} // namespace vesk
