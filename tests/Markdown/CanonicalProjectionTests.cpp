#include "DeltaBuilders.h"

#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ClaudeComposerInlineSource.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"

using namespace vesk;
using namespace vesk::test;
namespace P = vesk::CanonicalMarkdownProjector;
namespace C = vesk::ClaudeComposerInlineSource;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }
const QuillAttributeValue T = b(true);

} // namespace

TEST(CanonicalDocumentNormalization, EquivalentLayoutsShareOneForm) {
    const std::vector<std::pair<const char*, const char*>> equal = {
        {"* a\n* b", "- a\n- b"},
        {"1) a\n2) b", "1. a\n2. b"},
        {"- a\n    - b\n        - c", "- a\n  - b\n    - c"},
        {"- p\n  - a\n\n  - b\n", "- p\n  - a\n  - b"},
        {"caf\u00e9", "cafe\u0301\n"},
        {"10. a\n    more", "10) a\n    more"},
    };
    for (const auto& [a, b] : equal) EXPECT_TRUE(P::equivalentDocuments(q(a), q(b))) << a << " | " << b;
    EXPECT_EQ(P::normalizedCanonicalDocument(q("* a\n    * b\n")), q("- a\n  - b"));
    // A blank row the continuation map does not list stays.
    EXPECT_EQ(P::normalizedSemanticListLayout(q("para\n\n- a")), q("para\n\n- a"));
    EXPECT_FALSE(P::equivalentDocuments(q("para\n\n- a"), q("para\n- a")));
    EXPECT_FALSE(P::equivalentDocuments(q("- a\n\n- b"), q("- a\n- b")));
    EXPECT_EQ(P::normalizedSemanticListLayout(q("   - a")), q("  - a"));
    EXPECT_EQ(P::collapsedParagraphBoundaries(q("a\r\n\r\nb\n  \nc")), q("a\nb\n  \nc"));
}

TEST(ClaudeComposerInlineSource, ProjectsMarksAndEscapes) {
    EXPECT_EQ(C::marks(q("x"), attrs({{"bold", T}, {"italic", T}})), q("***x***"));
    EXPECT_EQ(C::marks(q("x"), attrs({{"bold", T}, {"italic", T}, {"strike", T}})), q("~~***x***~~"));
    EXPECT_EQ(C::project({op("*a*")}, false).inlineSource, q("\\*a\\*"));
    EXPECT_EQ(C::project({op("a*b")}, false).inlineSource, q("a*b"));
    EXPECT_EQ(C::project({op("a*b")}, true).inlineSource, q("a\\*b"));
    EXPECT_EQ(C::project({op("word", {{"bold", T}})}, false).inlineSource, q("**word**"));
    const auto linked = C::project({op("a_b"), op("l", {{"link", s("https://u")}}), op("c_d", {{"code", T}})}, false);
    EXPECT_EQ(linked.inlineSource, q("a\\_blc_d"));
    EXPECT_EQ(linked.escapedSegments, (QStringList{q("a\\_b"), q("l"), q("c_d")}));
    EXPECT_TRUE(C::literalSourceIsLossless({}));
    EXPECT_EQ(C::claudeComposerInlineSource(op("x", {{"code", T}, {"link", s("u)")}})), q("[`x`](u\\))"));

    EXPECT_EQ(ConstrainedMarkdown::interpretingClaudeComposerInlineSource(delta({op("say **bold**"), op("\n")})),
              delta({op("say "), op("bold", {{"bold", T}}), op("\n")}));
    EXPECT_EQ(ConstrainedMarkdown::interpretingClaudeComposerInlineSource(
                  delta({op("**bold**"), op("\n", {{"code-block", T}})})),
              delta({op("**bold**"), op("\n", {{"code-block", T}})}));
}

TEST(VisibleTextMatching, FormsThenRows) {
    const QString generic = q("com.example.app");
    const auto matches = [&](const QuillDelta& d, const char* visible, const QString& bundle = QString(), bool claude = false) {
        return P::deltaMatchesVisibleText(d, q(visible), bundle.isEmpty() ? generic : bundle, claude);
    };
    EXPECT_TRUE(matches(delta({op("a\nb\n")}), "a\r\nb"));

    const QuillDelta bullets = delta({op("one"), op("\n", {{"list", s("bullet")}}), op("two"), op("\n", {{"list", s("bullet")}})});
    EXPECT_TRUE(matches(bullets, "\u2022 one\n\u2022 two"));
    EXPECT_TRUE(matches(bullets, "- one\n- two"));
    EXPECT_TRUE(matches(bullets, "one\ntwo"));
    EXPECT_FALSE(matches(bullets, "1. one\n2. two"));

    const QuillDelta numbered = ConstrainedMarkdown::parse(q("1. a\n1. b\n1. c"));
    const QuillDelta counted = delta({op("a"), op("\n", {{"list", s("ordered")}}), op("b"), op("\n", {{"list", s("ordered")}}),
                                      op("c"), op("\n", {{"list", s("ordered")}})});
    EXPECT_TRUE(matches(counted, "1. a\n2. b\n3. c"));
    EXPECT_FALSE(matches(counted, "1. a\n1. b\n1. c"));
    EXPECT_TRUE(matches(counted, "1. a\n1. b\n1. c", P::kSlackBundleID));
    EXPECT_TRUE(matches(numbered, "1) a\n  1. b\n\t1. c"));

    EXPECT_TRUE(matches(ConstrainedMarkdown::parse(q("a\n\nb")), "a\n  \nb"));
    EXPECT_TRUE(matches(ConstrainedMarkdown::parse(q("a\nb")), "a\n\nb"));
    EXPECT_FALSE(matches(ConstrainedMarkdown::parse(q("1\\. a\n\nb")), "1. a\nb"));
    EXPECT_TRUE(matches(ConstrainedMarkdown::parse(q("1\\. a\n\nb")), "1. a\nb", P::kClaudeBundleID));
    EXPECT_TRUE(matches(ConstrainedMarkdown::parse(q("x\n- a")), "x\n-a\n", QString()) == false);
    EXPECT_TRUE(matches(ConstrainedMarkdown::parse(q("12\\.5 x\n\u0661\\. y")), "12.5 x\n\u0661. y"));

    const QuillDelta starred = delta({op("a*b"), op("\n"), op("c")});
    EXPECT_TRUE(matches(starred, "a*b\nc", P::kClaudeBundleID, true));
    EXPECT_TRUE(matches(starred, "a\\*b\nc", P::kClaudeBundleID, true));
    EXPECT_FALSE(matches(starred, "a\\*b\nc", P::kClaudeBundleID, false));
}

TEST(ClaudeParagraphProjections, BuildsMatchesAndMapsRanges) {
    const QString slice = q("<meta charset='utf-8'><p data-pm-slice=\"1 1 []\">one</p><p></p><p>two &amp; three</p>");
    const auto plain = P::claudePlainParagraphProjection(slice, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->literalSource, q("one\n\ntwo & three"));
    EXPECT_EQ(plain->nativeCopyText, q("one\n\n\n\ntwo & three"));
    EXPECT_FALSE(plain->preservesHardBreaks);
    EXPECT_TRUE(plain->matchesAX(q("one\ntwo & three")));
    EXPECT_FALSE(plain->matchesAX(q("one\ntwo")));

    EXPECT_FALSE(P::claudePlainParagraphProjection(q("<p>x</p>"), std::nullopt));
    EXPECT_FALSE(P::claudePlainParagraphProjection(q("<p data-pm-slice=1>x</p><ul><li>y</li></ul>"), std::nullopt));
    EXPECT_FALSE(P::claudePlainParagraphProjection(q("<p data-pm-slice=1><b>x</b></p>"), std::nullopt));

    // Copied text splitting into the rows at both separators with different
    // results is ambiguous; the same result twice is one candidate.
    const QString twoRows = q("<p data-pm-slice=1>a</p><p>b</p>");
    EXPECT_EQ(P::claudePlainParagraphProjection(twoRows, q("a\nb"))->literalSource, q("a\nb"));
    EXPECT_EQ(P::claudePlainParagraphProjection(twoRows, q(" a\n\nb"))->literalSource, q(" a\nb"));
    const QString emptyMiddle = q("<p data-pm-slice=1>a</p><p></p><p>b</p>");
    EXPECT_FALSE(P::claudePlainParagraphProjection(emptyMiddle, q("a\n\n\nb")));

    const auto hard = P::claudePlainParagraphProjection(q("<p data-pm-slice=1>a<span><br></span>b</p><p>c<br></p>"), std::nullopt);
    ASSERT_TRUE(hard);
    EXPECT_TRUE(hard->preservesHardBreaks);
    EXPECT_EQ(hard->literalSource, q("a\nb\nc\n"));
    EXPECT_TRUE(hard->terminalHardBreakMayExposeAXEndMarker);
    EXPECT_TRUE(hard->matchesAX(q("a\nb\nc\n\n")));
    EXPECT_FALSE(P::claudePlainParagraphProjection(q("<p data-pm-slice=1>a<span><br></span>b</p>"), q("other")));

    EXPECT_TRUE(P::claudeAXRowsMatchLiteralSource(q("a  \nb"), q("a\n  b")));

    // "one" ends at literal 3 and ax 3; "two" starts at literal 5, ax 4.
    EXPECT_EQ(plain->literalRowSourceRange(TextRange{4, 3}, q("one\ntwo & three"), std::nullopt), (TextRange{5, 3}));
    EXPECT_EQ(plain->literalRowSourceRange(TextRange{3, 1}, q("one\ntwo & three"), std::nullopt), std::nullopt);
    EXPECT_EQ(plain->literalRowSourceRange(TextRange{4, 3}, q("one\ntwo & three"), q("two")), (TextRange{5, 3}));
    const auto twice = P::claudePlainParagraphProjection(q("<p data-pm-slice=1>ab</p><p>ab</p>"), std::nullopt);
    EXPECT_EQ(twice->literalRowSourceRange(TextRange{3, 2}, q("ab\nab"), q("ab")), (TextRange{3, 2}));
    EXPECT_FALSE(plain->literalRowSourceRange(TextRange{0, 0}, q("one\ntwo & three"), std::nullopt));

    EXPECT_EQ(P::claudeLiteralParagraphSource(q("a\n") + QString(24, u' ') + q("b\n"), true), q("a\n") + QString(16, u' ') + q("b\n"));
    EXPECT_FALSE(P::claudeLiteralParagraphSource(q("# h"), false));
    EXPECT_FALSE(P::claudeLiteralParagraphSource(q("- a"), false));
    EXPECT_FALSE(P::claudeLiteralParagraphSource(q("**a**"), true));
    EXPECT_EQ(P::claudeLiteralParagraphSource(q("**a**"), false), q("a"));

    EXPECT_EQ(P::claudeLiteralParagraphReadbackProjection(twoRows, q("a\nb"), q("a\nb")),
              (CanonicalMarkdownProjection{q("a\nb"), CanonicalMarkdownSource::html}));
    EXPECT_TRUE(P::isClaudeLiteralParagraphTransport(twoRows, q("a\nb\n")));
    EXPECT_TRUE(P::equivalentClaudeParagraphDocuments(q("a\n\nb"), q("a\nb"), q("a\nb"), P::kClaudeBundleID));
    EXPECT_FALSE(P::equivalentClaudeParagraphDocuments(q("a\n\nb"), q("a\nb"), q("a\nb"), q("com.example")));
}

TEST(DiscordMarkdownSourceMatching, WholeField) {
    const auto field = [](const char* source, const char* ax) { return P::discordMarkdownSourceMatchesAXField(q(source), q(ax)); };
    // fromUtf8 would drop a leading U+FEFF as a byte-order mark.
    EXPECT_TRUE(P::discordMarkdownSourceMatchesAXField(QString(), QString(QChar(0xFEFF)) + u'\n'));
    EXPECT_FALSE(field("", "x"));
    EXPECT_TRUE(field("> quoted", "quoted"));
    EXPECT_TRUE(field(">>> all\nof it", "all\nof it"));
    EXPECT_TRUE(field("a\n> ", "a\n\uFEFF"));
    EXPECT_TRUE(field("a\n  b", "a  \nb"));
    EXPECT_TRUE(field("a\n  b", "a\n  b"));
    EXPECT_TRUE(field("  - item", "- item  "));
    EXPECT_FALSE(field("1. item", "2. item"));
    EXPECT_TRUE(field("hi :wave:", "hi \n\n:wave:\n\uFEFF\n"));
    EXPECT_FALSE(field("hi :wave: there", "hi there"));
}

TEST(DiscordMarkdownSourceMatching, SelectedRanges) {
    const auto selection = [](const char* source, const char* ax, TextRange range, std::optional<QString> selected = std::nullopt) {
        return P::discordMarkdownSelectionMatchesAXRange(q(source), q(ax), range, selected);
    };
    const char* value = "intro line\n- first item\n- second item\nclosing words here";
    // The host reports the row without its marker; the drift is structural.
    EXPECT_TRUE(selection("- first item", value, TextRange{13, 10}));
    EXPECT_TRUE(selection("first item", value, TextRange{11, 12}));
    EXPECT_FALSE(selection("first item", value, TextRange{0, 23}));
    EXPECT_FALSE(selection("second item", "one second item\ntwo second item", TextRange{4, 11}));
    EXPECT_FALSE(selection("a", "a", TextRange{0, 1}));
    EXPECT_FALSE(selection("a", "ab\rc", TextRange{0, 1}));
    EXPECT_FALSE(selection("words here", "closing words here and more text after", TextRange{0, 18}));
    EXPECT_TRUE(selection("- first item", value, TextRange{11, 12}, q("- first item")));
    // Structural drift is tolerated up to eight units, never nine.
    EXPECT_TRUE(selection("item", "1234567890- item\nx", TextRange{4, 12}));
    EXPECT_FALSE(selection("item", "1234567890- item\nx", TextRange{3, 13}));
    EXPECT_TRUE(selection("hi :wave:", "say hi \n\n:wave:\n\uFEFF\n ok", TextRange{4, 11}, q("hi \uFFFC:wave:\uFEFF")));
}
