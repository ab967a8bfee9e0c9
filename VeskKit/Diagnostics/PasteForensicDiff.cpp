#include "VeskKit/Diagnostics/PasteForensicDiff.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <algorithm>

namespace vesk {

using Verdict = PasteForensicDiff::Verdict;
using Kind = SlackTextyListVerificationKind;

namespace {

constexpr detail::RawTable<Kind, 2> kKinds{{{Kind::bullet, "bullet"}, {Kind::ordered, "ordered"}}};

constexpr detail::RawTable<Verdict, 9> kVerdicts{{
    {Verdict::exactSelectionReplacement, "exact_selection_replacement"},
    {Verdict::insertedAtSelectionStartWithoutRemoval, "inserted_at_selection_start_without_removal"},
    {Verdict::insertedAtSelectionEndWithoutRemoval, "inserted_at_selection_end_without_removal"},
    {Verdict::expectedPayloadInsertedElsewhere, "expected_payload_inserted_elsewhere"},
    {Verdict::wrongMutationAtExpectedSelection, "wrong_mutation_at_expected_selection"},
    {Verdict::unexpectedMutation, "unexpected_mutation"},
    {Verdict::fieldUnchanged, "field_unchanged"},
    {Verdict::beforeValueUnreadable, "before_value_unreadable"},
    {Verdict::afterValueUnreadable, "after_value_unreadable"},
}};

bool equalText(const QString& a, const QString& b) {
    return canonicallyEquivalent(a, b);
}

bool equalRows(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!equalText(a[i], b[i])) return false;
    return true;
}

// Space separators and tab. Every such character is in the BMP.
bool isWhitespace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QString trimmedWhitespace(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isWhitespace(text.at(start))) ++start;
    while (end > start && isWhitespace(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString skippingSpacesAndTabs(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t')) ++i;
    return text.mid(i).toString();
}

QStringList lines(const QString& text) {
    return text.split(u'\n', Qt::KeepEmptyParts);
}

void dropTrailingEmpty(QStringList& rows) {
    while (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
}

char32_t firstScalar(QStringView text) {
    if (text.isEmpty()) return 0;
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

qsizetype leadingDigits(QStringView text) {
    qsizetype n = 0;
    while (n < text.size() && text.at(n) >= u'0' && text.at(n) <= u'9') ++n;
    return n;
}

// "12." -> the digits' length when one or more ASCII digits are followed
// directly by one of `separators`.
std::optional<qsizetype> numberedPrefix(QStringView text, QStringView separators) {
    const qsizetype digits = leadingDigits(text);
    if (digits == 0 || digits >= text.size() || !separators.contains(text.at(digits))) return std::nullopt;
    return digits;
}

// The row number of an ordered line, when it is exactly `expected`.
bool numberedAs(QStringView line, std::int64_t expected, QString* rest = nullptr) {
    const auto digits = numberedPrefix(line, u".");
    if (!digits) return false;
    const auto value = parseInt64Strict(line.left(*digits));
    if (!value || *value != expected) return false;
    if (rest) *rest = skippingSpacesAndTabs(line.mid(*digits + 1));
    return true;
}

QString semanticRow(const QString& line) {
    return trimmedWhitespace(SlackTextyAXListDialect::strippingLeadingMarkers(trimmedWhitespace(line)));
}

PasteForensicDiff wholeField(const QString& before, const QString& after, const TextRange& expectedRange) {
    return {Verdict::exactSelectionReplacement, TextRange{0, expectedRange.length}, TextRange{0, after.size()},
            before, after};
}

bool rangeInside(const TextRange& range, const QString& text) {
    return range.location >= 0 && range.length >= 0 && range.location + range.length <= text.size();
}

} // namespace

QString rawValue(SlackTextyListVerificationKind kind) {
    return detail::rawOf(kKinds, kind);
}

template <>
std::optional<SlackTextyListVerificationKind> fromRaw<SlackTextyListVerificationKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}

QString rawValue(PasteForensicDiff::Verdict verdict) {
    return detail::rawOf(kVerdicts, verdict);
}

template <>
std::optional<PasteForensicDiff::Verdict> fromRaw<PasteForensicDiff::Verdict>(QStringView raw) {
    return detail::parseRaw(kVerdicts, raw);
}

bool PasteForensicDiff::operator==(const PasteForensicDiff& other) const {
    auto sameText = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        return a.has_value() == b.has_value() && (!a || equalText(*a, *b));
    };
    return verdict == other.verdict && removedRange == other.removedRange && insertedRange == other.insertedRange &&
           sameText(removedText, other.removedText) && sameText(insertedText, other.insertedText);
}

QString PasteForensicDiff::describe(const std::optional<TextRange>& range) {
    if (!range) return QStringLiteral("nil");
    return QString::number(range->location) + u':' + QString::number(range->length);
}

std::map<QString, QString> PasteForensicDiff::fields() const {
    auto redacted = [](const std::optional<QString>& text) {
        if (!text) return QStringLiteral("<unreadable>");
        if (text->isEmpty()) return QString();
        return log::Private(*text).toString();
    };
    return {
        {QStringLiteral("diff_verdict"), rawValue(verdict)},
        {QStringLiteral("actual_removed_range"), describe(removedRange)},
        {QStringLiteral("actual_inserted_range"), describe(insertedRange)},
        {QStringLiteral("actual_removed_text"), redacted(removedText)},
        {QStringLiteral("actual_inserted_text"), redacted(insertedText)},
    };
}

std::optional<QString> PasteForensicDiff::replacing(const QString& text, const TextRange& range,
                                                    const QString& replacement) {
    if (!rangeInside(range, text)) return std::nullopt;
    QString result = text;
    result.replace(range.location, range.length, replacement);
    return result;
}

std::optional<QStringList> PasteForensicDiff::slackTextyRenderedListRows(const QString& text,
                                                                         SlackTextyListVerificationKind kind) {
    QStringList all = lines(text);
    dropTrailingEmpty(all);
    if (all.isEmpty()) return std::nullopt;
    QStringList rows;
    if (kind == Kind::ordered) {
        for (qsizetype i = 0; i < all.size(); ++i) {
            QString rest;
            if (!numberedAs(all[i], i + 1, &rest)) return std::nullopt;
            rows << rest;
        }
        return rows;
    }
    bool sawMarker = false;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (SlackTextyAXListDialect::isMarker(firstScalar(all[i]))) {
            rows << SlackTextyAXListDialect::strippingLeadingMarkers(all[i]);
            sawMarker = true;
        } else if (i == 0) {
            rows << all[i];
        } else {
            return std::nullopt;
        }
    }
    if (!sawMarker) return std::nullopt;
    return rows;
}

QStringList PasteForensicDiff::slackTextyListRows(const QString& text) {
    QStringList all = lines(text);
    dropTrailingEmpty(all);
    QStringList rows;
    for (const QString& line : all) {
        const QString rest = SlackTextyAXListDialect::strippingLeadingMarkers(line);
        if (const auto digits = numberedPrefix(rest, u".")) rows << skippingSpacesAndTabs(QStringView(rest).mid(*digits + 1));
        else rows << rest;
    }
    return rows;
}

QStringList PasteForensicDiff::slackTextySemanticRows(const QString& text) {
    QStringList rows;
    for (const QString& line : lines(text)) {
        const QString row = semanticRow(line);
        if (!row.isEmpty()) rows << row;
    }
    return rows;
}

bool PasteForensicDiff::slackTextyPartialListReplacementIsExact(const QString& before, const QString& after,
                                                                const QString& selectedText,
                                                                const QString& expectedReplacement,
                                                                SlackTextyListVerificationKind kind) {
    const QStringList b = slackTextySemanticRows(before);
    const QStringList s = slackTextySemanticRows(selectedText);
    const QStringList e = slackTextySemanticRows(expectedReplacement);
    QStringList afterLines = lines(after);
    dropTrailingEmpty(afterLines);
    QStringList a;
    for (const QString& line : afterLines) a << semanticRow(line);
    if (s.isEmpty() || e.isEmpty() || b.size() < s.size()) return false;

    std::optional<qsizetype> start;
    for (qsizetype m = 0; m + s.size() <= b.size(); ++m) {
        if (!equalRows(b.mid(m, s.size()), s)) continue;
        if (start) return false; // the selection is ambiguous
        start = m;
    }
    if (!start) return false;
    QStringList replaced = b.mid(0, *start) + e + b.mid(*start + s.size());
    if (!equalRows(replaced, a)) return false;
    if (afterLines.size() < *start + e.size()) return false;
    for (qsizetype k = 0; k < e.size(); ++k) {
        const QString& line = afterLines[*start + k];
        if (kind == Kind::ordered) {
            if (!numberedAs(line, k + 1)) return false;
        } else if (line.isEmpty() || !SlackTextyAXListDialect::isMarker(firstScalar(line))) {
            return false;
        }
    }
    return true;
}

QStringList PasteForensicDiff::nativeRichSemanticRows(const QString& text) {
    QStringList rows;
    for (const QString& line : lines(text)) rows << trimmedWhitespace(line);
    dropTrailingEmpty(rows);
    static const QString bullets = QStringLiteral("•◦▪-*+");
    for (QString& row : rows) {
        if (const auto digits = numberedPrefix(row, u".)")) {
            row = skippingSpacesAndTabs(QStringView(row).mid(*digits + 1));
        } else if (!row.isEmpty() && bullets.contains(row.at(0))) {
            row = trimmedWhitespace(row.mid(1));
        }
    }
    return rows;
}

QString PasteForensicDiff::compactRichListReadback(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t scalar : text.toUcs4()) {
        if (isWhitespaceOrNewline(scalar)) continue;
        out += QString::fromUcs4(&scalar, 1);
    }
    return out;
}

bool PasteForensicDiff::nativeRichListSemanticEquivalent(const QString& after, const QString& expectedReplacement) {
    const QStringList e = nativeRichSemanticRows(expectedReplacement);
    if (e.isEmpty()) return false;
    if (equalRows(nativeRichSemanticRows(after), e)) return true;
    if (e.size() == 1) return false;
    const QString compact = compactRichListReadback(after);
    for (const QString& bullet : {QStringLiteral("•"), QStringLiteral("◦"), QStringLiteral("▪")}) {
        QString joined;
        for (const QString& row : e) joined += bullet + row;
        if (equalText(compactRichListReadback(joined), compact)) return true;
    }
    for (const QChar separator : {u'.', u')'}) {
        QString joined;
        for (qsizetype i = 0; i < e.size(); ++i) joined += QString::number(i + 1) + separator + e[i];
        if (equalText(compactRichListReadback(joined), compact)) return true;
    }
    return false;
}

PasteForensicDiff PasteForensicDiff::analyze(const std::optional<QString>& before, const std::optional<QString>& after,
                                             const std::optional<TextRange>& expectedRange,
                                             const QString& expectedReplacement,
                                             const std::optional<QString>& originalSelectedText,
                                             std::optional<SlackTextyListVerificationKind> slackTextyListKind,
                                             bool nativeRichListStructureProven) {
    if (!before) return {Verdict::beforeValueUnreadable};
    if (!after) return {Verdict::afterValueUnreadable};
    if (equalText(*before, *after))
        return {Verdict::fieldUnchanged, TextRange{0, 0}, TextRange{0, 0}, QString(), QString()};

    if (expectedRange) {
        const auto candidate = replacing(*before, *expectedRange, expectedReplacement);
        if (candidate && equalText(*candidate, *after)) {
            return {Verdict::exactSelectionReplacement, *expectedRange,
                    TextRange{expectedRange->location, expectedReplacement.size()},
                    before->mid(expectedRange->location, expectedRange->length), expectedReplacement};
        }
    }

    if (slackTextyListKind) {
        if (expectedRange && expectedRange->location == 0) {
            const auto rendered = slackTextyRenderedListRows(*after, *slackTextyListKind);
            if (rendered && equalRows(*rendered, slackTextyListRows(expectedReplacement)))
                return wholeField(*before, *after, *expectedRange);
        }
        if (originalSelectedText &&
            slackTextyPartialListReplacementIsExact(*before, *after, *originalSelectedText, expectedReplacement,
                                                    *slackTextyListKind)) {
            return {Verdict::exactSelectionReplacement, expectedRange, std::nullopt, *originalSelectedText,
                    expectedReplacement};
        }
    }

    if (nativeRichListStructureProven && expectedRange && expectedRange->location == 0 &&
        expectedRange->length == before->size() && nativeRichListSemanticEquivalent(*after, expectedReplacement)) {
        return wholeField(*before, *after, *expectedRange);
    }

    // The general difference, unit by unit; prefix and suffix never overlap.
    const qsizetype beforeLength = before->size();
    const qsizetype afterLength = after->size();
    qsizetype p = 0;
    while (p < std::min(beforeLength, afterLength) && before->at(p) == after->at(p)) ++p;
    qsizetype s = 0;
    while (s < beforeLength - p && s < afterLength - p &&
           before->at(beforeLength - 1 - s) == after->at(afterLength - 1 - s))
        ++s;
    const QString removed = before->mid(p, beforeLength - p - s);
    const QString inserted = after->mid(p, afterLength - p - s);
    const bool insertedExpected = equalText(inserted, expectedReplacement);

    Verdict verdict = Verdict::unexpectedMutation;
    if (expectedRange && removed.isEmpty() && insertedExpected && p == expectedRange->location)
        verdict = Verdict::insertedAtSelectionStartWithoutRemoval;
    else if (expectedRange && removed.isEmpty() && insertedExpected &&
             p == expectedRange->location + expectedRange->length)
        verdict = Verdict::insertedAtSelectionEndWithoutRemoval;
    else if (insertedExpected)
        verdict = Verdict::expectedPayloadInsertedElsewhere;
    else if (expectedRange && p == expectedRange->location)
        verdict = Verdict::wrongMutationAtExpectedSelection;
    return {verdict, TextRange{p, removed.size()}, TextRange{p, inserted.size()}, removed, inserted};
}

} // namespace vesk
