#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace vesk {

// How the expected text is laid out as a list in the chat client's
// composer; given only when every pasted row is of that one kind.
enum class SlackTextyListVerificationKind { bullet, ordered };

QString rawValue(SlackTextyListVerificationKind kind);
template <>
std::optional<SlackTextyListVerificationKind> fromRaw<SlackTextyListVerificationKind>(QStringView raw);

// What a write really did to a host field: the verdict of comparing the
// field's value before and after with the range that was to be replaced and
// the text that was to land, with the range and text really removed and
// inserted. Positions are UTF-16 code units; text equality is canonical
// equivalence. Pure; any thread.
struct PasteForensicDiff {
    enum class Verdict {
        exactSelectionReplacement,
        insertedAtSelectionStartWithoutRemoval,
        insertedAtSelectionEndWithoutRemoval,
        expectedPayloadInsertedElsewhere,
        wrongMutationAtExpectedSelection,
        unexpectedMutation,
        fieldUnchanged,
        beforeValueUnreadable,
        afterValueUnreadable,
    };

    Verdict verdict = Verdict::unexpectedMutation;
    std::optional<TextRange> removedRange{};
    std::optional<TextRange> insertedRange{};
    std::optional<QString> removedText{};
    std::optional<QString> insertedText{};

    bool operator==(const PasteForensicDiff& other) const;

    static PasteForensicDiff analyze(const std::optional<QString>& before, const std::optional<QString>& after,
                                     const std::optional<TextRange>& expectedRange,
                                     const QString& expectedReplacement,
                                     const std::optional<QString>& originalSelectedText = std::nullopt,
                                     std::optional<SlackTextyListVerificationKind> slackTextyListKind = std::nullopt,
                                     bool nativeRichListStructureProven = false);

    // "diff_verdict", "actual_removed_range", "actual_inserted_range",
    // "actual_removed_text" and "actual_inserted_text", for diagnostic
    // records. The two texts are the user's and never appear in the clear:
    // each is a per-process salted hash ("<private:1a2b3c4d>"), "" when
    // empty, "<unreadable>" when absent.
    std::map<QString, QString> fields() const;

    // "nil", or "location:length".
    static QString describe(const std::optional<TextRange>& range);

    // The steps of the comparison, exposed for their own checks.
    static std::optional<QString> replacing(const QString& text, const TextRange& range, const QString& replacement);
    static std::optional<QStringList> slackTextyRenderedListRows(const QString& text,
                                                                 SlackTextyListVerificationKind kind);
    static QStringList slackTextyListRows(const QString& text);
    static QStringList slackTextySemanticRows(const QString& text);
    static bool slackTextyPartialListReplacementIsExact(const QString& before, const QString& after,
                                                        const QString& selectedText,
                                                        const QString& expectedReplacement,
                                                        SlackTextyListVerificationKind kind);
    static QStringList nativeRichSemanticRows(const QString& text);
    static QString compactRichListReadback(const QString& text);
    static bool nativeRichListSemanticEquivalent(const QString& after, const QString& expectedReplacement);
};

QString rawValue(PasteForensicDiff::Verdict verdict);
template <>
std::optional<PasteForensicDiff::Verdict> fromRaw<PasteForensicDiff::Verdict>(QStringView raw);

} // namespace vesk
