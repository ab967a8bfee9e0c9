#include "VeskKit/Paste/PasteSpanLocator.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace L = vesk::PasteSpanLocator;
using Level = PasteTextNormalizationLevel;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

QStringList words(const char* text) { return q(text).split(u' ', Qt::SkipEmptyParts); }

QStringList numbered(const char* prefix, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list.append(QString::fromLatin1(prefix) + QString::number(i));
    return list;
}

std::vector<std::pair<qsizetype, qsizetype>> units(const PasteNormalizedText& text) {
    std::vector<std::pair<qsizetype, qsizetype>> out;
    for (const auto& unit : text.rawUnits) out.emplace_back(unit.start, unit.end);
    return out;
}

} // namespace

TEST(PasteSpanSearch, LiteralSearchIsIdenticalAndNonOverlapping) {
    EXPECT_EQ(L::ranges(q("aa"), q("aaaa")), (std::vector<TextRange>{{0, 2}, {2, 2}}));
    EXPECT_TRUE(L::ranges(QString(), q("abc")).empty());
    EXPECT_TRUE(L::ranges(q("a"), QString()).empty());
    EXPECT_TRUE(L::ranges(q("e\u0301"), q("caf\u00e9")).empty());
    EXPECT_EQ(L::ranges(q("\u00e9"), q("\u00e9 \u00e9")), (std::vector<TextRange>{{0, 1}, {2, 1}}));
}

TEST(PasteSpanSearch, NormalizationFoldsAndMapsBackToRawUnits) {
    const auto typographic = PasteNormalizedText::make(q("a\r\n\r\nb"), Level::typographic);
    EXPECT_EQ(typographic.text, q("a\nb"));
    EXPECT_EQ(units(typographic), (std::vector<std::pair<qsizetype, qsizetype>>{{0, 1}, {1, 5}, {5, 6}}));
    const auto canonical = PasteNormalizedText::make(q("a\r\n\r\nb"), Level::canonical);
    EXPECT_EQ(canonical.text, q("a\n\nb"));
    EXPECT_EQ(units(canonical), (std::vector<std::pair<qsizetype, qsizetype>>{{0, 1}, {1, 3}, {3, 5}, {5, 6}}));

    EXPECT_EQ(PasteNormalizedText::make(q("\u201cword\u201d\u2014"), Level::typographic).text, q("\"word\"-"));
    EXPECT_EQ(PasteNormalizedText::make(q("\u201cword\u201d\u2014"), Level::canonical).text, q("\u201cword\u201d\u2014"));
    const auto spaces = PasteNormalizedText::make(q("a \u00a0\tb"), Level::typographic);
    EXPECT_EQ(spaces.text, q("a b"));
    EXPECT_EQ(units(spaces)[1], (std::pair<qsizetype, qsizetype>{1, 4}));
    EXPECT_EQ(PasteNormalizedText::make(q(" \n"), Level::typographic).text, q(" \n"));
    const auto composed = PasteNormalizedText::make(q("e\u0301x\U0001F600"), Level::canonical);
    EXPECT_EQ(composed.text, q("\u00e9x\U0001F600"));
    EXPECT_EQ(units(composed), (std::vector<std::pair<qsizetype, qsizetype>>{{0, 2}, {2, 3}, {3, 5}, {3, 5}}));
    EXPECT_EQ(composed.rawUTF16Length, 5);

    EXPECT_EQ(L::normalizedRanges(q("it's"), q("it\u2019s"), Level::typographic), (std::vector<TextRange>{{0, 4}}));
    EXPECT_TRUE(L::normalizedRanges(q("it's"), q("it\u2019s"), Level::canonical).empty());
    EXPECT_TRUE(L::normalizedRanges(QString(), q("abc"), Level::typographic).empty());
    EXPECT_EQ(L::normalizedRanges(q("a b"), q("x a  \u00a0 b"), Level::typographic), (std::vector<TextRange>{{2, 6}}));
    EXPECT_EQ(L::normalizedRanges(q("caf\u00e9"), q("my cafe\u0301"), Level::canonical), (std::vector<TextRange>{{3, 5}}));
}

TEST(PasteSpanSearch, SemanticFormsAndTokenizers) {
    EXPECT_EQ(L::semanticNormalized(q("  Hello\r\n  World ")), q("hello world"));
    EXPECT_EQ(L::tokens(q("Don't stop at 5")), (QStringList{q("don"), q("stop"), q("at")}));
    EXPECT_EQ(L::tokens(q("Cafe\u0301 x2")), (QStringList{q("cafe\u0301"), q("x2")}));
    EXPECT_EQ(L::tokenSpans(q("A big cat")), (std::vector<TextRange>{{2, 3}, {6, 3}}));
    EXPECT_EQ(L::tokenSpans(q("\u00c9t\u00e9 42 x")), (std::vector<TextRange>{{0, 3}, {4, 2}}));
}

TEST(PasteSpanSimilarity, MeasuresAndAlignments) {
    EXPECT_EQ(L::characterSimilarity(q("a"), q("a")), 0);
    EXPECT_EQ(L::characterBigrams(q("abab")).size(), 2u);
    EXPECT_DOUBLE_EQ(L::characterSimilarity(q("night"), q("nacht")), 2.0 * 1 / 8);

    EXPECT_EQ(L::greedyOrderedTokenAlignment(words("x a b"), words("a b x")), (L::Alignment{{0, 2}}));
    EXPECT_EQ(L::orderedTokenAlignment(words("x a b"), words("a b x")), (L::Alignment{{1, 0}, {2, 1}}));
    EXPECT_EQ(L::orderedTokenAlignment(words("a b"), words("b a")), (L::Alignment{{1, 0}}));

    // 2000 x 2000 fits the table; one more current token switches to greedy,
    // which here spends itself on the moved first token.
    QStringList original = numbered("w", 1999);
    QStringList current = original;
    original.prepend(q("moved"));
    current.append(q("moved"));
    EXPECT_EQ(L::orderedTokenAlignment(original, current).size(), 1999u);
    current.append(q("extra"));
    EXPECT_EQ(L::orderedTokenAlignment(original, current), L::greedyOrderedTokenAlignment(original, current));
    EXPECT_EQ(L::orderedTokenAlignment(original, current).size(), 1u);

    EXPECT_EQ(L::tokenWindows(words("a b c d"), 3), (QStringList{q("a\u001fb\u001fc"), q("b\u001fc\u001fd")}));
    EXPECT_TRUE(L::tokenWindows(words("a b"), 3).isEmpty());
    EXPECT_EQ(L::longestIncreasingSubsequenceLength({3, 1, 2, 2, 5, 4}), 3);
    EXPECT_FALSE(L::orderedUniqueWindowCoverage(numbered("t", 9), numbered("t", 30)));
    EXPECT_DOUBLE_EQ(*L::orderedUniqueWindowCoverage(numbered("t", 30), numbered("t", 30)), 1.0);
}

TEST(PasteSpanSimilarity, SafeCurrentSpanThresholds) {
    EXPECT_TRUE(L::isSafeCurrentSpan(q("   "), QString()));
    EXPECT_FALSE(L::isSafeCurrentSpan(q("anything"), q("?!")));
    EXPECT_TRUE(L::isSafeCurrentSpan(q("The  quick brown fox"), q("the quick brown fox")));
    // Short texts: recall 4/5 and Dice 8/10.
    EXPECT_TRUE(L::isSafeCurrentSpan(q("we should meet on monday"), q("we should meet on friday")));
    EXPECT_FALSE(L::isSafeCurrentSpan(q("completely different words here"), q("we should meet on friday")));

    // Long texts with a coverage value: half the words still in order
    // (recall and Dice 0.5) but no unique triple survives.
    QStringList inserted = numbered("w", 40);
    QStringList reordered = inserted;
    for (int i = 0; i < 40; i += 2) std::swap(reordered[i], reordered[i + 1]);
    EXPECT_TRUE(L::isSafeCurrentSpan(inserted.join(u' ') + q(" tail words"), inserted.join(u' ')));
    EXPECT_FALSE(L::isSafeCurrentSpan(reordered.join(u' '), inserted.join(u' ')));

    // Thresholds are inclusive: recall exactly 0.55 (11 of 20) is enough.
    const QStringList twenty = numbered("word", 20);
    const QStringList kept = twenty.mid(0, 11) + numbered("other", 12);
    EXPECT_TRUE(L::isSafeCurrentSpan(kept.join(u' '), twenty.join(u' ')));

    const QString pasted = q("alpha beta gamma delta epsilon");
    EXPECT_NEAR(L::pastePrefixScore(pasted, pasted), 3.3, 1e-9);
    EXPECT_LT(L::pastePrefixScore(pasted + q(" zeta eta theta iota kappa"), pasted), 3.3 - 0.18);
    EXPECT_EQ(L::pastePrefixScore(QString(), pasted), 0);
}

namespace {

LastVeskPasteCandidate candidate(const char* inserted, const char* prefix = "", const char* suffix = "") {
    LastVeskPasteCandidate c;
    c.fieldSignature.appName = q("Notes");
    c.fieldSignature.role = q("AXTextArea");
    c.insertedText = q(inserted);
    c.semanticText = q(inserted);
    c.prefixAnchor = q(prefix);
    c.suffixAnchor = q(suffix);
    return c;
}

} // namespace

TEST(PasteSpanVerification, RangesBetweenAnchors) {
    EXPECT_EQ(L::rangeFromAnchors(candidate("hello world"), q("  hello world\n")), (TextRange{0, 14}));
    EXPECT_FALSE(L::rangeFromAnchors(candidate("hello world"), q("something else")));
    LastVeskPasteCandidate whole = candidate("we should meet on friday");
    whole.storedRange = TextRange{0, whole.insertedText.size()};
    whole.valueFingerprintAfter = StableTextFingerprint::make(whole.insertedText);
    EXPECT_EQ(L::rangeFromAnchors(whole, q("we should meet on monday")), (TextRange{0, 24}));

    EXPECT_FALSE(L::rangeFromAnchors(candidate("x", "A:", "."), q("A: x. A: y.")));
    EXPECT_EQ(L::rangeFromAnchors(candidate("x", "B:", "."), q("A. B: x.")), (TextRange{5, 2}));
    EXPECT_EQ(L::rangeFromAnchors(candidate("x", "", "!"), q("ab!")), (TextRange{0, 2}));
    EXPECT_EQ(L::rangeFromAnchors(candidate("x", "ab", ""), q("abxyz")), (TextRange{2, 3}));
    EXPECT_FALSE(L::rangeFromAnchors(candidate("x", "ab", "z"), q("zab")));
}

TEST(PasteSpanVerification, BaseRangeCaretAndSelection) {
    LastVeskPasteCandidate spaced = candidate(" seven.");
    spaced.semanticText = q("seven.!");
    spaced.insertedText = q(" seven.!");
    spaced.leadingBoundaryText = q(" ");
    EXPECT_EQ(L::semanticReplacementBaseRange(spaced, TextRange{10, 8}, q(" seven.!")), (TextRange{11, 7}));
    EXPECT_EQ(L::semanticReplacementBaseRange(spaced, TextRange{10, 7}, q("seven.!")), (TextRange{10, 7}));

    const QString value = q("Intro. alpha beta gamma delta epsilon and then I typed more. End");
    const LastVeskPasteCandidate pasted = candidate("alpha beta gamma delta epsilon");
    const TextRange paste{7, 30};

    const auto plain = L::makeVerification(pasted, value, paste, std::nullopt, std::nullopt, PasteProofTier::exact);
    EXPECT_TRUE(plain.status.isSafe());
    EXPECT_EQ(plain.replacementRange, paste);
    EXPECT_EQ(plain.currentTargetText, q("alpha beta gamma delta epsilon"));
    EXPECT_EQ(plain.context->editScope, EditScopeKind::lastVeskPaste);
    EXPECT_EQ(plain.context->beforeContext, q("Intro."));
    EXPECT_EQ(plain.context->appName, q("Notes"));
    EXPECT_EQ(plain.proofTier, PasteProofTier::exact);

    const auto inside = L::makeVerification(pasted, value, paste, TextRange{12, 0}, std::nullopt, PasteProofTier::strong);
    EXPECT_EQ(inside.replacementRange, paste);

    const qsizetype caret = value.indexOf(q(" End"));
    const auto through = L::makeVerification(pasted, value, paste, TextRange{caret, 0}, std::nullopt, PasteProofTier::strong);
    EXPECT_EQ(through.replacementRange, (TextRange{7, caret - 7}));
    EXPECT_EQ(through.postPasteTrailingText, q(" and then I typed more."));
    EXPECT_EQ(rawValue(*through.context->editScope), q("last_vesk_paste_through_caret"));

    const auto limited = L::makeVerification(pasted, value, paste, TextRange{caret, 0}, 45, PasteProofTier::strong);
    EXPECT_EQ(limited.replacementRange, (TextRange{7, 38}));

    const auto selected = L::makeVerification(pasted, value, paste, paste, std::nullopt, PasteProofTier::strong);
    EXPECT_EQ(selected.replacementRange, paste);
    const auto partial = L::makeVerification(pasted, value, paste, TextRange{7, 5}, std::nullopt, PasteProofTier::strong);
    EXPECT_EQ(partial.replacementRange, paste);

    const QString longValue = QString(12001, u'x');
    const auto unbounded = L::makeVerification(candidate("xx"), longValue, TextRange{0, 2}, std::nullopt, std::nullopt, PasteProofTier::weak);
    EXPECT_FALSE(unbounded.context->fullFieldTextIfBounded);
    EXPECT_EQ(unbounded.context->selectionHasFullContext, false);
}

TEST(PasteSpanVerification, InferredSubspanEndsWithThePaste) {
    const LastVeskPasteCandidate pasted = candidate("alpha beta gamma delta epsilon");
    const QString value = q("alpha beta gamma delta epsilon then another sentence typed");
    const auto inferred = L::inferredEditedPasteSubrange(pasted, value, TextRange{0, value.size()}, TextRange{value.size(), 0});
    EXPECT_EQ(inferred, (TextRange{0, 30}));
    EXPECT_FALSE(L::inferredEditedPasteSubrange(pasted, value, TextRange{0, value.size()}, std::nullopt));
    EXPECT_FALSE(L::inferredEditedPasteSubrange(pasted, value, TextRange{0, value.size()}, TextRange{3, 2}));
}

TEST(PasteSpanLanding, DiffsSpansAndBoundaries) {
    EXPECT_FALSE(L::singleReplacementDiff(q("abc"), q("abc")));
    EXPECT_EQ(L::singleReplacementDiff(q("abc"), q("abXc")), (L::ReplacementDiff{{2, 0}, {2, 1}}));
    EXPECT_EQ(L::singleReplacementDiff(q("aa"), q("aaa")), (L::ReplacementDiff{{2, 0}, {2, 1}}));

    EXPECT_EQ(L::deriveInsertedSpan(std::nullopt, q("zz"), q("hello"), std::nullopt, TextRange{5, 0}, false), (TextRange{5, 5}));
    EXPECT_FALSE(L::deriveInsertedSpan(std::nullopt, q("zz"), q("hello"), std::nullopt, TextRange{5, 2}, false));
    EXPECT_FALSE(L::deriveInsertedSpan(q("ab"), q("aXb"), QString(), std::nullopt, TextRange{1, 0}, true));
    EXPECT_EQ(L::deriveInsertedSpan(q("a--b"), q("aXb"), q("X"), TextRange{1, 2}, std::nullopt, false), (TextRange{1, 1}));
    EXPECT_EQ(L::deriveInsertedSpan(q("ab"), q("aXb"), q("X"), TextRange{1, 0}, TextRange{1, 0}, false), (TextRange{1, 1}));
    EXPECT_EQ(L::deriveInsertedSpan(q("ab"), q("aXb"), q("X\r\n"), std::nullopt, TextRange{0, 0}, true), (TextRange{1, 1}));
    EXPECT_FALSE(L::deriveInsertedSpan(q("ab"), q("aXb"), q("X\r\n"), std::nullopt, TextRange{0, 0}, false));

    EXPECT_EQ(L::deriveObservedLanding(q("I said  ok"), q("I said the ok"), q("teh"), std::nullopt, TextRange{7, 0}, false),
              (L::Landing{{7, 3}, q("the")}));
    EXPECT_FALSE(L::deriveObservedLanding(q("abc"), q("abc"), q("x"), std::nullopt, TextRange{0, 0}, true));
    EXPECT_EQ(L::deriveObservedLanding(q("abc"), q("abYYc"), q("x"), std::nullopt, std::nullopt, true),
              (L::Landing{{2, 2}, q("YY")}));

    EXPECT_FALSE(L::uniqueExactInsertion(q("aa"), q("aaa"), q("a")));
    EXPECT_EQ(L::uniqueExactInsertion(q("ab"), q("aXb"), q("X")), (L::Landing{{1, 1}, q("X")}));
    EXPECT_FALSE(L::uniqueExactInsertion(q("ab"), q("aXXb"), q("X")));

    EXPECT_FALSE(L::observedInsertionBoundaries(q(" "), q(" "), QString(), false));
    EXPECT_EQ(L::observedInsertionBoundaries(q("\u00a0hi\n"), q(" "), q("\n"), true),
              (L::InsertionBoundaries{q("\u00a0"), q("\n")}));
    EXPECT_FALSE(L::observedInsertionBoundaries(q("\u00a0hi\n"), q(" "), q("\n"), false));

    const QString value = QString(52, u'a') + QString(100, u'b');
    EXPECT_EQ(L::suffixAnchor(value, TextRange{0, 52}), QString(48, u'b'));
    EXPECT_EQ(L::suffixAnchor(value, TextRange{140, 12}), QString());

    EXPECT_EQ(L::canonicalWithoutAutomaticInsertionBoundaries(q(" hello "), q("hello"), q(" "), q(" ")), q("hello"));
    EXPECT_EQ(L::canonicalWithoutAutomaticInsertionBoundaries(q("hello\n"), q("hello"), QString(), q("\n")), q("hello\n"));
    EXPECT_EQ(L::canonicalWithoutAutomaticInsertionBoundaries(q("hello"), q("hello"), QString(), QString()), q("hello"));
    EXPECT_EQ(L::canonicalWithoutAutomaticInsertionBoundaries(q(" **hi** "), q("hi"), q(" "), q(" ")), q(" **hi** "));
}
