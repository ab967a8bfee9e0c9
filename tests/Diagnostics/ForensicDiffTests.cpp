#include "VeskKit/Diagnostics/PasteForensicDiff.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <gtest/gtest.h>

using namespace vesk;
using V = PasteForensicDiff::Verdict;
using Kind = SlackTextyListVerificationKind;

namespace {

const QString kBullet = QString(QChar(0xE506));
const QString kNested = QString(QChar(0xE507));

struct Case {
    const char* name;
    std::optional<QString> before;
    std::optional<QString> after;
    std::optional<TextRange> range;
    QString expected;
    PasteForensicDiff diff;
};

} // namespace

TEST(PasteForensicDiff, GeneralVerdicts) {
    const QString composed = QString::fromUtf8("caf\u00e9");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    const std::vector<Case> cases{
        {"unreadable before", std::nullopt, std::nullopt, TextRange{0, 0}, "X", {V::beforeValueUnreadable}},
        {"unreadable after", "a", std::nullopt, std::nullopt, "X", {V::afterValueUnreadable}},
        {"canonically equal", composed, decomposed, TextRange{0, 0}, "X",
         {V::fieldUnchanged, TextRange{0, 0}, TextRange{0, 0}, "", ""}},
        {"exact caret insert", "ab", "aXb", TextRange{1, 0}, "X",
         {V::exactSelectionReplacement, TextRange{1, 0}, TextRange{1, 1}, "", "X"}},
        {"exact replacement", "abc", "aXYc", TextRange{1, 1}, "XY",
         {V::exactSelectionReplacement, TextRange{1, 1}, TextRange{1, 2}, "b", "XY"}},
        {"at start", "abc", "aXbc", TextRange{1, 1}, "X",
         {V::insertedAtSelectionStartWithoutRemoval, TextRange{1, 0}, TextRange{1, 1}, "", "X"}},
        {"at end", "abc", "abXc", TextRange{1, 1}, "X",
         {V::insertedAtSelectionEndWithoutRemoval, TextRange{2, 0}, TextRange{2, 1}, "", "X"}},
        {"elsewhere", "abc", "Xabc", TextRange{1, 1}, "X",
         {V::expectedPayloadInsertedElsewhere, TextRange{0, 0}, TextRange{0, 1}, "", "X"}},
        {"wrong mutation", "abc", "aYc", TextRange{1, 1}, "X",
         {V::wrongMutationAtExpectedSelection, TextRange{1, 1}, TextRange{1, 1}, "b", "Y"}},
        {"no range: unexpected", "abc", "aYc", std::nullopt, "X",
         {V::unexpectedMutation, TextRange{1, 1}, TextRange{1, 1}, "b", "Y"}},
        {"no range: elsewhere", "abc", "aXbc", std::nullopt, "X",
         {V::expectedPayloadInsertedElsewhere, TextRange{1, 0}, TextRange{1, 1}, "", "X"}},
        {"prefix takes all", "aa", "aaa", std::nullopt, "b",
         {V::unexpectedMutation, TextRange{2, 0}, TextRange{2, 1}, "", "a"}},
        {"range beyond the text", "abc", "abcX", TextRange{2, 5}, "X",
         {V::expectedPayloadInsertedElsewhere, TextRange{3, 0}, TextRange{3, 1}, "", "X"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteForensicDiff::analyze(c.before, c.after, c.range, c.expected), c.diff) << c.name;
    }
}

TEST(PasteForensicDiff, DiffWorksInCodeUnitsInsideSurrogatePairs) {
    // U+1F600 and U+1F601 share their high surrogate.
    const QString before = QString::fromUtf8("x\U0001F600");
    const QString after = QString::fromUtf8("x\U0001F601");
    const auto diff = PasteForensicDiff::analyze(before, after, std::nullopt, "z");
    EXPECT_EQ(diff.removedRange, (TextRange{2, 1}));
    EXPECT_EQ(diff.insertedRange, (TextRange{2, 1}));
}

TEST(PasteForensicDiff, SlackRenderingsOfAWholeList) {
    const QString expected = "- one\n- two\n";
    const QString bulletRendering = kBullet + "one\n" + kBullet + "two\n";
    const auto whole =
        PasteForensicDiff::analyze("old text", bulletRendering, TextRange{0, 8}, "one\ntwo", std::nullopt, Kind::bullet);
    EXPECT_EQ(whole, (PasteForensicDiff{V::exactSelectionReplacement, TextRange{0, 8},
                                        TextRange{0, bulletRendering.size()}, "old text", bulletRendering}));

    EXPECT_EQ(PasteForensicDiff::slackTextyRenderedListRows("1. one\n2.\ttwo\n\n", Kind::ordered),
              QStringList({"one", "two"}));
    EXPECT_FALSE(PasteForensicDiff::slackTextyRenderedListRows("1. one\n3. two", Kind::ordered));
    EXPECT_FALSE(PasteForensicDiff::slackTextyRenderedListRows("1. one\n99999999999999999999. two", Kind::ordered));
    EXPECT_EQ(PasteForensicDiff::slackTextyRenderedListRows("one\n" + kNested + kBullet + " two", Kind::bullet),
              QStringList({"one", " two"}));
    EXPECT_FALSE(PasteForensicDiff::slackTextyRenderedListRows("one\n" + kBullet + "two\nthree", Kind::bullet));
    EXPECT_FALSE(PasteForensicDiff::slackTextyRenderedListRows("just one line", Kind::bullet));
    EXPECT_EQ(PasteForensicDiff::slackTextyListRows(kBullet + "3.  one\ntwo\n\n"), QStringList({"one", "two"}));
    EXPECT_EQ(SlackTextyAXListDialect::strippingLeadingMarkers(kBullet + kNested + " x"), " x");

    const auto ordered =
        PasteForensicDiff::analyze("a", "1. one\n2. two", TextRange{0, 1}, expected.mid(0, 0) + "one\ntwo",
                                   std::nullopt, Kind::ordered);
    EXPECT_EQ(ordered.verdict, V::exactSelectionReplacement);
    const auto misnumbered = PasteForensicDiff::analyze("a", "1. one\n3. two", TextRange{0, 1}, "one\ntwo",
                                                        std::nullopt, Kind::ordered);
    EXPECT_NE(misnumbered.verdict, V::exactSelectionReplacement);
}

TEST(PasteForensicDiff, SlackPartialListReplacement) {
    const QString before = kBullet + "alpha\n" + kBullet + "beta\n" + kBullet + "gamma";
    const QString after = kBullet + "alpha\n" + kBullet + "BETA\n" + kBullet + "DELTA\n" + kBullet + "gamma";
    const auto diff = PasteForensicDiff::analyze(before, after, TextRange{7, 4}, "BETA\nDELTA", QString("beta"),
                                                 Kind::bullet);
    EXPECT_EQ(diff, (PasteForensicDiff{V::exactSelectionReplacement, TextRange{7, 4}, std::nullopt, "beta",
                                       "BETA\nDELTA"}));

    // Ordered rows are numbered from 1 at the first replaced row.
    EXPECT_TRUE(PasteForensicDiff::slackTextyPartialListReplacementIsExact(
        "1. a\n2. b\n3. c", "1. a\n1. X\n2. Y\n3. c", "2. b", "1. X\n2. Y", Kind::ordered));
    EXPECT_FALSE(PasteForensicDiff::slackTextyPartialListReplacementIsExact(
        "1. a\n2. b\n3. c", "1. a\n2. X\n3. Y\n3. c", "2. b", "2. X\n3. Y", Kind::ordered));
    // The selected rows occur twice: ambiguous.
    EXPECT_FALSE(PasteForensicDiff::slackTextyPartialListReplacementIsExact(
        kBullet + "b\n" + kBullet + "b", kBullet + "X\n" + kBullet + "b", "b", "X", Kind::bullet));
    // A replaced bullet row without its marker.
    EXPECT_FALSE(PasteForensicDiff::slackTextyPartialListReplacementIsExact(kBullet + "a\n" + kBullet + "b",
                                                                           kBullet + "a\nX", "b", "X", Kind::bullet));
}

TEST(PasteForensicDiff, NativeRichListRenderings) {
    const QString expected = "- first\n- second";
    const std::vector<std::pair<QString, bool>> readbacks{
        {"• first\n• second", true},
        {"1. first\n2) second", true},
        {"\t•\tfirst\n\t•\tsecond\n\n", true},
        {"•first•second", true}, // collapsed into one line
        {"1.first2.second", true},
        {"• first\n• third", false},
        {"first second", false},
    };
    for (const auto& [after, equivalent] : readbacks) {
        EXPECT_EQ(PasteForensicDiff::nativeRichListSemanticEquivalent(after, expected), equivalent)
            << after.toStdString();
    }
    EXPECT_TRUE(PasteForensicDiff::nativeRichListSemanticEquivalent("•only", "- only "));
    EXPECT_FALSE(PasteForensicDiff::nativeRichListSemanticEquivalent("•on ly", "- only")); // no compact match for one row

    const auto proven = PasteForensicDiff::analyze("old", "• first\n• second", TextRange{0, 3}, expected,
                                                   std::nullopt, std::nullopt, true);
    EXPECT_EQ(proven.verdict, V::exactSelectionReplacement);
    EXPECT_EQ(proven.insertedRange, (TextRange{0, 16}));
    // Not proven, or not the whole field: the general difference decides.
    EXPECT_NE(PasteForensicDiff::analyze("old", "• first\n• second", TextRange{0, 3}, expected).verdict,
              V::exactSelectionReplacement);
    EXPECT_NE(PasteForensicDiff::analyze("old", "• first\n• second", TextRange{0, 2}, expected, std::nullopt,
                                         std::nullopt, true)
                  .verdict,
              V::exactSelectionReplacement);
}

TEST(PasteForensicDiff, FieldsNeverCarryUserTextInTheClear) {
    const auto unreadable = PasteForensicDiff::analyze("a", std::nullopt, std::nullopt, "X").fields();
    EXPECT_EQ(unreadable, (std::map<QString, QString>{{"diff_verdict", "after_value_unreadable"},
                                                      {"actual_removed_range", "nil"},
                                                      {"actual_inserted_range", "nil"},
                                                      {"actual_removed_text", "<unreadable>"},
                                                      {"actual_inserted_text", "<unreadable>"}}));
    const auto diff = PasteForensicDiff::analyze("my secret plan", "my public plan", TextRange{3, 6}, "public");
    const auto fields = diff.fields();
    EXPECT_EQ(fields.at("diff_verdict"), "exact_selection_replacement");
    EXPECT_EQ(fields.at("actual_removed_range"), "3:6");
    EXPECT_FALSE(fields.at("actual_removed_text").contains("secret"));
    EXPECT_FALSE(fields.at("actual_inserted_text").contains("public"));
    EXPECT_TRUE(fields.at("actual_inserted_text").startsWith("<private:"));
    EXPECT_EQ(diff.insertedText, "public"); // the value itself keeps the text for the verifier
}
