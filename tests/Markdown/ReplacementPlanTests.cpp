#include "VeskKit/Paste/PasteSpanReplacementPlans.h"

#include <gtest/gtest.h>

using namespace vesk;
using Preparation = PasteSpanReplacementPreparation;

namespace {

TEST(ReplacementPlans, ClaudeBlockIsolation) {
    const std::vector<std::pair<QString, bool>> blocks{
        {"two\nlines", true}, {"#hashtag", false}, {"# Heading", true}, {"1) first", true}, {"- item", true},
        {"> quote", true},     {"---", true},      {"plain words", false}, {"   ", false},   {"```", true},
    };
    for (const auto& [text, block] : blocks) {
        EXPECT_EQ(Preparation::claudeReplacementRequiresBlockIsolation(text), block) << text.toStdString();
    }
    const QString line = QStringLiteral("Intro text rest");
    const auto middle = Preparation::claudeCanonicalReplacementPlan(line, TextRange{6, 4}, QStringLiteral("- item"));
    EXPECT_EQ(middle.canonicalMarkdown, QStringLiteral("Intro \n\n- item\n\n rest"));
    EXPECT_EQ(middle.embeddedTargetCanonicalMarkdown, QStringLiteral("- item"));
    const auto own = Preparation::claudeCanonicalReplacementPlan(QStringLiteral("a\n\nold\n\nb"), TextRange{3, 3},
                                                                 QStringLiteral("- item"));
    EXPECT_EQ(own.canonicalMarkdown, QStringLiteral("a\n\n- item\n\nb"));
    EXPECT_EQ(Preparation::claudeCanonicalReplacementPlan(line, TextRange{6, 4}, QStringLiteral("word")).canonicalMarkdown,
              QStringLiteral("Intro word rest"));
}

TEST(ReplacementPlans, RelativeCanonicalLines) {
    const QString document = QStringLiteral("- list\n  - one\n  - two\n- end");
    const auto plan = Preparation::replacingUniqueRelativeCanonicalLinesPlan(document, QStringLiteral("- one\n- two\n"),
                                                                            QStringLiteral("- uno\n\n- dos"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->canonicalMarkdown, QStringLiteral("- list\n  - uno\n\n  - dos\n- end"));
    EXPECT_EQ(plan->embeddedTargetCanonicalMarkdown, QStringLiteral("  - uno\n\n  - dos"));
    EXPECT_FALSE(Preparation::replacingUniqueRelativeCanonicalLinesPlan(QStringLiteral("a\nb\nx\na\nb"),
                                                                       QStringLiteral("a\nb"), QStringLiteral("c")));
    EXPECT_FALSE(Preparation::replacingUniqueRelativeCanonicalLinesPlan(document, QStringLiteral("- one"),
                                                                       QStringLiteral("c")));
    EXPECT_FALSE(Preparation::replacingUniqueRelativeCanonicalLinesPlan(QStringLiteral("a"), QStringLiteral("a\nb"),
                                                                       QStringLiteral("c")));
}

TEST(ReplacementPlans, TrustedPasteSplice) {
    using PasteSpanLocator::trustedPasteWholeFieldSplicePlan;
    const auto plan = trustedPasteWholeFieldSplicePlan("hello world", "intro hello world outro", false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->range, (TextRange{6, 11}));
    EXPECT_EQ(plan->selectedText, "hello world");
    EXPECT_FALSE(trustedPasteWholeFieldSplicePlan("hi", "hi and hi", false));
    EXPECT_FALSE(trustedPasteWholeFieldSplicePlan("hi", "", false));
    EXPECT_FALSE(trustedPasteWholeFieldSplicePlan("absent", "field text", false));
    // Unique exactly, but the newline projection finds it twice.
    EXPECT_FALSE(trustedPasteWholeFieldSplicePlan("ab", "ab a\nb", true));
    const auto projected = trustedPasteWholeFieldSplicePlan("a b", "x a\n b", true);
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->selectedText, "a\n b");
}

TEST(ReplacementPlans, ClaudeRanges) {
    using namespace PasteSpanLocator;
    EXPECT_EQ(claudePreservedSuffixStart("tail", "head tail\n", 0), 5);
    EXPECT_EQ(claudePreservedSuffixStart("tail", "head tail\r\n", 0), 5);
    EXPECT_EQ(claudePreservedSuffixStart("tail", "head tail\n\n", 0), std::nullopt);
    EXPECT_EQ(claudePreservedSuffixStart("tail", "head tail", 6), std::nullopt);
    EXPECT_EQ(claudePreservedSuffixStart("", "abc", 0), 3);
    EXPECT_EQ(claudeExactVisibleTargetRange("b", "abcab", TextRange{0, 3}), (TextRange{1, 1}));
    EXPECT_EQ(claudeExactVisibleTargetRange("b", "abcab", TextRange{0, 5}), std::nullopt);
    EXPECT_EQ(claudeExactVisibleTargetRange("b", "abcab", TextRange{3, 2}), (TextRange{4, 1}));
    EXPECT_EQ(claudeExactVisibleTargetRange("b", "abcab", TextRange{3, 3}), std::nullopt);
}

} // namespace
