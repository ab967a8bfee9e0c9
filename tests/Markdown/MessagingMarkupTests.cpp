#include "VeskKit/Paste/MessagingMarkupCodec.h"

#include <gtest/gtest.h>

using namespace vesk;
using MessagingMarkupCodec::Dialect;

namespace {

TEST(MessagingMarkupCodec, WhatsAppMarkupBecomesCanonicalMarkdown) {
    const std::vector<std::pair<QString, QString>> cases{
        {"*bold* and ~gone~ and _it_", "**bold** and ~~gone~~ and _it_"},
        {"*bold* and ~gone~", "**bold** and ~~gone~~"},
        {"2*3*4", "2*3*4"},
        {"snake_case_name", "snake_case_name"},
        {"(*x*),", "(**x**),"},
        {"~*x*~", "~~*x*~~"},
        {"a ** b", "a \\*\\* b"},
        {"`*x*`", "`*x*`"},
        {"*a * b*", "**a * b**"},
        {"```\n*x*\n```\n*y*", "```\n*x*\n```\n**y**"},
        {"```js *x* ```\n*y*", "```js *x* ```\n**y**"},
        {"line one\r\n*two*\rthree", "line one\n**two**\nthree"},
        {"", ""},
    };
    for (const auto& [whatsApp, markdown] : cases) {
        EXPECT_EQ(MessagingMarkupCodec::canonicalMarkdown(whatsApp, Dialect::whatsApp), markdown) << whatsApp.toStdString();
    }
    EXPECT_EQ(MessagingMarkupCodec::canonicalMarkdown("a\r\nb\rc *x*", Dialect::discord), "a\nb\nc *x*");
}

TEST(MessagingMarkupCodec, FragmentInheritsTheSurroundingPair) {
    const QString whole = "Hello *world* there";
    const TextRange world{7, 5};
    const TextRange hello{0, 5};
    const QString code = "run `make all` now";
    const TextRange inCode{5, 8};
    struct Case {
        QString fragment;
        std::optional<QString> whole;
        std::optional<TextRange> range;
        QString expected;
    };
    const std::vector<Case> cases{
        {"**planet**", whole, world, "planet"},
        {"**planet**", whole, hello, "**planet**"},
        {"**pla\nnet**", whole, world, "**pla\nnet**"},
        {"`make`", code, inCode, "make"},
        {"**xyz**", code, inCode, "**xyz**"},
        {"**a**b**", "Hello *a**b* there", TextRange{7, 4}, "**a**b**"},
        {"**planet**", std::nullopt, world, "**planet**"},
        {"**planet**", whole, std::nullopt, "**planet**"},
        {"**planet**", whole, TextRange{7, 0}, "**planet**"},
        {"**planet**", whole, TextRange{15, 10}, "**planet**"},
        {"**planet**", "Hello \\*world* there", TextRange{8, 5}, "**planet**"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessagingMarkupCodec::authoredFragmentInheritingWhatsAppMarkup(c.fragment, c.whole, c.range), c.expected)
            << c.fragment.toStdString() << " in " << c.whole.value_or("<none>").toStdString();
    }
}

} // namespace
