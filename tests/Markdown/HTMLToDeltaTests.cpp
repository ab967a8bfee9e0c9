#include "DeltaBuilders.h"

#include "VeskKit/Paste/HTMLToDelta.h"

using namespace vesk;
using namespace vesk::test;
namespace H = vesk::HTMLToDelta;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }
const QuillAttributeValue T = b(true);

struct Case {
    const char* html;
    QuillDelta expected;
};

QuillOp orderedEnd(std::int64_t number) {
    return op("\n", {{"list", s("ordered")}, {"vesk-list-number", n(number)}, {"vesk-list-delimiter", s(".")}});
}

} // namespace

TEST(HTMLToDelta, BlocksListsAndParagraphBoundaries) {
    const std::vector<Case> cases = {
        {"<p>A</p><p>B</p>", delta({op("A"), op("\n"), op("\n"), op("B"), op("\n")})},
        {"<p>A</p><p><br></p><p>B</p>", delta({op("A"), op("\n"), op("\n"), op("B"), op("\n")})},
        {"<ul><li>a</li></ul><ul><li>b</li></ul>",
         delta({op("a"), op("\n", {{"list", s("bullet")}}), op("b"), op("\n", {{"list", s("bullet")}})})},
        {"<p>p</p><ul><li>a</li></ul>", delta({op("p"), op("\n"), op("\n"), op("a"), op("\n", {{"list", s("bullet")}})})},
        {"<ol start=3><li>a</li><li value=\"7\">b</li><li>c</li></ol>",
         delta({op("a"), orderedEnd(3), op("b"), orderedEnd(7), op("c"), orderedEnd(8)})},
        {"<ol start=\"9223372036854775807\"><li>a</li><li>b</li></ol>",
         delta({op("a"), orderedEnd(INT64_MAX), op("b"), orderedEnd(INT64_MAX)})},
        {"<ul><li>A<ul><li>B</li></ul></li></ul>",
         delta({op("A"), op("\n", {{"list", s("bullet")}}), op("B"), op("\n", {{"list", s("bullet")}, {"indent", n(1)}})})},
        {"<ul><li><p>A</p><p>B</p></li></ul>",
         delta({op("A"), op("\n", {{"list", s("bullet")}}), op("\n", {{"vesk-list-continuation", n(2)}}), op("B"),
                op("\n", {{"vesk-list-continuation", n(2)}})})},
        {"<ol start=10><li><p>A</p><p>B</p></li></ol>",
         delta({op("A"), orderedEnd(10), op("\n", {{"vesk-list-continuation", n(4)}}), op("B"),
                op("\n", {{"vesk-list-continuation", n(4)}})})},
        {"<pre><code class=\"x language-rust\">fn a()\n\nb</code></pre>",
         delta({op("fn a()", {{"code", T}}), op("\n", {{"code-block", T}, {"code-language", s("rust")}}), op("b", {{"code", T}}),
                op("\n", {{"code-block", T}, {"code-language", s("rust")}})})},
        {"<head><title>x</title></head><script>var b = '<b>';</script><style>p{}</style>A<b>B</b>",
         delta({op("A"), op("B", {{"bold", T}})})},
        {"<!-- a > b -->c", delta({op("b -->c")})},
        {"keep<b>this", delta({op("keep"), op("this", {{"bold", T}})})},
        {"ab<c", delta({op("ab")})},
        {"<h2>T</h2><blockquote>q</blockquote>", delta({op("T"), op("\n", {{"header", n(2)}}), op("\n"), op("q"), op("\n", {{"blockquote", T}})})},
        {"<a>plain</a> <a href='u'>l</a>", delta({op("plain "), op("l", {{"link", s("u")}})})},
        {"<span style=\"font-weight:700\">a<span/>b</span>", delta({op("a", {{"bold", T}}), op("b")})},
        {"<img style=\"font-style:italic\">x", delta({op("x", {{"italic", T}})})},
        {"<p>x &amp;lt; &#x1F600;&nbsp; y</p>", delta({op("x &lt; \U0001F600\u00a0 y"), op("\n")})},
        {"<p>one   two\n three</p>", delta({op("one two three"), op("\n")})},
        {"<div>a</div> \n <div>b</div>", delta({op("a"), op("\n"), op("b"), op("\n")})},
        {"<i>a</i>  \n <i>b</i>", delta({op("a", {{"italic", T}}), op(" "), op("b", {{"italic", T}})})},
        {"<p style=\"white-space: pre-line\">a \n\n b </p>", delta({op("a"), op("\n"), op("\n"), op("b "), op("\n")})},
        {"<p style=\"white-space: pre\">a\r\n  b</p>", delta({op("a\n  b"), op("\n")})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H::delta(q(c.html)), c.expected) << c.html;
    }
    EXPECT_EQ(H::constrainedMarkdown(q("<ol><li>a</li><li>b</li></ol><p>*x*</p>")), q("1. a\n2. b\n\n\\*x\\*\n"));
}

TEST(HTMLToDelta, PreservingProducersAndEmojiImages) {
    const auto parse = [](const char* html, std::optional<H::EmojiView> view) {
        H::Parser parser(q(html), view);
        parser.run();
        return parser;
    };
    EXPECT_EQ(QuillDelta{parse("<p data-pm-slice=\"1\">  a   b</p>", std::nullopt).ops}, delta({op("  a   b"), op("\n")}));
    EXPECT_EQ(QuillDelta{parse("<p data-pm-slice=\"1\">  a\tb</p>", std::nullopt).ops}, delta({op(" a b"), op("\n")}));

    const char* image = "a <img data-emoji=\"\U0001F600\" alt=\"\U0001F600\"> b";
    EXPECT_EQ(QuillDelta{parse(image, H::EmojiView::semantic).ops}, delta({op("a \U0001F600 b")}));
    EXPECT_EQ(QuillDelta{parse(image, H::EmojiView::selectedAX).ops}, delta({op("a \uFFFC b")}));
    const auto clipboard = parse(image, H::EmojiView::clipboard);
    EXPECT_EQ(QuillDelta{clipboard.ops}, delta({op("a b")}));
    EXPECT_EQ(clipboard.inlineEmojiCount, 1);
    const auto none = parse(image, std::nullopt);
    EXPECT_EQ(none.inlineEmojiCount, 0);
    EXPECT_FALSE(none.invalidInlineImage);
    for (const char* bad : {"<img data-emoji=\"\U0001F600\">", "<img data-emoji=\"x\" alt=\"x\">",
                            "<img data-emoji=\"\U0001F600\" alt=\"\U0001F601\">",
                            "<img alt=\"\U0001F600\" alt=\"\U0001F600\" data-emoji=\"\U0001F600\">"}) {
        const auto parsed = parse(bad, H::EmojiView::semantic);
        EXPECT_TRUE(parsed.invalidInlineImage) << bad;
        EXPECT_TRUE(parsed.ops.empty()) << bad;
    }
}

TEST(HTMLToDelta, NativeInlineDeltaReanchorsOnFieldText) {
    EXPECT_EQ(H::nativeInlineDelta(q("<b>Hi</b>&nbsp;there"), q("Hi there")),
              delta({op("Hi", {{"bold", T}}), op(" there")}));
    EXPECT_FALSE(H::nativeInlineDelta(q("<p>Hi</p>"), q("Hi")));
    EXPECT_FALSE(H::nativeInlineDelta(q("<b>Hi</i>"), q("Hi")));
    EXPECT_FALSE(H::nativeInlineDelta(q("Hi"), q("Ho")));
    EXPECT_FALSE(H::nativeInlineDelta(q("Hi\nyo"), q("Hi\nyo")));
}

TEST(HTMLScanning, TagNamesAttributesAndEntities) {
    EXPECT_EQ(H::tagName(q("BR")), q("br"));
    EXPECT_EQ(H::tagName(q("br/")), q("br"));
    EXPECT_EQ(H::attribute(q("href"), q("a href='x y'")), q("x y"));
    EXPECT_FALSE(H::attribute(q("href"), q("a href='x y")));
    EXPECT_FALSE(H::attribute(q("href"), q("a href='")));
    EXPECT_EQ(H::attribute(q("value"), q("li data-value=4")), q("4"));
    EXPECT_EQ(H::attribute(q("title"), q("a TITLE= a&amp;b>c")), q("a&b"));
    EXPECT_FALSE(H::attribute(q("title"), q("a title =x")));

    const std::set<QString> keys{q("alt"), q("src")};
    EXPECT_FALSE(H::proofAttributes(q("img alt=a alt=b"), keys));
    EXPECT_EQ(H::proofAttributes(q("img alt src='s' hidden"), keys), (std::map<QString, QString>{{q("src"), q("s")}}));
    EXPECT_FALSE(H::proofAttributes(q("img alt=\"a\"src=\"b\""), keys));
    EXPECT_FALSE(H::proofAttributes(q("img =x"), keys));
    EXPECT_FALSE(H::proofAttributes(q("img alt="), keys));
    EXPECT_FALSE(H::proofAttributes(q("img alt='a"), keys));
    EXPECT_EQ(H::proofAttributes(q("img"), keys), (std::map<QString, QString>{}));

    EXPECT_EQ(H::decodeEntities(q("&#x1F600;&#128512;&#xd800;&#x110000;&bogus;&&#X41;&amp;lt;")),
              q("\U0001F600\U0001F600&#xd800;&#x110000;&bogus;&&#X41;&lt;"));
    EXPECT_EQ(H::decodeEntity(q("nbsp")), QString(QChar(0x00A0)));
    EXPECT_EQ(H::decodeEntity(q("#+65")), q("A"));
    EXPECT_FALSE(H::decodeEntity(q("#")));

    EXPECT_FALSE(H::codeLanguage(q("code data-language=\"\" class=\"language-js\"")));
    EXPECT_EQ(H::codeLanguage(q("code class=\"hl Language-C++\"")), q("C++"));
    EXPECT_EQ(H::codeLanguage(q("code data-language=\"" + QByteArray(70, 'a') + "\"")), QString(64, u'a'));
    EXPECT_FALSE(H::codeLanguage(q("code class=\"language-$$\"")));
}

TEST(HTMLScanning, StylesAndWhiteSpaceModes) {
    EXPECT_EQ(H::styleContribution(q("span style=\"font-weight:600\"")).bold, 1);
    EXPECT_EQ(H::styleContribution(q("span style=\"font-weight:599\"")).bold, 0);
    EXPECT_EQ(H::styleContribution(q("span style=\"font-weight:bold;font-weight:normal\"")).bold, 1);
    EXPECT_EQ(H::styleContribution(q("span style=\"font-weight: bold !important\"")).bold, 0);
    EXPECT_EQ(H::styleContribution(q("span style=\"text-decoration: underline line-through\"")).strike, 1);
    EXPECT_EQ(H::styleContribution(q("span style=\"FONT-STYLE: Oblique\"")).italic, 1);

    using M = H::WhiteSpaceMode;
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: pre !important; white-space: normal\"")), M::preserve);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: normal; white-space: pre !important\"")), M::preserve);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: pre; white-space: normal\"")), M::collapse);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: pre /* x */\"")), M::collapse);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p a=\"1\"b=\"2\"")), M::collapse);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"font: url(a;b); white-space: pre-line\"")), M::preLine);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"content: 'a;'\"")), std::nullopt);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"content: 'a\"")), M::collapse);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: inherit\"")), std::nullopt);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p")), std::nullopt);
    EXPECT_EQ(H::inlineCSSWhitespaceMode(q("p style=\"white-space: wavy\"")), M::collapse);
    EXPECT_EQ(H::collapseHTMLWhitespace(q(" a \t\n b\u00a0 ")), q(" a b\u00a0 "));
}

TEST(NativeElementScan, StrictTreeOrRefusal) {
    const auto scan = [](const char* html, bool voids = true) { return H::closedNativeElements(q(html), voids); };
    EXPECT_EQ(scan(""), std::vector<H::NativeElement>{});
    EXPECT_EQ(scan("plain text"), std::vector<H::NativeElement>{});
    const auto withBreak = scan("<p>a<br>b</p>");
    ASSERT_TRUE(withBreak);
    ASSERT_EQ(withBreak->size(), 2u);
    EXPECT_EQ((*withBreak)[0], (H::NativeElement{q("br"), 4, 8, 8, 8, 0}));
    EXPECT_EQ((*withBreak)[1], (H::NativeElement{q("p"), 0, 13, 3, 9, std::nullopt}));
    EXPECT_EQ(scan("<p>a<br>b</p>", false)->size(), 1u);
    EXPECT_EQ(scan("<P>x</p>")->front().name, q("p"));
    EXPECT_EQ(scan("<div/>", true)->size(), 1u);
    EXPECT_EQ(scan("<div/>", false)->size(), 0u);
    EXPECT_EQ(scan("<a title=\"a>b\">x</a>")->size(), 1u);
    EXPECT_EQ(scan("<!----><!-->x")->size(), 0u);
    EXPECT_EQ(scan("<style>p{}</STYLE><p>x</p>")->size(), 1u);

    QString deep;
    for (int i = 0; i < 128; ++i) deep += q("<div>");
    for (int i = 0; i < 128; ++i) deep += q("</div>");
    EXPECT_TRUE(H::closedNativeElements(deep, false));
    EXPECT_FALSE(H::closedNativeElements(q("<div>") + deep + q("</div>"), false));

    for (const char* refused : {"<p>x</div>", "<b><i>x</b></i>", "<a title=\"x>y</a>", "<a href=x/>y</a>", "<!-- x",
                                "<style>x", "<!DOCTYPE html><p>x</p>", "<p>1 < 2</p>", "<script></script>",
                                "</object>", "<p>x", "</br>", "<iframe/>"}) {
        EXPECT_FALSE(scan(refused)) << refused;
    }
    EXPECT_FALSE(H::closedNativeElements(QString(400001, u'a'), true));

    EXPECT_EQ(H::nativeParagraphHTML(q("<p a=1>x</p><p>y</p>")), (QStringList{q("<p a=1>x</p>"), q("<p>y</p>")}));
    EXPECT_EQ(H::nativeParagraphHTML(q("<div>x</div>")), QStringList{});
    EXPECT_FALSE(H::nativeParagraphHTML(q("<p>x")));
}

TEST(NativeElementScan, RetainedContainers) {
    EXPECT_EQ(H::fragmentInsideRetainedNativeContainers(q("<meta charset='utf-8'><div dir=\"ltr\"><div dir='ltr'>Hi</div></div>")),
              (H::RetainedContainerFragment{q("<meta charset='utf-8'>Hi"), 2}));
    EXPECT_FALSE(H::fragmentInsideRetainedNativeContainers(q("<div class=\"x\">Hi</div>")));
    EXPECT_EQ(H::fragmentInsideRetainedNativeContainers(q("<p>Hi</p>")), (H::RetainedContainerFragment{q("<p>Hi</p>"), 0}));
    EXPECT_EQ(H::fragmentInsideRetainedNativeContainers(q("<div dir=\"ltr\">a</div><p>b</p>")),
              (H::RetainedContainerFragment{q("<div dir=\"ltr\">a</div><p>b</p>"), 0}));
    EXPECT_EQ(H::fragmentInsideRetainedNativeContainers(q("<!-- c --><div DIR = 'LTR' >a</div>")),
              (H::RetainedContainerFragment{q("<!-- c -->a"), 1}));
}
