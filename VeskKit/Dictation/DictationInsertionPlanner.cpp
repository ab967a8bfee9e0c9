#include "VeskKit/Dictation/DictationInsertionPlanner.h"

#include <QList>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vesk {

namespace {

// MARK: Characters

QString firstCharacter(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const auto end = finder.toNextBoundary();
    return text.left(end < 0 ? text.size() : end);
}

QString lastCharacter(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const auto start = finder.toPreviousBoundary();
    return text.mid(start < 0 ? 0 : start);
}

char32_t firstScalar(const QString& character) {
    if (character.isEmpty()) return 0;
    return character.toUcs4().value(0);
}

bool isWhiteSpace(const QString& character) {
    return !character.isEmpty() && QChar::isSpace(firstScalar(character));
}

bool isLineBreak(const QString& character) {
    switch (firstScalar(character)) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isOneOf(const QString& character, const char16_t* set) {
    if (character.size() != 1) return false;
    for (const char16_t* c = set; *c; ++c) {
        if (character.at(0).unicode() == *c) return true;
    }
    return false;
}

bool isCloser(const QString& c) {
    return isOneOf(c, u".,?!:;)]}\"'\u201D\u2019");
}

bool isOpener(const QString& c) {
    return isOneOf(c, u"([{\"'\u201C\u2018");
}

bool isSentenceEnd(const QString& c) {
    return isOneOf(c, u".,?!:;");
}

// The run of line-break characters a text begins (or ends) with.
QString leadingLineBreakRun(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length = 0;
    while ((end = finder.toNextBoundary()) > 0) {
        if (!isLineBreak(text.mid(start, end - start))) break;
        length = end;
        start = end;
    }
    return text.left(length);
}

QString trailingLineBreakRun(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype end = text.size();
    qsizetype start = 0;
    qsizetype begin = text.size();
    while ((start = finder.toPreviousBoundary()) >= 0) {
        if (!isLineBreak(text.mid(start, end - start))) break;
        begin = start;
        end = start;
        if (start == 0) break;
    }
    return text.mid(begin);
}

// Characters (graphemes) of a text, in order.
QStringList characters(const QString& text) {
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype end = 0;
    while ((end = finder.toNextBoundary()) > 0) {
        result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

QString firstCharactersOf(const QString& run, qsizetype count) {
    return characters(run).mid(0, count).join(QString());
}

QString lastCharactersOf(const QString& run, qsizetype count) {
    const QStringList all = characters(run);
    return all.mid(std::max<qsizetype>(0, all.size() - count)).join(QString());
}

bool rangeInside(const TextRange& range, const QString& value, std::int64_t minimumLength) {
    const std::int64_t size = value.size();
    return range.location >= 0 && range.length >= minimumLength && range.location <= size &&
           range.length <= size - range.location;
}

bool sameBytes(const QString& a, const QString& b) {
    return a.toUtf8() == b.toUtf8();
}

bool isScalarBoundary(const QString& text, std::int64_t offset) {
    if (offset <= 0 || offset >= text.size()) return true;
    return !text.at(offset - 1).isHighSurrogate() || !text.at(offset).isLowSurrogate();
}

struct Boundaries {
    std::optional<QString> left;
    std::optional<QString> right;
};

Boundaries boundaryCharacters(const std::optional<QString>& value, const std::optional<TextRange>& range) {
    if (!value) return {};
    const std::int64_t size = value->size();
    std::int64_t start = size;
    std::int64_t end = size;
    if (range) {
        start = std::clamp<std::int64_t>(range->location, 0, size);
        end = std::max(start, std::min(range->location + range->length, size));
    }
    Boundaries result;
    if (start > 0) result.left = QString(value->at(start - 1));
    if (end < size) result.right = QString(value->at(end));
    return result;
}

} // namespace

// MARK: Caret boundary

// MARK: Dictation

DictationInsertionPlan DictationInsertionPlanner::insertionPlan(const QString& text,
                                                                const std::optional<PrePasteSnapshot>& snapshot,
                                                                bool padsSelection,
                                                                const CaretBoundarySourceResolver& surface) {
    if (text.isEmpty()) return {text, {}, {}};
    std::optional<TextRange> fallback;
    if (snapshot) {
        if (!padsSelection) {
            const auto& selection = snapshot->selectedRangeBefore;
            if (selection && selection->location >= 0 && selection->length > 0) return {text, {}, {}};
        }
        fallback = snapshot->selectedRangeBefore ? snapshot->selectedRangeBefore : snapshot->caretRangeBefore;
    }

    std::optional<QString> value = snapshot ? snapshot->fullValueBefore : std::nullopt;
    std::optional<TextRange> range = fallback;
    if (snapshot) {
        CaretBoundarySource source{snapshot->fullValueBefore, fallback};
        if (surface) {
            source = surface(snapshot->fieldSignature.appBundleID, snapshot->fieldSignature,
                             snapshot->fullValueBefore, fallback, snapshot->fieldSignature.role);
        }
        const bool unchanged = source.value == snapshot->fullValueBefore && source.range == fallback;
        if (unchanged && snapshot->nativeCaretBoundary && snapshot->nativeCaretBoundary->matches(*snapshot)) {
            source = {snapshot->nativeCaretBoundary->nativeDocument, snapshot->nativeCaretBoundary->nativeCaret};
        }
        if (source.value) value = source.value;
        if (source.range) range = source.range;
    }
    return PasteBoundaryPlanner::plan(text, value, range, true);
}

QString DictationInsertionPlanner::insertionText(const QString& text, const std::optional<PrePasteSnapshot>& snapshot,
                                                 const CaretBoundarySourceResolver& surface) {
    return insertionPlan(text, snapshot, true, surface).insertionText();
}

// MARK: Boundaries

DictationInsertionPlan PasteBoundaryPlanner::plan(const QString& semanticText,
                                                  const std::optional<QString>& fullValueBefore,
                                                  const std::optional<TextRange>& replacementRange,
                                                  bool appendTrailingAtDocumentEnd) {
    if (semanticText.isEmpty()) return {semanticText, {}, {}};
    const auto [left, right] = boundaryCharacters(fullValueBefore, replacementRange);
    const QString first = firstCharacter(semanticText);
    const QString last = lastCharacter(semanticText);
    const QString space = QStringLiteral(" ");

    QString leading;
    if (left && !isWhiteSpace(*left) && !isWhiteSpace(first) && !isCloser(first) && !isOpener(*left)) {
        leading = space;
    }
    QString trailing;
    if (!isWhiteSpace(last)) {
        if (!fullValueBefore) {
            trailing = space;
        } else if (right) {
            if (!isWhiteSpace(*right) && !isCloser(*right)) trailing = space;
        } else if (appendTrailingAtDocumentEnd && !isSentenceEnd(last)) {
            trailing = space;
        }
    }
    return {semanticText, leading, trailing};
}

DictationInsertionPlan PasteBoundaryPlanner::lineSeparatorPlan(const QString& replacementText,
                                                               const std::optional<QString>& fullValueBefore,
                                                               const std::optional<TextRange>& replacementRange) {
    DictationInsertionPlan result{replacementText, {}, {}};
    if (replacementText.isEmpty() || !fullValueBefore || !replacementRange ||
        !rangeInside(*replacementRange, *fullValueBefore, 1)) {
        return result;
    }
    const auto& range = *replacementRange;
    const QString replaced = fullValueBefore->mid(range.location, range.length);
    if (range.location > 0) {
        const QString run = leadingLineBreakRun(replaced);
        const auto l1 = characters(run).size();
        const auto l2 = characters(leadingLineBreakRun(replacementText)).size();
        if (l2 < l1) result.leadingBoundaryText = firstCharactersOf(run, l1 - l2);
    }
    if (range.location + range.length < fullValueBefore->size()) {
        const QString run = trailingLineBreakRun(replaced);
        const auto t1 = characters(run).size();
        const auto t2 = characters(trailingLineBreakRun(replacementText)).size();
        if (t2 < t1) result.trailingBoundaryText = lastCharactersOf(run, t1 - t2);
    }
    return result;
}

QString PasteBoundaryPlanner::preservingSurroundingLineSeparators(const QString& replacementText,
                                                                  const std::optional<QString>& fullValueBefore,
                                                                  const std::optional<TextRange>& replacementRange) {
    return lineSeparatorPlan(replacementText, fullValueBefore, replacementRange).insertionText();
}

DictationInsertionPlan PasteBoundaryPlanner::replacementPlan(const QString& replacementText,
                                                             const std::optional<QString>& fullValueBefore,
                                                             const std::optional<TextRange>& replacementRange,
                                                             bool preservesExactBytes,
                                                             bool preservesSurroundingLineSeparators) {
    if (preservesExactBytes) return {replacementText, {}, {}};
    const DictationInsertionPlan separators = preservesSurroundingLineSeparators
                                                  ? lineSeparatorPlan(replacementText, fullValueBefore, replacementRange)
                                                  : DictationInsertionPlan{replacementText, {}, {}};
    const DictationInsertionPlan spaces = plan(separators.insertionText(), fullValueBefore, replacementRange, true);
    return {replacementText, spaces.leadingBoundaryText + separators.leadingBoundaryText,
            separators.trailingBoundaryText + spaces.trailingBoundaryText};
}

DictationInsertionPlan PasteBoundaryPlanner::sourceBoundAuthoredEnvelope(
    const QString& replacementText, const std::optional<QString>& fullValueBefore,
    const std::optional<TextRange>& replacementRange, const QString& leadingBoundaryText,
    const QString& trailingBoundaryText) {
    DictationInsertionPlan result{replacementText, leadingBoundaryText, trailingBoundaryText};
    if (!fullValueBefore || !replacementRange || !rangeInside(*replacementRange, *fullValueBefore, 1)) return result;
    const auto& range = *replacementRange;
    const QString replaced = fullValueBefore->mid(range.location, range.length);
    if (range.location > 0 && isLineBreak(firstCharacter(replaced))) {
        const QString run = leadingLineBreakRun(result.semanticText);
        result.semanticText.remove(0, run.size());
        result.leadingBoundaryText += run;
    }
    if (range.location + range.length < fullValueBefore->size() && isLineBreak(lastCharacter(replaced))) {
        const QString run = trailingLineBreakRun(result.semanticText);
        result.semanticText.chop(run.size());
        result.trailingBoundaryText = run + result.trailingBoundaryText;
    }
    return result;
}

std::optional<PasteBoundaryPlanner::InlineSpaceEnvelope> PasteBoundaryPlanner::inlineSpaceEnvelope(
    const QString& fullValue, const TextRange& selectedRange) {
    if (!rangeInside(selectedRange, fullValue, 1)) return std::nullopt;
    const QString selected = fullValue.mid(selectedRange.location, selectedRange.length);
    for (const QString& character : characters(selected)) {
        if (isLineBreak(character)) return std::nullopt;
    }
    if (selected.simplified().isEmpty()) return std::nullopt;
    std::int64_t start = selectedRange.location;
    std::int64_t end = selectedRange.location + selectedRange.length;
    while (start > 0 && fullValue.at(start - 1) == u' ') --start;
    while (end < fullValue.size() && fullValue.at(end) == u' ') ++end;
    const QString leading = fullValue.mid(start, selectedRange.location - start);
    const QString trailing = fullValue.mid(selectedRange.location + selectedRange.length,
                                           end - selectedRange.location - selectedRange.length);
    if (leading.isEmpty() && trailing.isEmpty()) return std::nullopt;
    return InlineSpaceEnvelope{TextRange{start, end - start}, leading, trailing};
}

std::optional<TextRange> PasteBoundaryPlanner::freshSourceMarkdownTargetRange(
    const QString& canonicalSource, const std::optional<QString>& frozenAXValue,
    const std::optional<TextRange>& verifiedSelectionRange, const QString& selectedText) {
    if (canonicalSource.isEmpty() || selectedText.isEmpty()) return std::nullopt;
    if (!frozenAXValue || !sameBytes(*frozenAXValue, canonicalSource)) return std::nullopt;
    if (!verifiedSelectionRange || !rangeInside(*verifiedSelectionRange, canonicalSource, 1)) return std::nullopt;
    const auto& range = *verifiedSelectionRange;
    if (!isScalarBoundary(canonicalSource, range.location) ||
        !isScalarBoundary(canonicalSource, range.location + range.length)) {
        return std::nullopt;
    }
    if (!sameBytes(canonicalSource.mid(range.location, range.length), selectedText)) return std::nullopt;
    return range;
}

std::optional<PasteBoundaryPlanner::SourceMarkdownReplacement> PasteBoundaryPlanner::sourceMarkdownReplacementPlan(
    const QString& canonicalSource, const QString& selectedText, const QString& editedText,
    const std::optional<TextRange>& preferredTargetRange, bool preservesSurroundingLineSeparators) {
    if (canonicalSource.isEmpty() || selectedText.isEmpty() || editedText.isEmpty()) return std::nullopt;
    std::optional<TextRange> target =
        freshSourceMarkdownTargetRange(canonicalSource, canonicalSource, preferredTargetRange, selectedText);
    if (!target) {
        const auto first = canonicalSource.indexOf(selectedText);
        if (first < 0) return std::nullopt;
        if (canonicalSource.indexOf(selectedText, first + 1) >= 0) return std::nullopt; // ambiguous
        target = TextRange{first, selectedText.size()};
    }
    QString leading;
    QString replacement = editedText;
    if (preservesSurroundingLineSeparators) {
        const auto separators = lineSeparatorPlan(editedText, canonicalSource, target);
        leading = separators.leadingBoundaryText;
        replacement = separators.insertionText();
    }
    QString after = canonicalSource;
    after.replace(target->location, target->length, replacement);
    return SourceMarkdownReplacement{after, TextRange{target->location + leading.size(), editedText.size()}};
}

} // namespace vesk
