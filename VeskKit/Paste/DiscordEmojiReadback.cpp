#include "VeskKit/Paste/DiscordEmojiReadback.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace vesk {

namespace {

using Failure = DiscordEmojiReadback::Failure;

constexpr detail::RawTable<Failure, 8> kFailures{{
    {Failure::emptyOrOversizedInput, "empty_or_oversized_input"},
    {Failure::priorSelectionUnproven, "prior_selection_unproven"},
    {Failure::unsupportedEmojiOrPattern, "unsupported_emoji_or_pattern"},
    {Failure::insertionEnvelopeUnproven, "insertion_envelope_unproven"},
    {Failure::semanticCoreUnproven, "semantic_core_unproven"},
    {Failure::surroundingSourceChanged, "surrounding_source_changed"},
    {Failure::ambiguousReplacement, "multiple_complete_field_matches"},
    {Failure::candidateBudgetExceeded, "candidate_budget_exceeded"},
}};

} // namespace

QString rawValue(Failure failure) { return detail::rawOf(kFailures, failure); }

template <>
std::optional<Failure> fromRaw<Failure>(QStringView raw) {
    return detail::parseRaw(kFailures, raw);
}

} // namespace vesk

namespace vesk::DiscordEmojiReadback {

namespace {

constexpr qsizetype kMaximumUnits = 40000;
constexpr qsizetype kMaximumPatternBytes = 200000;
constexpr int kCandidateBudget = 128;

// A small table of the composer's shortcodes; the full list ships as data
// in this same line form.
const char* const kShortcodeTable =
    "0023-fe0f\t:pound_symbol:\n"
    "0023-fe0f-20e3\t:hash:\n"
    "002a-fe0f-20e3\t:asterisk:\t:keycap_asterisk:\n"
    "0031-fe0f-20e3\t:one:\n"
    "1f1fa-1f1f8\t:flag_us:\t:us:\n"
    "1f44d\t:+1:\t:thumbs_up:\t:thumbsup:\t:thumbup:\n"
    "1f44d-1f3fb\t:+1_tone1:\t:thumbsup_tone1:\t:thumbup_tone1:\n"
    "1f600\t:grinning:\t:grinning_face:\n"
    "1f604\t:smile:\n"
    "1f642\t:slight_smile:\t:slightly_smiling_face:\n"
    "2764-fe0f\t:heart:\t:red_heart:\n"
    "3299-fe0f\t:secret:";

QStringList graphemes(const QString& text) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) characters.push_back(text.mid(start, end - start));
        start = end;
    }
    return characters;
}

bool isOneCharacter(const QString& text) { return !text.isEmpty() && graphemes(text).size() == 1; }

// The text with each of its emoji as itself or any of its shortcodes, and
// nothing else; nothing without an emoji or past the size bound.
std::optional<QString> patternSource(const QString& text) {
    const auto& names = namesByUnicode();
    QString pattern;
    qsizetype bytes = 0;
    bool sawEmoji = false;
    for (const QString& character : graphemes(text)) {
        QString piece;
        if (const auto found = names.find(character); found != names.end()) {
            QStringList alternatives{QRegularExpression::escape(character)};
            for (const QString& name : found->second) alternatives.push_back(QRegularExpression::escape(name));
            piece = QStringLiteral("(?:") + alternatives.join(u'|') + u')';
            sawEmoji = true;
        } else {
            piece = QRegularExpression::escape(character);
        }
        pattern += piece;
        bytes += piece.toUtf8().size();
        if (bytes > kMaximumPatternBytes) return std::nullopt;
    }
    if (!sawEmoji) return std::nullopt;
    return pattern;
}

std::optional<QRegularExpression> pattern(const QString& text) {
    const auto source = patternSource(text);
    if (!source) return std::nullopt;
    QRegularExpression expression(*source);
    if (!expression.isValid()) return std::nullopt;
    return expression;
}

// The offset one unit after `start`, past a whole surrogate pair: no match
// starts inside one, and the matcher refuses such an offset.
qsizetype nextStart(const QString& text, qsizetype start) {
    qsizetype next = start + 1;
    if (next < text.size() && text[next].isLowSurrogate()) ++next;
    return next;
}

bool usable(const std::optional<TextRange>& selection) {
    return selection && selection->location >= 0 && selection->length >= 1;
}

bool withinBounds(const std::optional<TextRange>& range) {
    return !range || (range->location >= 0 && range->location <= kMaximumUnits && range->length >= 0 &&
                      range->end() <= kMaximumUnits);
}

} // namespace

nlohmann::json InsertedTarget::toJson() const {
    return nlohmann::json{{"range", range.toJson()}, {"nativeSemanticText", nativeSemanticText}};
}

InsertedTarget InsertedTarget::fromJson(const nlohmann::json& json) {
    return InsertedTarget{TextRange::fromJson(requireObject(json, "range")), requireString(json, "nativeSemanticText")};
}

std::map<QString, std::set<QString>> namesFromTable(const QString& table) {
    std::map<QString, std::set<QString>> names;
    for (const QString& line : table.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u'\t', Qt::SkipEmptyParts);
        if (fields.size() < 2) continue;
        QString emoji;
        for (const QString& piece : fields.takeFirst().split(u'-', Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint scalar = piece.toUInt(&ok, 16);
            if (!ok || (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar >= 0x110000) continue;
            const char32_t unit = scalar;
            emoji += QString::fromUcs4(&unit, 1);
        }
        if (!isOneCharacter(emoji)) continue;
        const std::set<QString> shortcodes(fields.begin(), fields.end());
        names[emoji].insert(shortcodes.begin(), shortcodes.end());
        QString plain = emoji;
        plain.remove(QChar(0xFE0F));
        if (plain != emoji && isOneCharacter(plain)) names[plain].insert(shortcodes.begin(), shortcodes.end());
    }
    return names;
}

const std::map<QString, std::set<QString>>& namesByUnicode() {
    static const auto names = namesFromTable(QString::fromUtf8(kShortcodeTable));
    return names;
}

bool hasSupportedConversion(const QString& text) {
    if (text.size() > kMaximumUnits) return false;
    const auto& names = namesByUnicode();
    const QStringList characters = graphemes(text);
    return std::any_of(characters.begin(), characters.end(),
                       [&](const QString& character) { return names.contains(character); });
}

std::variant<InsertedTarget, Failure> proveInsertedTarget(const QString& canonicalSource, const QString& insertionText,
                                                          const QString& semanticText, const QString& fullValueBefore,
                                                          const std::optional<TextRange>& selectedRangeBefore,
                                                          const std::optional<TextRange>& caretRangeBefore,
                                                          const std::optional<QString>& selectedTextBefore) {
    if (canonicalSource.isEmpty() || insertionText.isEmpty() || semanticText.isEmpty() ||
        canonicalSource.size() > kMaximumUnits || insertionText.size() > kMaximumUnits ||
        semanticText.size() > kMaximumUnits || fullValueBefore.size() > kMaximumUnits)
        return Failure::emptyOrOversizedInput;
    const bool selectionUsable = usable(selectedRangeBefore);
    if (!fullValueBefore.isEmpty()) {
        const bool pinned = selectionUsable ? selectedTextBefore && !selectedTextBefore->isEmpty()
                            : selectedRangeBefore ? selectedRangeBefore->length == 0
                                                  : caretRangeBefore && caretRangeBefore->length == 0;
        if (!pinned) return Failure::priorSelectionUnproven;
    }
    const auto insertion = pattern(insertionText);
    const auto semantic = pattern(semanticText);
    if (!insertion || !semantic) return Failure::unsupportedEmojiOrPattern;

    Failure fallback = Failure::semanticCoreUnproven;
    std::optional<InsertedTarget> target;
    std::set<QString> examined;
    int matches = 0;
    for (qsizetype position = 0; position < canonicalSource.size();) {
        const auto match = insertion->match(canonicalSource, position);
        if (!match.hasMatch()) break;
        if (++matches > kCandidateBudget) return Failure::candidateBudgetExceeded;
        position = nextStart(canonicalSource, match.capturedStart(0));
        const QString candidate = match.captured(0);
        if (!examined.insert(candidate).second) continue;

        const auto semanticMatch = semantic->match(candidate);
        if (!semanticMatch.hasMatch() || semantic->match(candidate, nextStart(candidate, semanticMatch.capturedStart(0))).hasMatch())
            continue;
        const QString core = semanticMatch.captured(0);
        if (candidate.isEmpty() || core.isEmpty()) return Failure::emptyOrOversizedInput;
        if (!withinBounds(selectedRangeBefore) || !withinBounds(caretRangeBefore))
            return Failure::priorSelectionUnproven;
        QString prior;
        if (selectionUsable) {
            if (!selectedTextBefore || selectedTextBefore->isEmpty() || selectedTextBefore->size() > kMaximumUnits)
                return Failure::priorSelectionUnproven;
            prior = *selectedTextBefore;
        } else if (!fullValueBefore.isEmpty() && (!caretRangeBefore || caretRangeBefore->length != 0) &&
                   (!selectedRangeBefore || selectedRangeBefore->length != 0)) {
            return Failure::priorSelectionUnproven;
        }

        const qsizetype coreAt = candidate.indexOf(core);
        if (coreAt < 0 || candidate.indexOf(core, coreAt + 1) >= 0) {
            fallback = Failure::surroundingSourceChanged;
            continue;
        }
        std::optional<InsertedTarget> found;
        int occurrences = 0;
        for (qsizetype at = canonicalSource.indexOf(candidate); at >= 0; at = canonicalSource.indexOf(candidate, at + 1)) {
            if (++occurrences > kCandidateBudget) return Failure::candidateBudgetExceeded;
            QString restored = canonicalSource;
            restored.replace(at, candidate.size(), prior);
            if (!CanonicalMarkdownProjector::discordMarkdownSourceMatchesAXField(restored, fullValueBefore)) continue;
            if (found) return Failure::ambiguousReplacement;
            found = InsertedTarget{{at + coreAt, core.size()}, core};
        }
        if (found && target && *found != *target) return Failure::ambiguousReplacement;
        if (found) target = found;
        fallback = Failure::surroundingSourceChanged;
    }
    if (target) return *target;
    return matches == 0 ? Failure::insertionEnvelopeUnproven : fallback;
}

std::optional<InsertedTarget> insertedTarget(const QString& canonicalSource, const QString& insertionText,
                                             const QString& semanticText, const QString& fullValueBefore,
                                             const std::optional<TextRange>& selectedRangeBefore,
                                             const std::optional<TextRange>& caretRangeBefore,
                                             const std::optional<QString>& selectedTextBefore) {
    const auto result = proveInsertedTarget(canonicalSource, insertionText, semanticText, fullValueBefore,
                                            selectedRangeBefore, caretRangeBefore, selectedTextBefore);
    if (const auto* target = std::get_if<InsertedTarget>(&result)) return *target;
    return std::nullopt;
}

std::optional<InsertedTarget> sourceReplacementTarget(const QString& expectedSource, const TextRange& ownedRange,
                                                      const QString& nativeInsertedText) {
    if (expectedSource.isEmpty() || nativeInsertedText.isEmpty() || expectedSource.size() > kMaximumUnits ||
        nativeInsertedText.size() > kMaximumUnits)
        return std::nullopt;
    if (ownedRange.location < 0 || ownedRange.length < 1 || ownedRange.end() > expectedSource.size())
        return std::nullopt;
    const QString prefix = expectedSource.left(ownedRange.location);
    const QString suffix = expectedSource.mid(ownedRange.end());
    if (nativeInsertedText.size() < prefix.size() + suffix.size() || !nativeInsertedText.startsWith(prefix) ||
        !nativeInsertedText.endsWith(suffix))
        return std::nullopt;
    const QString middle = nativeInsertedText.mid(prefix.size(), nativeInsertedText.size() - prefix.size() - suffix.size());
    const auto source = patternSource(expectedSource.mid(ownedRange.location, ownedRange.length));
    if (!source) return std::nullopt;
    const QRegularExpression whole(QRegularExpression::anchoredPattern(*source));
    if (!whole.isValid() || !whole.match(middle).hasMatch()) return std::nullopt;
    return InsertedTarget{{ownedRange.location, middle.size()}, middle};
}

} // namespace vesk::DiscordEmojiReadback
