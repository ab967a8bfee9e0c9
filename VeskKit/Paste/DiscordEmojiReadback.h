#pragma once

// Where a paste with emoji landed in the chat composer's own source, which
// may hold each emoji as itself or as one of its shortcodes (":smile:").
// A proof holds only when it is unique: one place, one span, one text.

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <variant>

namespace vesk::DiscordEmojiReadback {

enum class Failure {
    emptyOrOversizedInput,
    priorSelectionUnproven,
    unsupportedEmojiOrPattern,
    insertionEnvelopeUnproven,
    semanticCoreUnproven,
    surroundingSourceChanged,
    ambiguousReplacement,
    candidateBudgetExceeded,
};

// The proven landing: the semantic text's range in the source and the form
// the source holds it in.
struct InsertedTarget {
    TextRange range;
    QString nativeSemanticText;

    bool operator==(const InsertedTarget&) const = default;

    // Keys "range" and "nativeSemanticText".
    nlohmann::json toJson() const;
    // Requires both keys. Throws JsonDecodeError.
    static InsertedTarget fromJson(const nlohmann::json& json);
};

// Each emoji (one grapheme cluster) to its shortcodes, colons included.
const std::map<QString, std::set<QString>>& namesByUnicode();
// Builds the map from table text: lines of a key (code points in hex joined
// by "-"), a tab and tab-separated shortcodes.
std::map<QString, std::set<QString>> namesFromTable(const QString& table);

// Some character of the text is an emoji the composer may convert.
bool hasSupportedConversion(const QString& text);

std::variant<InsertedTarget, Failure> proveInsertedTarget(const QString& canonicalSource, const QString& insertionText,
                                                          const QString& semanticText, const QString& fullValueBefore,
                                                          const std::optional<TextRange>& selectedRangeBefore,
                                                          const std::optional<TextRange>& caretRangeBefore,
                                                          const std::optional<QString>& selectedTextBefore);
std::optional<InsertedTarget> insertedTarget(const QString& canonicalSource, const QString& insertionText,
                                             const QString& semanticText, const QString& fullValueBefore,
                                             const std::optional<TextRange>& selectedRangeBefore,
                                             const std::optional<TextRange>& caretRangeBefore,
                                             const std::optional<QString>& selectedTextBefore);
// The span a replacement of `ownedRange` now takes in the host's native
// text, when only emoji forms changed inside it and nothing outside.
std::optional<InsertedTarget> sourceReplacementTarget(const QString& expectedSource, const TextRange& ownedRange,
                                                      const QString& nativeInsertedText);

} // namespace vesk::DiscordEmojiReadback

namespace vesk {
QString rawValue(DiscordEmojiReadback::Failure failure);
template <>
std::optional<DiscordEmojiReadback::Failure> fromRaw<DiscordEmojiReadback::Failure>(QStringView raw);
} // namespace vesk
