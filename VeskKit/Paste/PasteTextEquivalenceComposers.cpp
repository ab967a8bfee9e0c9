// Developer chat composers fold soft breaks, run list rows together and trim
// layout blanks; the Claude composer's partial selections are located line by
// line, byte for byte.

#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Paste/PasteTextEquivalenceLines.h"

#include <QStringList>

namespace vesk::PasteTextEquivalenceEngine {

namespace {

using namespace detail;

constexpr qsizetype kMixedBreaksMaximumUnits = 40000;

struct PositionedLine {
    StructuralLine line;
    TextRange range;
};

std::vector<PositionedLine> developerChatPositionedDocument(const QString& value) {
    std::vector<PositionedLine> lines;
    qsizetype location = 0;
    for (const QString& line : foldedSeparators(value).split(u'\n')) {
        if (!line.isEmpty())
            lines.push_back({structuralLine(removingDeveloperChatTrailingLayoutWhitespace(line)), {location, line.size()}});
        location += line.size() + 1;
    }
    return lines;
}

QString standaloneDeveloperChatAXProjection(const QString& source, bool foldsSoftBreaks, bool insertsLayoutSpaces) {
    QString result;
    bool previousPlain = true;
    bool blankSeen = false;
    for (const QString& line : foldedSeparators(source).split(u'\n')) {
        if (line.isEmpty()) {
            if (!result.isEmpty()) {
                blankSeen = true;
                previousPlain = true;
            }
            continue;
        }
        const bool plain = structuralLine(line).marker == Marker::none;
        if (result.isEmpty()) {
            result = line;
        } else if (blankSeen || ((previousPlain || plain) && !foldsSoftBreaks)) {
            result += u'\n' + line;
        } else if (insertsLayoutSpaces && !line.startsWith(u' ') && !line.startsWith(u'\t')) {
            result += u' ' + line;
        } else {
            result += line;
        }
        previousPlain = plain;
        blankSeen = false;
    }
    return result;
}

std::vector<QString> standaloneProjections(const QString& source) {
    return {standaloneDeveloperChatAXProjection(source, false, true),
            standaloneDeveloperChatAXProjection(source, true, true),
            standaloneDeveloperChatAXProjection(source, true, false)};
}

QByteArray trimmedNewlines(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isNewlineUnit(text[first].unicode())) ++first;
    while (last > first && isNewlineUnit(text[last - 1].unicode())) --last;
    return text.mid(first, last - first).toUtf8();
}

bool developerChatMixedNativeBreaksMatch(const QString& source, const QString& axText) {
    if (source.size() > kMixedBreaksMaximumUnits || axText.size() > kMixedBreaksMaximumUnits ||
        source.contains(u'\r') || axText.contains(u'\r'))
        return false;
    const QByteArray s = trimmedNewlines(source);
    const QByteArray a = trimmedNewlines(axText);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < s.size()) {
        if (s[i] != '\n') {
            if (j >= a.size() || s[i] != a[j]) return false;
            ++i, ++j;
            continue;
        }
        qsizetype k = 0;
        while (i + k < s.size() && s[i + k] == '\n') ++k;
        qsizetype m = 0;
        while (j + m < a.size() && a[j + m] == '\n') ++m;
        if (m == 0) {
            if (k != 1) return false;
            const bool nextIsBlank = i + k < s.size() && (s[i + k] == ' ' || s[i + k] == '\t');
            if (!nextIsBlank && j < a.size() && a[j] == ' ') ++j;
        } else if (m > k) {
            return false;
        }
        i += k;
        j += m;
    }
    return j == a.size();
}

bool withinTolerance(const TextRange& found, const TextRange& reported) {
    return std::abs(found.location - reported.location) <= kSelectionToleranceUnits &&
           std::abs(found.end() - reported.end()) <= kSelectionToleranceUnits;
}

bool fits(const TextRange& range, const QString& value) {
    return range.location >= 0 && range.length >= 1 && value.size() >= range.location &&
           value.size() - range.location >= range.length;
}

bool sameRow(const StructuralLine& a, const StructuralLine& b) {
    return a.text == b.text && a.marker == b.marker && (a.marker != Marker::ordered || a.ordinal == b.ordinal);
}

} // namespace

bool developerChatWholeSourceMatchesAXField(const QString& source, const QString& axText) {
    PasteIntegrityAdapter strict;
    strict.kind = PasteIntegrityAdapterKind::developerChat;
    if (equivalent(source, axText, strict)) return true;
    const QString trimmed = QString::fromUtf8(trimmedNewlines(foldedSeparators(axText)));
    for (const QString& projection : standaloneProjections(source))
        if (trimmed == projection) return true;
    return developerChatMixedNativeBreaksMatch(source, axText);
}

std::optional<TextRange> developerChatUniqueSelectionRange(const QString& copiedText, const QString& axValue,
                                                           const TextRange& reportedRange) {
    if (!fits(reportedRange, axValue)) return std::nullopt;
    const auto copied = developerChatDocument(copiedText);
    const auto positioned = developerChatPositionedDocument(axValue);
    std::vector<TextRange> candidates;
    if (!copied.empty() && positioned.size() >= copied.size()) {
        for (std::size_t w = 0; w + copied.size() <= positioned.size(); ++w) {
            bool matches = true;
            for (std::size_t i = 0; i < copied.size() && matches; ++i) matches = sameRow(copied[i], positioned[w + i].line);
            if (!matches) continue;
            const TextRange first = positioned[w].range;
            const TextRange last = positioned[w + copied.size() - 1].range;
            candidates.push_back({first.location, last.end() - first.location});
        }
    }
    if (candidates.empty()) {
        std::vector<QString> texts;
        for (const QString& projection : standaloneProjections(copiedText))
            if (!projection.isEmpty() && std::find(texts.begin(), texts.end(), projection) == texts.end())
                texts.push_back(projection);
        // Unit for unit, so every offset is one of the value as given.
        for (const QString& text : texts) {
            for (qsizetype at = axValue.indexOf(text); at >= 0; at = axValue.indexOf(text, at + 1)) {
                const TextRange range{at, text.size()};
                if (std::find(candidates.begin(), candidates.end(), range) == candidates.end()) candidates.push_back(range);
                if (candidates.size() > 1) return std::nullopt;
            }
        }
    }
    if (candidates.size() != 1 || !withinTolerance(candidates.front(), reportedRange)) return std::nullopt;
    return candidates.front();
}

bool developerChatSelectionMatchesReportedRange(const QString& copiedText, const QString& axValue,
                                                const TextRange& reportedRange) {
    return developerChatUniqueSelectionRange(copiedText, axValue, reportedRange).has_value();
}

std::optional<TextRange> claudeComposerUniquePartialSelectionRange(const QString& copiedText, const QString& axValue) {
    if (axValue.contains(u'\r') || axValue.contains(QChar(0x2028)) || axValue.contains(QChar(0x2029))) return std::nullopt;
    QString copiedFolded = copiedText;
    copiedFolded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    copiedFolded.replace(u'\r', u'\n');
    copiedFolded.replace(QChar(0x2028), u'\n');
    copiedFolded.replace(QChar(0x2029), u'\n');
    std::vector<StructuralLine> copied;
    for (const QString& line : copiedFolded.split(u'\n', Qt::SkipEmptyParts)) copied.push_back(structuralLine(line, true));
    if (copied.empty()) return std::nullopt;
    std::vector<PositionedLine> shown;
    qsizetype location = 0;
    for (const QString& line : axValue.split(u'\n')) {
        if (!line.isEmpty()) shown.push_back({structuralLine(line, true), {location, line.size()}});
        location += line.size() + 1;
    }
    if (shown.size() <= copied.size()) return std::nullopt;

    std::optional<TextRange> found;
    int windows = 0;
    for (std::size_t w = 0; w + copied.size() <= shown.size(); ++w) {
        bool matches = true;
        for (std::size_t i = 0; i < copied.size() && matches; ++i) {
            StructuralLine x = shown[w + i].line;
            // A glyph row may carry the copied row's own marker inside it.
            if (x.marker == Marker::bullet) {
                const StructuralLine inner = structuralLine(x.text, true);
                if (inner.marker != Marker::none) x = inner;
            }
            const StructuralLine& c = copied[i];
            matches = c.text == x.text &&
                      (c.marker == Marker::none || x.marker == Marker::none ||
                       (c.marker == x.marker && (c.marker != Marker::ordered || c.ordinal == x.ordinal)));
        }
        if (!matches) continue;
        ++windows;
        const TextRange first = shown[w].range;
        const TextRange last = shown[w + copied.size() - 1].range;
        found = TextRange{first.location, last.end() - first.location};
    }
    if (windows != 1) return std::nullopt;
    return found;
}

bool claudeComposerSelectionMatchesReportedRange(const QString& copiedText, const QString& axValue,
                                                 const TextRange& reportedRange) {
    if (!fits(reportedRange, axValue)) return false;
    const auto found = claudeComposerUniquePartialSelectionRange(copiedText, axValue);
    return found && withinTolerance(*found, reportedRange);
}

} // namespace vesk::PasteTextEquivalenceEngine
