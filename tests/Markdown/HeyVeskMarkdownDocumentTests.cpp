#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"

#include <gtest/gtest.h>

using namespace vesk;
using Block = HeyVeskMarkdownBlock;
namespace Doc = vesk::HeyVeskMarkdownDocument;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(HeyVeskMarkdownDocument, ParsesBlocksPerLine) {
    struct Case {
        const char* source;
        std::vector<Block> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n\n\n", {}},
        {"\nword", {Block::spacer(), Block::paragraph(q("word"))}},
        {"a\r\nb", {Block::paragraph(q("a\nb"))}},
        {"  word", {Block::paragraph(q("  word"))}},
        {"####### x", {Block::paragraph(q("####### x"))}},
        {"#x", {Block::paragraph(q("#x"))}},
        {"   ## word", {Block::heading(2, q("word"))}},
        {"- [X] word", {Block::task(0, true, q("word"))}},
        {"-[x] word", {Block::paragraph(q("-[x] word"))}},
        {"1) a\n\u0662. b", {Block::ordered(0, q("1"), q("a")), Block::ordered(0, q("\u0662"), q("b"))}},
        {"                  - deep\n   - one", {Block::unordered(8, q("deep")), Block::unordered(1, q("one"))}},
        {"```js\ncode\n````", {Block::code(q("js"), q("code\n````"))}},
        {"```MerMaid\ngraph\n```", {Block::mermaid(q("graph"))}},
        {"| a | b |\n| :--- | ---: |\n| 1 | 2 | 3 |\nafter", {Block::table({q("a"), q("b")}, {{q("1"), q("2"), q("3")}}), Block::paragraph(q("after"))}},
        {"| a | b |\n| :-- | ---: |", {Block::paragraph(q("| a | b |\n| :-- | ---: |"))}},
        {"> [!warning]", {Block::callout(HeyVeskCalloutKind::warning, q("Warning"))}},
        {"> [!TIP] Try it", {Block::callout(HeyVeskCalloutKind::tip, q("Try it"))}},
        {"> [!odd] x", {Block::quote(q("[!odd] x"))}},
        {">word", {Block::paragraph(q(">word"))}},
        {"- a\n\n  more", {Block::unordered(0, q("a")), Block::listContinuation(0, 2, true, q("more"))}},
        {"- p\n  - a\n\n  - b", {Block::unordered(0, q("p")), Block::unordered(1, q("a")), Block::unordered(1, q("b"))}},
        {"- a\n\n- b", {Block::unordered(0, q("a")), Block::spacer(), Block::unordered(0, q("b"))}},
        {"- a\n  | x | y |\n  | --- | --- |", {Block::unordered(0, q("a")), Block::listContinuation(0, 2, false, q("| x | y |")), Block::listContinuation(0, 2, false, q("| --- | --- |"))}},
        {"- a\n  # h\n  > q\n  ---", {Block::unordered(0, q("a")), Block::heading(1, q("h")), Block::quote(q("q")), Block::divider()}},
        {"---", {Block::divider()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Doc::parse(q(c.source)), c.expected) << c.source;
    }
}

TEST(HeyVeskMarkdownDocument, SourceBlocksKeepTrailingSpacersAndRows) {
    const auto blocks = Doc::sourceBlocks(q("para\n\n"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (Doc::SourceBlock{Block::paragraph(q("para")), 0, 1}));
    EXPECT_EQ(blocks[1], (Doc::SourceBlock{Block::spacer(), 1, 2}));
    EXPECT_EQ(Doc::parse(q("para\n\n")), std::vector<Block>{Block::paragraph(q("para"))});

    const auto fenced = Doc::sourceBlocks(q("a\nb\n```\nx\n```\nc"));
    ASSERT_EQ(fenced.size(), 3u);
    EXPECT_EQ(fenced[0].rowsEnd, 2);
    EXPECT_EQ(fenced[1].rowsBegin, 2);
    EXPECT_EQ(fenced[1].rowsEnd, 5);
    EXPECT_EQ(fenced[2].rowsBegin, 5);
}

TEST(HeyVeskMarkdownDocument, PlainProse) {
    EXPECT_TRUE(Doc::isPlainProse(q("One.\n\nTwo.")));
    for (const char* text : {"**bold**", "# h", "- a", "", "a\\*b"}) {
        EXPECT_FALSE(Doc::isPlainProse(q(text))) << text;
    }
}
