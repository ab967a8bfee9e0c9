#include "DeltaBuilders.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"

using namespace vesk;
using namespace vesk::test;
namespace CM = vesk::ConstrainedMarkdown;

namespace {

struct Case {
    const char* source;
    QuillDelta expected;
};

const QuillAttributeValue T = b(true);

} // namespace

TEST(ConstrainedMarkdownInline, ParsesTheDialectsInlineConstructs) {
    const std::vector<Case> cases = {
        {"**bold**", delta({op("bold", {{"bold", T}})})},
        {"***both***", delta({op("both", {{"bold", T}, {"italic", T}})})},
        {"**a *b* c**", delta({op("a ", {{"bold", T}}), op("b", {{"bold", T}, {"italic", T}}), op(" c", {{"bold", T}})})},
        {"a * b * c", delta({op("a * b * c")})},
        {"2*3*4", delta({op("2"), op("3", {{"italic", T}}), op("4")})},
        {"snake_case_name", delta({op("snake_case_name")})},
        {"foo_bar_", delta({op("foo_bar_")})},
        {"_(x)_", delta({op("(x)", {{"italic", T}})})},
        {"_**x**_", delta({op("x", {{"bold", T}, {"italic", T}})})},
        {"****", delta({})},
        {"~~~~", delta({})},
        {"``", delta({})},
        {"a ~~ b ~~ c", delta({op("a "), op(" b ", {{"strike", T}}), op(" c")})},
        {"`a_b*c`", delta({op("a_b*c", {{"code", T}})})},
        {"`a\\b`", delta({op("ab", {{"code", T}})})},
        {"`a\\`b`", delta({op("a`b", {{"code", T}})})},
        {"[**b**](u)", delta({op("b", {{"bold", T}, {"link", s("u")}})})},
        {"[a](b(c))", delta({op("a", {{"link", s("b(c")}}), op(")")})},
        {"[a]b", delta({op("[a]b")})},
        {"[a](u", delta({op("[a](u")})},
        {"[a\\]b](u\\)v)", delta({op("a]b", {{"link", s("u)v")}})})},
        {"\\*not italic\\*", delta({op("*not italic*")})},
        {"end\\", delta({op("end\\")})},
        {"see https://x.io/a.", delta({op("see "), op("https://x.io/a", {{"link", s("https://x.io/a")}}), op(".")})},
        {"go:https://x.io?, ok", delta({op("go:"), op("https://x.io", {{"link", s("https://x.io")}}), op("?, ok")})},
        {"ahttp://x", delta({op("a"), op("http://x", {{"link", s("http://x")}})})},
        {"**a https://x b**", delta({op("a ", {{"bold", T}}), op("https://x", {{"link", s("https://x")}}), op(" b", {{"bold", T}})})},
        {"https://", delta({op("https://", {{"link", s("https://")}})})},
        {"HTTPS://x", delta({op("HTTPS://x")})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuillDelta{CM::parseInline(QString::fromUtf8(c.source))}, c.expected) << c.source;
    }
}

TEST(ConstrainedMarkdownInline, MergeRuleKeepsLineBreaksApart) {
    std::vector<QuillOp> ops;
    CM::appendMerged(ops, op("a"));
    CM::appendMerged(ops, op(""));
    CM::appendMerged(ops, op("b"));
    CM::appendMerged(ops, op("\n"));
    CM::appendMerged(ops, op("\n"));
    CM::appendMerged(ops, op("c"));
    CM::appendMerged(ops, op("d", {{"bold", T}}));
    EXPECT_EQ(QuillDelta{ops}, delta({op("ab"), op("\n"), op("\n"), op("c"), op("d", {{"bold", T}})}));
}

TEST(ConstrainedMarkdownParse, BuildsTheDeltaFormOfBlocks) {
    const auto bullet = [](const char* marker) {
        return attrs({{"list", s("bullet")}, {"vesk-list-marker", s(marker)}});
    };
    const std::vector<Case> cases = {
        {"", delta({})},
        {"\n", delta({op("\n")})},
        {"a", delta({op("a")})},
        {"a\n", delta({op("a"), op("\n")})},
        {"a\r\nb", delta({op("a"), op("\n"), op("b")})},
        {"- x", delta({op("x"), QuillOp{QStringLiteral("\n"), bullet("-")}})},
        {"    - x", delta({op("x"), op("\n", {{"list", s("bullet")}, {"vesk-list-marker", s("-")}, {"indent", n(2)}})})},
        {"   - x", delta({op("x"), op("\n", {{"list", s("bullet")}, {"vesk-list-marker", s("-")}, {"indent", n(1)}, {"vesk-list-source-column", n(3)}})})},
        {" + x", delta({op("x"), op("\n", {{"list", s("bullet")}, {"vesk-list-marker", s("+")}, {"vesk-list-source-column", n(1)}})})},
        {"   x", delta({op(" x"), op("\n", {{"indent", n(1)}})})},
        {"1. a", delta({op("a"), op("\n", {{"list", s("ordered")}, {"vesk-list-number", n(1)}, {"vesk-list-delimiter", s(".")}})})},
        {"1) a", delta({op("a"), op("\n", {{"list", s("ordered")}, {"vesk-list-number", n(1)}, {"vesk-list-delimiter", s(")")}})})},
        {"007. a", delta({op("a"), op("\n", {{"list", s("ordered")}, {"vesk-list-number", n(7)}, {"vesk-list-delimiter", s(".")}})})},
        {"99999999999999999999. a", delta({op("99999999999999999999. a")})},
        {"\u0661. a", delta({op("\u0661. a")})},
        {"1.a", delta({op("1.a")})},
        {"1.", delta({op("1.")})},
        {"- [X] done", delta({op("done"), op("\n", {{"list", s("bullet")}, {"vesk-list-marker", s("-")}, {"vesk-task", T}, {"vesk-task-checked", T}})})},
        {"1. [ ] x", delta({op("[ ] x"), op("\n", {{"list", s("ordered")}, {"vesk-list-number", n(1)}, {"vesk-list-delimiter", s(".")}})})},
        {"#Title", delta({op("#Title")})},
        {"####### x", delta({op("####### x")})},
        {"###### x", delta({op("x"), op("\n", {{"header", n(6)}})})},
        {"> # Title", delta({op("Title"), op("\n", {{"blockquote", T}, {"header", n(1)}})})},
        {">quote", delta({op(">quote")})},
        {"> > x", delta({op("> x"), op("\n", {{"blockquote", T}})})},
        {"```python\nprint(1)\n```", delta({op("print(1)"), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(3)}, {"code-language", s("python")}})})},
        {"```\n**x**\n\n```` \nz", delta({op("**x**"), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(3)}}), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(3)}}), op("```` "), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(3)}}), op("z"), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(3)}})})},
        {"a\n```", delta({op("a"), op("\n")})},
        {"a\n```\n", delta({op("a"), op("\n")})},
        {"~~~\nx", delta({op("~~~"), op("\n"), op("x")})},
        {"```a`b", delta({op("a", {{"code", T}}), op("b")})},
        {"- a\n\n  more", delta({op("a"), QuillOp{QStringLiteral("\n"), bullet("-")}, op("\n", {{"vesk-list-continuation", n(2)}}), op("more"), op("\n", {{"vesk-list-continuation", n(2)}})})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CM::parse(QString::fromUtf8(c.source)), c.expected) << c.source;
    }
}

TEST(ConstrainedMarkdownParse, InlineContentAndLineCutting) {
    EXPECT_EQ(CM::parseInlineContent(QStringLiteral("# a\n- *b*")),
              delta({op("# a"), op("\n"), op("- "), op("b", {{"italic", T}})}));
    EXPECT_EQ(CM::parseInlineContent(QString()), delta({}));

    const auto lines = DeltaLine::lines(delta({op("a\nb", {{"bold", T}}), op("c"), op("\n", {{"header", n(1)}})}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (DeltaLine{{op("a", {{"bold", T}})}, attrs({{"bold", T}}), true}));
    EXPECT_EQ(lines[1], (DeltaLine{{op("b", {{"bold", T}}), op("c")}, attrs({{"header", n(1)}}), true}));
    EXPECT_TRUE(DeltaLine::lines(delta({})).empty());
    const auto empties = DeltaLine::lines(delta({op(""), op("")}));
    ASSERT_EQ(empties.size(), 1u);
    EXPECT_FALSE(empties[0].terminated);
    const auto tail = DeltaLine::lines(delta({op("a\nb")}));
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_FALSE(tail[1].terminated);
}

TEST(ConstrainedMarkdownRender, WritesNormalisedDialect) {
    const auto ordered = [](AttributeList extra = {}) {
        QuillAttributes a = attrs({{"list", s("ordered")}});
        for (const auto& [k, v] : extra) a.insert_or_assign(QString::fromLatin1(k), v);
        return QuillOp{QStringLiteral("\n"), a};
    };
    struct RenderCase {
        QuillDelta source;
        const char* expected;
    };
    const std::vector<RenderCase> cases = {
        {delta({}), ""},
        {delta({op("\n")}), "\n"},
        {delta({op("a*b_c")}), "a\\*b\\_c"},
        {delta({op("- x")}), "\\- x"},
        {delta({op("+ x\n> y\n# z\n")}), "\\+ x\n\\> y\n\\# z\n"},
        {delta({op("1. x")}), "1\\. x"},
        {delta({op("* x")}), "\\* x"},
        {delta({op("```js")}), "\\`\\`\\`js"},
        {delta({op("- x"), op("\n", {{"list", s("bullet")}})}), "- - x\n"},
        {delta({op("a"), ordered(), op("b"), ordered(), op("c"), ordered()}), "1. a\n2. b\n3. c\n"},
        {delta({op("a"), ordered(), op("x"), ordered({{"indent", n(1)}}), op("y"), ordered({{"indent", n(1)}}), op("b"), ordered()}),
         "1. a\n  1. x\n  2. y\n2. b\n"},
        {delta({op("a"), ordered(), op("x"), op("\n", {{"list", s("bullet")}}), op("b"), ordered()}), "1. a\n- x\n1. b\n"},
        {delta({op("a"), ordered(), op("\n"), op("b"), ordered()}), "1. a\n\n1. b\n"},
        {delta({op("a"), ordered(), op("m"), op("\n", {{"vesk-list-continuation", n(3)}}), op("b"), ordered()}), "1. a\n   m\n2. b\n"},
        {delta({op("a"), ordered({{"vesk-list-number", n(5)}}), op("b"), ordered({{"vesk-list-number", n(5)}})}), "5. a\n5. b\n"},
        {delta({op("a"), ordered({{"vesk-list-number", n(INT64_MAX)}}), op("b"), ordered()}),
         "9223372036854775807. a\n9223372036854775807. b\n"},
        {delta({op("a"), ordered({{"vesk-list-number", n(-3)}, {"vesk-list-delimiter", s(")")}})}), "0) a\n"},
        {delta({op("t"), ordered({{"vesk-task", T}, {"vesk-task-checked", b(false)}})}), "1. [ ] t\n"},
        {delta({op("t"), op("\n", {{"list", s("bullet")}, {"vesk-list-marker", s("#")}, {"vesk-task", T}, {"vesk-task-checked", T}})}), "- [x] t\n"},
        {delta({op("x"), op("\n", {{"list", s("bullet")}, {"indent", n(3)}, {"vesk-list-source-column", n(3)}})}), "   - x\n"},
        {delta({op("x"), op("\n", {{"list", s("bullet")}, {"vesk-list-source-column", n(INT64_MAX)}})}),
         nullptr},
        {delta({op("a````b"), op("\n", {{"code-block", T}})}), "`````\na````b\n`````\n"},
        {delta({op("a_b"), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(6)}, {"code-language", s("py")}}), op("c"), op("\n", {{"code-block", T}, {"code-language", s("rb")}})}),
         "``````py\na_b\nc\n``````\n"},
        {delta({op("x"), op("\n", {{"code-block", T}, {"vesk-code-fence-length", n(INT64_MAX)}})}), nullptr},
        {delta({op("t", {{"link", s("u(1)")}})}), "[t](u\\(1\\))"},
        {delta({op("x", {{"bold", T}, {"italic", T}})}), "_**x**_"},
        {delta({op("x", {{"strike", T}, {"code", T}})}), "~~`x`~~"},
        {delta({op("x", {{"code", T}, {"link", s("u")}})}), "[`x`](u)"},
        {delta({op("more"), op("\n", {{"vesk-list-continuation", n(3)}}), op("\n", {{"vesk-list-continuation", n(3)}})}), "   more\n\n"},
        {delta({op("1. x"), op("\n", {{"vesk-list-continuation", n(2)}})}), "  1\\. x\n"},
        {delta({op("x"), op("\n", {{"header", s("2")}, {"indent", b(true)}})}), "x\n"},
    };
    for (const RenderCase& c : cases) {
        const QString rendered = CM::render(c.source);
        if (c.expected) {
            EXPECT_EQ(rendered, QString::fromUtf8(c.expected)) << c.source.jsonString()->toStdString();
        } else {
            // Widths from host texty are bounded before they become text.
            EXPECT_LE(rendered.size(), 80010) << c.source.jsonString()->toStdString();
        }
    }
}

TEST(ConstrainedMarkdownRender, RoundTripsThroughTheParser) {
    for (const char* source : {
             "# Title\n\n- a\n  - b\n1. x\n2) y\n> q\n- [ ] t\n```js\nlet a_b = 1;\n```\n",
             "**bold** _it_ ~~s~~ `c` [l](https://x/(y)) plain\\*",
             "- a\n\n  more\n- b",
         }) {
        const QuillDelta parsed = CM::parse(QString::fromUtf8(source));
        EXPECT_EQ(CM::parse(CM::render(parsed)), parsed) << source;
    }
}
