#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// Why a proof that a source gained exactly one insertion failed.
namespace LiteralSourceInsertionProof {
enum class Failure {
    invalidInput,
    priorSelectionUnproven,
    semanticCoreUnproven,
    envelopeAbsent,
    surroundingSourceChanged,
    ambiguousReplacement,
    candidateBudgetExceeded,
};
} // namespace LiteralSourceInsertionProof

QString rawValue(LiteralSourceInsertionProof::Failure failure);
template <>
std::optional<LiteralSourceInsertionProof::Failure> fromRaw<LiteralSourceInsertionProof::Failure>(QStringView raw);

// Proofs for fields that cannot be read back in line with the paste, or
// start empty so that nothing around the paste shows where it landed.
namespace PasteSpanLocator {

bool requiresExactDeveloperComposerDictationSource(const PrePasteSnapshot& pre);
bool canVerifyEmptyDeveloperComposerDictation(const PrePasteSnapshot& pre, const HostFieldSignature& postSignature,
                                              std::uint64_t postElementIdentity,
                                              std::optional<std::uint64_t> postWindowIdentity,
                                              const QString& insertedText);
// The first reason a paste into an empty plain field cannot own its text;
// nothing when it can.
std::optional<QString> emptyFieldInsertionRefusal(const PrePasteSnapshot& pre, const HostFieldSignature& postSignature,
                                                  std::optional<std::uint64_t> postElementIdentity,
                                                  std::optional<std::uint64_t> postWindowIdentity,
                                                  const std::optional<QString>& fullValueAfter,
                                                  const QString& insertedText);
bool isCodexEmptyComposerHint(const PrePasteSnapshot& pre);

} // namespace PasteSpanLocator

namespace DeveloperComposerInsertionProof {

inline constexpr int maxExaminedOccurrences = 128;

// Where the dictated text lies in a developer composer's native source after
// an insertion into a non-empty composer.
std::optional<TextRange> semanticRange(const QString& sourceBefore, const QString& sourceAfter,
                                       const QString& insertionText, const QString& semanticText,
                                       const QString& markerDocumentBefore, std::optional<qsizetype> markerCaretBefore);

} // namespace DeveloperComposerInsertionProof

namespace NativeLiteralParagraphAppendProof {

struct Source {
    QString literal;
    QString axValue;
    bool operator==(const Source&) const = default;
};

std::optional<Source> source(const std::optional<QString>& html, const std::optional<QString>& copiedText,
                             const QString& axValue);

} // namespace NativeLiteralParagraphAppendProof

} // namespace vesk
