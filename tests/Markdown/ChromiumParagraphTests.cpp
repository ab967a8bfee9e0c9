#include "VeskKit/Paste/HTMLToDeltaChromium.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::HTMLToDelta;

namespace {

const QString twoParagraphs = QStringLiteral("<p class=\"x\">old one</p><p class=\"x\">old two</p>");

TEST(ChromiumParagraphProjection, AcceptsOnlyFlatParagraphs) {
    struct Case {
        const char* name;
        QString html;
        QString copied;
        QString selected;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"paragraphs", twoParagraphs, "old one\nold two", "old one\nold two", true},
        {"line breaks differ", twoParagraphs, "old one\n\nold two\n", "old oneold two", true},
        {"copy shows no-break spaces as spaces", "<p>a&nbsp;b</p>", "a b", QStringLiteral("a\u00a0b"), true},
        {"inline runs", "<p><b>a</b> <span>b</span></p>", "a b", "a b", true},
        {"comment", "<p>a</p><!-- x -->", "a", "a", false},
        {"style block", "<STYLE>p{}</STYLE><p>a</p>", "a", "a", false},
        {"div", "<div>a</div>", "a", "a", false},
        {"list", "<ul><li>a</li></ul>", "a", "a", false},
        {"nested paragraph", "<span><p>a</p></span>", "a", "a", false},
        {"empty selection", "<p>a</p>", "a", "", false},
        {"text differs", "<p>a</p>", "b", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chromiumParagraphSelectionProjection(c.html, c.copied, c.selected).has_value(), c.accepted) << c.name;
    }
}

TEST(ChromiumParagraphProjection, OwnedBoundaries) {
    const QString full = QStringLiteral("first line\nsecond line");
    struct Case {
        const char* name;
        QString html;
        TextRange range;
        bool owned;
    };
    const std::vector<Case> cases{
        {"whole lines", "<p>first line</p><p>second line</p>", {0, full.size()}, true},
        {"second line", "<p>second line</p>", {11, 11}, true},
        {"ends mid-line", "<p>first</p>", {0, 5}, false},
        {"starts mid-line in a paragraph", "<p>line</p>", {6, 4}, false},
        {"starts mid-line in a span", "<span>line</span>", {6, 4}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chromiumParagraphFragmentHasOwnedBoundaries(c.html, full.mid(c.range.location, c.range.length), full,
                                                              c.range),
                  c.owned)
            << c.name;
    }
    EXPECT_FALSE(chromiumParagraphFragmentHasOwnedBoundaries("<p>first line</p>", "first line", std::nullopt, TextRange{0, 10}));
    EXPECT_FALSE(chromiumParagraphFragmentHasOwnedBoundaries("<p>first line</p>", "first lime", full, TextRange{0, 10}));
}

TEST(ChromiumParagraphProjection, PreservingReplacementKeepsTheHostParagraphs) {
    const QString copied = QStringLiteral("old one\nold two");
    const auto replaced = chromiumParagraphPreservingReplacement(
        twoParagraphs, copied, copied, "<html><body><p>new one</p><p>new two</p></body></html>", "new one\n\nnew two");
    EXPECT_EQ(replaced, QStringLiteral("<p class=\"x\">new one</p><p class=\"x\">new two</p>"));

    const QString withEmpty = QStringLiteral("<p class=\"x\">a</p><p class=\"x\"></p><p class=\"x\">b</p>");
    EXPECT_EQ(chromiumParagraphPreservingReplacement(withEmpty, "a\n\nb", "a\n\nb", "<p>c</p><p></p><p>d</p>",
                                                     "c\n\nd"),
              QStringLiteral("<p class=\"x\">c</p><p class=\"x\"></p><p class=\"x\">d</p>"))
        << "an empty pair stays as it was";

    struct Refused {
        const char* name;
        QString html;
        QString markdown;
    };
    const std::vector<Refused> refused{
        {"one paragraph", "<p>new</p>", "new"},
        {"three paragraphs", "<p>a</p><p>b</p><p>c</p>", "a\n\nb\n\nc"},
        {"emphasis", "<p><b>new</b> one</p><p>new two</p>", "**new** one\n\nnew two"},
        {"a list", "<p>new one</p><p>new two</p>", "- new one\n- new two"},
        {"unfaithful HTML", "<p>new one</p><p>new two</p>", "new one\n\nother"},
        {"empty against text", "<p>new one</p><p><br></p>", "new one"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(chromiumParagraphPreservingReplacement(twoParagraphs, copied, copied, r.html, r.markdown), std::nullopt)
            << r.name;
    }
}

TEST(ClaudeHardBreaks, TerminalBreaksAreWrapped) {
    struct Case {
        QString html;
        bool literalEmpty;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"<p>Hello<br></p>", false, QStringLiteral("<p>Hello<span><br></span></p>")},
        {"<p>a<br>b<BR/></p><p>c</p>", false, QStringLiteral("<p>a<br>b<span><BR/></span></p><p>c</p>")},
        {"<p><br></p>", false, QStringLiteral("<p><br></p>")},
        {"<p><br></p>", true, QStringLiteral("<p><span><br></span></p>")},
        {"<p><b>x</b><br></p>", false, std::nullopt},
        {"<p>a<br>b</p>", false, QStringLiteral("<p>a<br>b</p>")},
        {"<p>a<br>", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(claudePreservingTerminalHardBreaks(c.html, c.literalEmpty), c.expected) << c.html.toStdString();
    QString many;
    for (int i = 0; i < 257; ++i) many += QStringLiteral("<p>x</p>");
    EXPECT_EQ(claudePreservingTerminalHardBreaks(many, false), std::nullopt);
}

} // namespace
