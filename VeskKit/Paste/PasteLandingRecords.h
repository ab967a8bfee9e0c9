#pragma once

// The evidence, verdicts and readbacks of landing verification. The raw
// values are written into diagnostics and must stay as they are.

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Diagnostics/PasteForensicDiff.h"
#include "VeskKit/Paste/DiscordEmojiReadback.h"
#include "VeskKit/Paste/LastVeskPasteCandidate.h"
#include "VeskKit/Paste/NativeLiteralReplacementBoundaryProof.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

enum class PasteLandingOutcome { landed, mismatched, unverifiable };

// On the canvas and chat surfaces a disagreeing readback alone does not
// make a landing mismatched.
enum class PasteLandingSurfaceKind { generic, sheetsCanvas, slackTexty };

enum class PasteMutationTruth { untouched, changedAsExpected, changedIncorrectly, unknown };

enum class PasteIntegrityMatchKind {
    exact,
    normalizedLineEndings,
    terminalNewline,
    newlineOnly,
    structural,
    structuralUnobservable,
    fieldUnchanged,
    wrongMutation,
    unreadable,
    targetMismatch,
};

enum class PasteSelectionProofOrigin { freshCopy, invocationBoundRange, strictSlackAXWholeField };

QString rawValue(PasteLandingOutcome value);
QString rawValue(PasteMutationTruth value);
QString rawValue(PasteIntegrityMatchKind value);
QString rawValue(PasteSelectionProofOrigin value);
template <>
std::optional<PasteLandingOutcome> fromRaw<PasteLandingOutcome>(QStringView raw);
template <>
std::optional<PasteMutationTruth> fromRaw<PasteMutationTruth>(QStringView raw);
template <>
std::optional<PasteIntegrityMatchKind> fromRaw<PasteIntegrityMatchKind>(QStringView raw);
template <>
std::optional<PasteSelectionProofOrigin> fromRaw<PasteSelectionProofOrigin>(QStringView raw);

// What a caller expected and what it read back from the field.
struct PasteLandingExpectation {
    QString expectedText;
    std::optional<QString> readbackText;
    // Where in the readback the expected text should stand.
    std::optional<TextRange> expectedRange;
    PasteLandingSurfaceKind surfaceKind = PasteLandingSurfaceKind::generic;
    // The caller saw the host change the field some other way.
    bool positiveWrongHostChange = false;

    bool operator==(const PasteLandingExpectation&) const = default;
};

// The readback that proved a landing.
struct PasteLandingVerifiedReadback {
    HostFieldSignature fieldSignature;
    std::uint64_t elementIdentity = 0;
    std::optional<std::uint64_t> windowIdentity;
    QString fullValueAfter;
    std::optional<TextRange> selectedRangeAfter;
    std::optional<TextRange> caretRangeAfter;
    // Present only when the readback proved the whole field.
    std::optional<QString> verifiedWholeFieldCanonicalMarkdown;
    std::optional<DiscordEmojiReadback::InsertedTarget> verifiedNativeSourceTarget;
    std::optional<QString> richContentFingerprint;
    std::optional<NativeContentStructureObservation> nativeStructure;

    bool operator==(const PasteLandingVerifiedReadback&) const = default;

    // A non-empty canonical Markdown equal to the one this readback proved.
    bool provesWholeFieldCanonical(const std::optional<QString>& canonicalMarkdown) const;

    // Keys are the field names; absent fields are left out, never null.
    nlohmann::json toJson() const;
    // Unknown keys are ignored; null reads as absent. Throws JsonDecodeError.
    static PasteLandingVerifiedReadback fromJson(const nlohmann::json& json);
};

struct PasteLandingReport {
    PasteLandingOutcome outcome = PasteLandingOutcome::unverifiable;
    // "ax_readback", "none" or the producer's own word.
    QString method;
    std::int64_t latencyMs = 0;
    std::optional<QString> integrityReason;
    std::optional<PasteLandingVerifiedReadback> verifiedReadback;

    bool operator==(const PasteLandingReport&) const = default;

    nlohmann::json toJson() const;
    static PasteLandingReport fromJson(const nlohmann::json& json);
};

// Everything the integrity engine may consult about one landing.
struct PasteIntegrityLandingEvidence {
    std::optional<QString> before;
    std::optional<QString> after;
    // Further readings of the value after, consulted when `after` proves nothing.
    std::vector<QString> alternateAfterValues;
    // The range of `before` the write replaces.
    std::optional<TextRange> expectedRange;
    QString expectedReplacement;
    std::optional<QString> originalSelectedText;
    std::optional<HostFieldSignature> expectedSignature;
    std::optional<std::uint64_t> expectedElementIdentity;
    std::optional<std::uint64_t> expectedWindowIdentity;
    std::optional<HostFieldSignature> currentSignature;
    std::optional<std::uint64_t> currentElementIdentity;
    std::optional<std::uint64_t> currentWindowIdentity;
    PasteIntegrityAdapter adapter;
    std::optional<QString> expectedCanonicalMarkdown;
    std::optional<QString> expectedSourceHTML;
    // The range of `before` the write owns; text outside it must survive.
    std::optional<TextRange> protectedSemanticRange;
    std::optional<NativeLiteralReplacementBoundaryProof> nativeLiteralReplacementBoundaryProof;
    std::optional<TextRange> nativeSourceOwnedRange;
    bool canonicalWholeFieldSelectionProven = false;
    bool canonicalEmptyFieldAuthorshipProven = false;
    std::optional<QString> nativeCopiedAfter;
    std::optional<QString> nativeCanonicalMarkdownAfter;
    bool nativeInlineFormattingProven = false;
    bool nativeReplacementFormattingProven = false;
    bool nativeRichListStructureProven = false;
    bool positiveWrongHostChange = false;

    bool operator==(const PasteIntegrityLandingEvidence&) const = default;
};

// The integrity engine's verdict on a landing, with a fixed snake_case reason.
struct PasteIntegrityLandingResult {
    PasteLandingOutcome outcome = PasteLandingOutcome::unverifiable;
    PasteMutationTruth mutationTruth = PasteMutationTruth::unknown;
    PasteIntegrityMatchKind matchKind = PasteIntegrityMatchKind::unreadable;
    QString reason;
    PasteForensicDiff forensicDiff;

    bool operator==(const PasteIntegrityLandingResult&) const = default;
};

// Everything the integrity engine may consult about a selection before it
// is replaced.
struct PasteSelectionIntegrityEvidence {
    QString expectedText;
    std::optional<QString> copiedText;
    PasteSelectionProofOrigin proofOrigin = PasteSelectionProofOrigin::freshCopy;
    HostFieldSignature expectedSignature;
    std::optional<std::uint64_t> expectedElementIdentity;
    std::optional<std::uint64_t> expectedWindowIdentity;
    std::optional<QString> expectedValue;
    std::optional<TextRange> expectedRange;
    HostFieldSignature currentSignature;
    std::optional<std::uint64_t> currentElementIdentity;
    std::optional<std::uint64_t> currentWindowIdentity;
    std::optional<QString> currentValue;
    std::optional<TextRange> currentRange;
    PasteIntegrityAdapter adapter;
    bool canonicalWholeFieldSelectionProven = false;

    bool operator==(const PasteSelectionIntegrityEvidence&) const = default;
};

// Verified (with the range to replace, when one was resolved) or rejected
// with a snake_case reason.
struct PasteSelectionIntegrityOutcome {
    struct Verified {
        std::optional<TextRange> resolvedRange;
        bool operator==(const Verified&) const = default;
    };
    struct Rejected {
        QString reason;
        bool operator==(const Rejected&) const = default;
    };
    std::variant<Verified, Rejected> value;

    bool operator==(const PasteSelectionIntegrityOutcome&) const = default;
    bool isVerified() const { return std::holds_alternative<Verified>(value); }
};

} // namespace vesk
