#pragma once

#include "VeskKit/Diagnostics/PasteForensicDiff.h"
#include "VeskKit/Paste/DiscordEmojiReadback.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteLandingRecords.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

// Landing proofs of a paste against the field's frozen value. Pure rules on
// values: no state, no input or output, nothing thrown; every failure is a
// verdict with a fixed reason. Any thread.
namespace PasteIntegrityEngine {

// The verdict on one write from the field read before and after it, trying
// the alternate readings when the adapter allows independent readback.
PasteIntegrityLandingResult verifyLanding(const PasteIntegrityLandingEvidence& evidence);

// The range of the one occurrence of the copied text in the frozen value;
// nothing when either is absent, the copy is empty, or it occurs twice
// (overlapping occurrences count).
std::optional<TextRange> contentRangeForExactNativeSelection(const std::optional<QString>& copiedText,
                                                             const std::optional<QString>& frozenValue);

// Whether a native readback of the field is worth capturing, and whether a
// verdict still waits for one.
bool nativeCanonicalWholeFieldReadbackCandidate(const PasteIntegrityLandingEvidence& evidence);
bool nativeCanonicalReadbackStillPending(const PasteIntegrityLandingEvidence& evidence,
                                         const PasteIntegrityLandingResult& result);
bool nativeSourceWholeFieldReadbackCandidate(const PasteIntegrityLandingEvidence& evidence);
bool nativeSourceConversionReadbackCandidate(const PasteIntegrityLandingEvidence& evidence);
std::optional<DiscordEmojiReadback::InsertedTarget>
nativeSourceReplacementTarget(const PasteIntegrityLandingEvidence& evidence);
bool nativeSourceReadbackStillPending(const PasteIntegrityLandingEvidence& evidence,
                                      const PasteIntegrityLandingResult& result);
bool developerChatWholeFieldNativeReadbackCandidate(const PasteIntegrityLandingEvidence& evidence);
// The full text a native copy of the developer chat composer must show.
std::optional<QString> developerChatNativeWholeFieldReadbackExpectation(const PasteIntegrityLandingEvidence& evidence);

// The steps of the verdict, exposed for their own checks.
bool targetIdentityMatchesAfterWrite(const PasteIntegrityLandingEvidence& evidence);
std::optional<QString> semanticBoundaryFailure(const PasteIntegrityLandingEvidence& evidence);
bool ownsWholeReadableField(const PasteIntegrityLandingEvidence& evidence);
PasteStructuralReadbackMatch structuralReplacementReadbackMatch(const QString& before, const QString& after,
                                                                const TextRange& range,
                                                                const PasteStructuralDocument& structure,
                                                                const PasteIntegrityAdapter& adapter,
                                                                const std::optional<QString>& bundleID);
std::optional<SlackTextyListVerificationKind>
homogeneousSlackListKind(const std::optional<PasteStructuralDocument>& structure);
QStringList semanticRows(const QString& text, const PasteIntegrityAdapter& adapter);
int semanticRowSequenceCount(const QString& needle, const QString& haystack, const PasteIntegrityAdapter& adapter);

} // namespace PasteIntegrityEngine

} // namespace vesk
