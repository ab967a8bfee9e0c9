#pragma once

// The least of the remembered paste that the span locator reads; the record
// builders, its JSON form and the recoverability tests come with the
// record-making half of paste span memory.

#include "VeskKit/Selection/EditContext.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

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
    std::optional<QString> lastReplacementText;
    std::optional<bool> isProvisional;

    bool operator==(const LastVeskPasteCandidate&) const = default;
};

} // namespace vesk
