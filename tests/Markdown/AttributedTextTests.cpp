#include "Platform/AttributedText.h"
#include "VeskKit/Paste/AttributedToDelta.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using platform::AttributedText;
using platform::TextAttributes;

namespace {

TextAttributes bold() {
    TextAttributes a;
    a.bold = true;
    return a;
}

TEST(AttributedToDelta, RunsBecomeInlineOps) {
    TextAttributes boldItalic = bold();
    boldItalic.italic = true;
    TextAttributes struckNone;
    struckNone.strikethroughStyle = 0;
    TextAttributes linked;
    linked.link = QStringLiteral("https://example.com/a?b=1");
    TextAttributes attachment;
    attachment.attachment = true;

    AttributedText text;
    text.append(QStringLiteral("a\nb "), {});
    text.append(QStringLiteral("\u00a0"), attachment); // an attachment alone adds no attribute
    text.append(QStringLiteral("both"), boldItalic);
    text.append(QStringLiteral("gone"), struckNone);
    text.append(QStringLiteral("site"), linked);
    EXPECT_EQ(AttributedToDelta::delta(text),
              delta({op("a\nb \u00a0"), op("both", {{"bold", b(true)}, {"italic", b(true)}}),
                     op("gone", {{"strike", b(true)}}), op("site", {{"link", s("https://example.com/a?b=1")}})}));
    EXPECT_EQ(AttributedToDelta::delta(AttributedText()), QuillDelta());
}

TEST(AttributedText, ReadsRTF) {
    struct Case {
        const char* name;
        QByteArray rtf;
        QuillDelta expected;
    };
    const std::vector<Case> cases{
        {"bold, italic, strike and a paragraph break",
         "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f0 plain {\\b bold\\par more} {\\i it}\\strike gone\\strike0 .}",
         delta({op("plain "), op("bold\nmore", {{"bold", b(true)}}), op(" "), op("it", {{"italic", b(true)}}),
                op("gone", {{"strike", b(true)}}), op(".")})},
        {"colour alone splits nothing", "{\\rtf1 a{\\cf1 b}c}", delta({op("abc")})},
        {"Unicode and code-page escapes", "{\\rtf1\\uc1 caf\\'e9 \\u-10179?\\u-8704? \\'93q\\'94}",
         delta({op("caf\u00e9 \U0001F600 \u201cq\u201d")})},
        {"hyperlink field",
         "{\\rtf1 see {\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}{\\fldrslt{\\ul here}}} now}",
         delta({op("see "), op("here", {{"link", s("https://example.com/")}}), op(" now")})},
        {"ignorable destinations are skipped", "{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}x\\tab y}",
         delta({op("x\ty")})},
        {"picture as one attachment", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", delta({op("a\uFFFCb")})},
    };
    for (const auto& c : cases) {
        const auto text = AttributedText::fromRTF(c.rtf);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(AttributedToDelta::delta(*text), c.expected) << c.name;
    }
    const auto picture = AttributedText::fromRTF("{\\rtf1 a{\\pict 00}b}");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->runs().at(1).attributes.attachment);

    EXPECT_EQ(AttributedText::fromRTF("plain text"), std::nullopt);
    EXPECT_EQ(AttributedText::fromRTF("{\\rtf1 " + QByteArray(AttributedText::maxRTFGroupDepth + 2, '{') + "x}"),
              std::nullopt);
    // Truncated input ends where it ends.
    EXPECT_EQ(AttributedText::fromRTF("{\\rtf1 ab\\'"), std::optional<AttributedText>([] {
                  AttributedText t;
                  t.append(QStringLiteral("ab"), {});
                  return t;
              }()));
}

TEST(AttributedText, ReadsHTML) {
    const auto text = AttributedText::fromHTML(QStringLiteral(
        "<p>one <b>bold</b> <i>it</i> <s>gone</s> <a href=\"https://example.com/x\">link</a></p><p>two<br>three</p>"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), QStringLiteral("one bold it gone link\ntwo\nthree"));
    EXPECT_EQ(AttributedToDelta::delta(*text),
              delta({op("one "), op("bold", {{"bold", b(true)}}), op(" "), op("it", {{"italic", b(true)}}), op(" "),
                     op("gone", {{"strike", b(true)}}), op(" "), op("link", {{"link", s("https://example.com/x")}}),
                     op("\ntwo\nthree")}));
    EXPECT_EQ(AttributedText::fromHTML(QString()), std::nullopt);
}

} // namespace
