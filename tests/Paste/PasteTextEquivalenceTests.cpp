#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace Eq = vesk::PasteTextEquivalenceEngine;

namespace {

using AK = PasteIntegrityAdapterKind;
using MK = PasteIntegrityMatchKind;

PasteIntegrityAdapter adapter(AK kind, bool terminalNewline = false) {
    PasteIntegrityAdapter a;
    a.kind = kind;
    a.allowsSingleTerminalNewline = terminalNewline;
    return a;
}

const QString kDecomposed = QStringLiteral("cafe\u0301");
const QString kPrecomposed = QStringLiteral("caf\u00e9");

} // namespace

TEST(PasteTextEquivalence, NonNewlineUnitsKeepFormFeedAndOrder) {
    const auto units = Eq::nonNewlineUnits(QStringLiteral("a\r\nb\u2028c\fd"));
    EXPECT_EQ(units, (std::vector<char16_t>{u'a', u'b', u'c', u'\f', u'd'}));
    EXPECT_TRUE(Eq::nonNewlineUnits(QStringLiteral("\n\r\u000b\u0085\u2028\u2029")).empty());
    EXPECT_TRUE(Eq::equivalentIgnoringNewlines(QStringLiteral("ab\ncd"), QStringLiteral("a\r\nbcd\n")));
}

TEST(PasteTextEquivalence, EquivalenceRulesPerSurface) {
    struct Case {
        const char* name;
        AK kind;
        QString expected;
        QString observed;
        bool equal;
    };
    const std::vector<Case> cases{
        {"prose newline readback", AK::nativeRich, "two\nwords", "twowords", true},
        {"generic needs the breaks", AK::generic, "two\nwords", "twowords", false},
        {"line ends on generic", AK::generic, "a\r\nb\rc", "a\nb\nc", true},
        {"line ends on code editor", AK::codeEditor, "a\r\nb", "a\nb", true},
        {"composition", AK::terminal, kDecomposed, kPrecomposed, true},
        {"browser bullets of another glyph", AK::browserRich, "\u2022 one\n\u2022 two", "- one\n- two", true},
        {"browser ordered numbers differ", AK::browserRich, "1. same\n1. same", "1. same\n2. same", false},
        {"browser plain against bullet", AK::browserRich, "item", "- item", true},
        {"browser indents differ", AK::browserRich, "  - item", "- item", false},
        {"browser blank lines collapse", AK::browserRich, "a\n\n\nb", "a\n- b", true},
        {"browser marker needs a blank", AK::browserRich, "1.x", "x", false},
        {"developer chat ignores indent and layout blanks", AK::developerChat, "  - item  ", "- item", true},
        {"developer chat plain against bullet", AK::developerChat, "item", "- item", false},
        {"developer chat ordinals", AK::developerChat, "1. a\n2. b", "1. a\n3. b", false},
        {"slack bullet glyphs", AK::slackTexty, "one\ntwo", "\ue506one\ue506two", true},
        {"slack markers run together", AK::slackTexty, "1) one\n2) two", "1. one2. two", true},
        {"slack flattened selection", AK::slackTexty, "1. one\n2. two\n3. three", "one2. two3. three", true},
        {"slack other words", AK::slackTexty, "1. one\n2. two", "one\nthree", false},
        {"block document is not browser", AK::blockDocument, "- item", "\u2022 item", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Eq::equivalent(c.expected, c.observed, adapter(c.kind)), c.equal) << c.name;
        EXPECT_EQ(Eq::equivalent(c.observed, c.expected, adapter(c.kind)), c.equal) << c.name << " (reversed)";
    }
}

TEST(PasteTextEquivalence, FullFieldMatchKinds) {
    struct Case {
        const char* name;
        PasteIntegrityAdapter adapter;
        QString expected;
        QString observed;
        std::optional<MK> kind;
    };
    const std::vector<Case> cases{
        {"identical", adapter(AK::generic), "a b", "a b", MK::exact},
        {"line ends", adapter(AK::generic), "a\r\nb", "a\nb", MK::normalizedLineEndings},
        {"composition", adapter(AK::generic), kDecomposed, kPrecomposed, MK::normalizedLineEndings},
        {"one terminal feed", adapter(AK::generic, true), "text", "text\n", MK::terminalNewline},
        {"terminal feed not allowed", adapter(AK::generic), "text", "text\n", std::nullopt},
        {"two feeds on prose", adapter(AK::nativeRich, true), "text", "text\n\n", MK::newlineOnly},
        {"two feeds on generic", adapter(AK::generic, true), "text", "text\n\n", std::nullopt},
        {"no surface rendering", adapter(AK::browserRich), "- a", "\u2022 a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Eq::equivalentFullField(c.expected, c.observed, c.adapter), c.kind) << c.name;
}

TEST(PasteTextEquivalence, NewlineProjectedRangesFindSplitAndOverlappingOccurrences) {
    const QString field = QStringLiteral("xa\nbab");
    EXPECT_EQ(Eq::newlineProjectedRanges("ab", field, 2), (std::vector<TextRange>{{1, 3}, {4, 2}}));
    EXPECT_EQ(Eq::newlineProjectedRanges("ab", field, 1), (std::vector<TextRange>{{1, 3}}));
    EXPECT_EQ(Eq::newlineProjectedRanges("aa", "aaa", 5), (std::vector<TextRange>{{0, 2}, {1, 2}}));
    EXPECT_EQ(Eq::newlineProjectedRanges("a\nb", "\nab\n", 2), (std::vector<TextRange>{{1, 2}}));

    EXPECT_TRUE(Eq::newlineProjectedRanges("\n\r", field, 2).empty());
    EXPECT_TRUE(Eq::newlineProjectedRanges("ab", field, 0).empty());
    EXPECT_TRUE(Eq::newlineProjectedRanges("ab", QString(40001, u'a') + "ab", 2).empty());
    EXPECT_EQ(Eq::newlineProjectedRanges("ab", QString(39998, u'a') + "ab", 2).size(), 1u);
    EXPECT_TRUE(Eq::newlineProjectedRanges(QString(40001, u'a'), QString(40000, u'a'), 2).empty());
}

TEST(PasteTextEquivalence, ReplacementRangeModuloNewlines) {
    struct Case {
        const char* name;
        QString before;
        TextRange range;
        QString replacement;
        QString after;
        std::optional<TextRange> expected;
    };
    const std::vector<Case> cases{
        {"feeds around the insertion", "ac", {1, 0}, "b", "a\nb\nc", TextRange{1, 3}},
        {"insertion at the end drops a feed", "a\n", {2, 0}, "b", "ab", TextRange{1, 1}},
        {"insertion at the start", "a\n", {0, 0}, "b", "b\na", TextRange{0, 1}},
        {"replacement of a word", "one two", {4, 3}, "three", "one three", TextRange{4, 5}},
        {"host moved a line break", "x\ny", {1, 0}, "ab", "x\naby", TextRange{2, 2}},
        {"leading break inside exact bounds", "x", {1, 0}, "ab", "x\nab", TextRange{1, 3}},
        {"other text landed", "ac", {1, 0}, "b", "axc", std::nullopt},
        {"empty replacement", "ac", {1, 0}, "", "ac", std::nullopt},
        {"replacement of newlines only", "ac", {1, 0}, "\n", "a\nc", std::nullopt},
        {"range past the end", "ac", {1, 2}, "b", "ab", std::nullopt},
        {"negative location", "ac", {-1, 0}, "b", "bac", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eq::newlineEquivalentReplacementRange(c.before, c.range, c.replacement, c.after), c.expected)
            << c.name;
}

TEST(PasteTextEquivalence, ProseSelectionCoversField) {
    const QString field = QStringLiteral("\nabc\n");
    EXPECT_TRUE(Eq::proseSelectionCoversField(adapter(AK::nativeRich), "abc", field, {1, 3}));
    EXPECT_TRUE(Eq::proseSelectionCoversField(adapter(AK::slackTexty), "a\nbc", "abc", {0, 3}));
    EXPECT_FALSE(Eq::proseSelectionCoversField(adapter(AK::nativeRich), "bc", "\nabc\n", {2, 2}));
    EXPECT_FALSE(Eq::proseSelectionCoversField(adapter(AK::generic), "abc", field, {1, 3}));
    EXPECT_FALSE(Eq::proseSelectionCoversField(adapter(AK::nativeRich), "abc", field, {1, 0}));
    EXPECT_FALSE(Eq::proseSelectionCoversField(adapter(AK::nativeRich), "abc", field, {3, 3}));
    EXPECT_FALSE(Eq::proseSelectionCoversField(adapter(AK::nativeRich), "\n", "\n", {0, 1}));
}

TEST(PasteTextEquivalence, SlackListNormalization) {
    struct Case {
        const char* name;
        QString text;
        QString normalized;
    };
    const std::vector<Case> cases{
        {"rows on lines", "1. one\n2. two", " one\n two"},
        {"rows run together", "1. one2. two", " one\n two"},
        {"lone first row keeps its marker", "1. one", "1. one"},
        {"run without a first row", "2. two\n3. three", "2. two\n3. three"},
        {"broken run strips only its start", "1. a\n2. b\n4. d", " a\n b\n4. d"},
        {"roman run", "i. one\nii. two", " one\n two"},
        {"letter run", "a. one\nb. two", " one\n two"},
        {"markers inside a sentence", "see 1. and then 2. here", "see \n and then \n here"},
        {"bullet glyphs and blank lines", "\n\n\ue506one\ue506two\n\n\n", "one\ntwo"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eq::normalizedSlackText(c.text), c.normalized) << c.name;
}

TEST(PasteTextEquivalence, SlackFlattenedOrderedSelection) {
    EXPECT_EQ(Eq::flattenedOrderedSelection("1. one\n2. two\n3. three"), QStringLiteral("one2. two3. three"));
    EXPECT_EQ(Eq::flattenedOrderedSelection("1. one\n 2) two"), QStringLiteral("one 2) two"));
    EXPECT_EQ(Eq::flattenedOrderedSelection("1. one\n2. two\n\n"), QStringLiteral("one2. two"));
    for (const QString text : {"2. two\n3. three", "1. one", "1. one\nplain", "\n1. one\n2. two", "1. a\n3. c"})
        EXPECT_EQ(Eq::flattenedOrderedSelection(text), std::nullopt) << text.toStdString();
}

TEST(PasteTextEquivalence, DeveloperChatWholeSource) {
    struct Case {
        const char* name;
        QString source;
        QString field;
        bool matches;
    };
    const std::vector<Case> cases{
        {"soft break kept", "one\ntwo", "one\ntwo", true},
        {"soft break as a space", "one\ntwo", "one two", true},
        {"soft break dropped", "one\ntwo", "onetwo", true},
        {"newline units only", "one\ntwo", "one\n\ntwo", true},
        {"two breaks shortened", "one\n\ntwo", "one\ntwo", true},
        {"two breaks kept", "one\n\ntwo", "one\n\ntwo", true},
        {"two breaks become a space", "one\n\ntwo", "one two", false},
        {"break before a blank", "one\n two", "one two", true},
        {"break before a blank, two spaces", "one\n two", "one  two", false},
        {"bullet rows run together", "- a\n- b", "- a - b", true},
        {"paragraphs keep one break", "\nfirst\n\n\nsecond\n", "first\nsecond", true},
        {"mixed breaks", "a\nb\n\nc", "a b\nc", true},
        {"carriage return in the field", "a\nb", "a\r b", false},
        {"other words", "one\ntwo", "one three", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Eq::developerChatWholeSourceMatchesAXField(c.source, c.field), c.matches) << c.name;
}

TEST(PasteTextEquivalence, DeveloperChatSelectionRange) {
    const QString value = QString(20, u'x') + "\n- one  \n- two\n" + QString(20, u'y');
    const TextRange rows{21, 13};
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", value, rows), rows);
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", value, {5, 45}), rows);
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", value, {4, 47}), std::nullopt);
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", value, {5, 46}), std::nullopt);
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", value, {21, 31}), std::nullopt);
    EXPECT_FALSE(Eq::developerChatSelectionMatchesReportedRange("- one\n- two", value, {21, 0}));

    const QString twice = "- one\n- two\n- one\n- two";
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("- one\n- two", twice, {0, 11}), std::nullopt);
    // Found inside a line by the composer's own rendering of the copy.
    EXPECT_EQ(Eq::developerChatUniqueSelectionRange("say\nhello", "we say hello there", {3, 9}), (TextRange{3, 9}));
}

TEST(PasteTextEquivalence, ClaudeComposerPartialSelection) {
    const QString field = QStringLiteral("intro\n\u2022 1. first\nsecond\noutro");
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("1. first\nsecond", field), (TextRange{6, 17}));
    EXPECT_TRUE(Eq::claudeComposerSelectionMatchesReportedRange("1. first\nsecond", field, {6, 17}));
    EXPECT_FALSE(Eq::claudeComposerSelectionMatchesReportedRange("1. first\nsecond", field, {6, 0}));
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("2. first", field), std::nullopt);
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("intro\n1. first\nsecond\noutro", field), std::nullopt);
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("cafe\u0301", "caf\u00e9\nnext"), std::nullopt);
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("a", "a\u2028b\nc"), std::nullopt);
    EXPECT_EQ(Eq::claudeComposerUniquePartialSelectionRange("same", "same\nsame"), std::nullopt);
}
