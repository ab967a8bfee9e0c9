#pragma once

// Proof, made before a whole-document write into the Claude composer, that
// the new literal source differs from the old one in the owned span only;
// after the write the landing's boundaries count only for evidence bound to
// this proof. Texts compare byte for byte, never by canonical equivalence.

#include "VeskKit/Paste/PastePayload.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

struct PasteIntegrityLandingEvidence;

class NativeLiteralReplacementBoundaryProof {
public:
    static std::optional<NativeLiteralReplacementBoundaryProof> make(
        const QString& sourceHTML, const QString& copiedPlainText, const QString& frozenAX,
        const TextRange& ownedAXRange, const std::optional<QString>& selectedCanonicalMarkdown,
        const QString& targetLiteral, const PastePayload& payload);

    const QString& frozenAX() const { return m_frozenAX; }
    const TextRange& ownedAXRange() const { return m_ownedAXRange; }
    const QString& sourceAfter() const { return m_sourceAfter; }
    const TextRange& ownedSourceRangeAfter() const { return m_ownedSourceRangeAfter; }
    const QString& canonicalAfter() const { return m_canonicalAfter; }
    const QString& htmlAfter() const { return m_htmlAfter; }

    bool operator==(const NativeLiteralReplacementBoundaryProof&) const = default;

    // The owned source range after the write, when the write is the one
    // this proof predicted and the range is a non-empty part of the value.
    std::optional<TextRange> replacementRangeAfter(const QString& frozenAXValue, const TextRange& ownedRangeBefore,
                                                   const QString& fullValueAfter,
                                                   const QString& fullCanonicalAfter) const;
    // Same Claude field, process, element and window, and the very value,
    // source, Markdown and HTML this proof was made for.
    bool isBound(const PasteIntegrityLandingEvidence& evidence) const;

private:
    NativeLiteralReplacementBoundaryProof(QString frozenAX, TextRange ownedAXRange, QString sourceAfter,
                                          TextRange ownedSourceRangeAfter, QString canonicalAfter, QString htmlAfter);

    QString m_frozenAX;
    TextRange m_ownedAXRange;
    QString m_sourceAfter;
    TextRange m_ownedSourceRangeAfter;
    QString m_canonicalAfter;
    QString m_htmlAfter;
};

} // namespace vesk
