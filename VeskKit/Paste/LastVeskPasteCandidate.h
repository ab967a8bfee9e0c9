#pragma once

// The least of the remembered paste that the span locator reads; the record
// builders, its JSON form and the recoverability tests come with the
// record-making half of paste span memory.

#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Selection/EditContext.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace vesk {

// A fingerprint of a field's native content structure, or the fact that
// none could be taken.
struct NativeContentStructureObservation {
    std::optional<QString> fingerprint;  // absent: unavailable

    bool operator==(const NativeContentStructureObservation&) const = default;

    // The fingerprint when it is present and not empty.
    std::optional<QString> provenFingerprint() const;
    bool matchesForReuse(const std::optional<NativeContentStructureObservation>& other) const;

    // {"fingerprint":{"_0":text}} or {"unavailable":{}}.
    nlohmann::json toJson() const;
    // Exactly one of the two keys (others are passed over); throws
    // JsonDecodeError otherwise.
    static NativeContentStructureObservation fromJson(const nlohmann::json& json);
};

// Where the last paste landed in one host field.
struct LastVeskPasteCandidate {
    HostFieldSignature fieldSignature;
    std::optional<std::uint64_t> elementIdentity;
    std::optional<std::uint64_t> windowIdentity;
    // leadingBoundaryText + semanticText + trailingBoundaryText.
    QString insertedText;
    QString semanticText;
    std::optional<QString> deliveredCanonicalMarkdown;
    std::optional<QString> verifiedWholeFieldCanonicalMarkdown;
    std::optional<QString> richContentFingerprint;
    std::optional<NativeContentStructureObservation> nativeStructure;
    std::optional<QString> deliveredLiteralSourceText;
    QString leadingBoundaryText;
    QString trailingBoundaryText;
    // In after-paste coordinates.
    TextRange storedRange;
    QString prefixAnchor;
    QString suffixAnchor;
    EditContext context;
    std::uint64_t valueFingerprintAfter = 0;
    std::optional<QString> fullValueBefore;
    std::optional<QString> fullValueAfter;
    std::optional<TextRange> selectedRangeBefore;
    std::optional<TextRange> caretRangeBefore;
    std::optional<TextRange> selectedRangeAfter;
    std::optional<TextRange> caretRangeAfter;
    std::optional<QString> lastReplacementText;
    std::optional<bool> isProvisional;
    std::optional<EditableSurfaceKind> surfaceKind;
    std::optional<QUuid> postedBasicTransactionID;

    bool operator==(const LastVeskPasteCandidate&) const = default;

    // A provisional paste into a field known to be empty that now holds
    // exactly the inserted text.
    bool isRecoverableKnownEmptyAuthorship() const;
    // A provisional basic selected edit whose key post went out unconfirmed.
    bool isRecoverablePostedBasicSelectedEdit() const;
};

} // namespace vesk
