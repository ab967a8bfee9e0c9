#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using Kind = PasteStructuralBlockKind;
using Op = PasteStructuralDocument::DeltaOp;
using Block = PasteStructuralBlock;

Op text(const QString& insert, std::map<QString, PasteStructuralDocument::DeltaAttributeValue> attributes = {}) {
    return Op{insert, std::move(attributes)};
}

Op line(std::map<QString, PasteStructuralDocument::DeltaAttributeValue> attributes = {}) {
    return Op{QStringLiteral("\n"), std::move(attributes)};
}

Block paragraph(const QString& text) { return Block(Kind::paragraph, 0, text, std::nullopt); }

} // namespace

TEST(PasteStructuralDocument, FromDelta) {
    struct Case {
        std::vector<Op> delta;
        std::optional<PasteStructuralDocument> expected;
        const char* label;
    };
    const std::vector<Case> cases{
        {{text("Hello"), line()}, PasteStructuralDocument{{paragraph("Hello")}, false}, "one paragraph"},
        {{text("a"), line({{"list", QString("ordered")}, {"indent", std::int64_t(1)}, {"vesk-list-number", std::int64_t(3)}})},
         PasteStructuralDocument{{Block(Kind::ordered, 1, "a", 3)}, false}, "ordered"},
        {{text("a"), line({{"list", QString("bullet")}})}, PasteStructuralDocument{{Block(Kind::bullet, 0, "a", std::nullopt)}, false}, "bullet"},
        {{text("a"), line({{"list", QString("checked")}})}, PasteStructuralDocument{{Block(Kind::bullet, 0, "a", std::nullopt)}, false}, "other list style"},
        {{text("a"), line({{"list", true}})}, PasteStructuralDocument{{paragraph("a")}, false}, "non-string list"},
        {{text("Hi", {{"bold", true}}), line()}, PasteStructuralDocument{{paragraph("Hi")}, true}, "bold text"},
        {{text("Hi", {{"bold", false}}), line()}, PasteStructuralDocument{{paragraph("Hi")}, true}, "bold false still counts"},
        {{text("Hi"), line({{"bold", true}})}, PasteStructuralDocument{{paragraph("Hi")}, false}, "bold line feed"},
        {{text("x"), line({{"code-block", QString("swift")}})}, PasteStructuralDocument{{paragraph("x")}, false}, "code language"},
        {{text("x"), line({{"code-block", true}})}, PasteStructuralDocument{{Block(Kind::codeBlock, 0, "x", std::nullopt)}, false}, "code"},
        {{text("x"), line({{"header", std::int64_t(2)}})}, PasteStructuralDocument{{Block(Kind::heading, 0, "x", std::nullopt)}, false}, "heading"},
        {{text("x"), line({{"blockquote", true}, {"header", std::int64_t(1)}})}, PasteStructuralDocument{{Block(Kind::blockquote, 0, "x", std::nullopt)}, false}, "quote before heading"},
        {{text("x"), line({{"list", QString("bullet")}, {"indent", std::int64_t(-2)}})}, PasteStructuralDocument{{Block(Kind::bullet, 0, "x", std::nullopt)}, false}, "negative indent"},
        {{text("x"), line({{"list", QString("bullet")}, {"indent", QString("2")}})}, PasteStructuralDocument{{Block(Kind::bullet, 0, "x", std::nullopt)}, false}, "string indent"},
        {{text("A\n\nB\n")}, PasteStructuralDocument{{paragraph("A"), paragraph(""), paragraph("B")}, false}, "empty line kept inside"},
        {{text("A\n\n\n")}, PasteStructuralDocument{{paragraph("A")}, false}, "trailing empty lines dropped"},
        {{text("A\nB")}, PasteStructuralDocument{{paragraph("A"), paragraph("B")}, false}, "pending text after last line feed"},
        {{text("A\rB\r\nC\n")}, PasteStructuralDocument{{paragraph("AB"), paragraph("C")}, false}, "carriage returns"},
        {{line(), line()}, std::nullopt, "only line feeds"},
        {{}, std::nullopt, "empty delta"},
    };
    for (const auto& c : cases) EXPECT_EQ(PasteStructuralDocument::from(c.delta), c.expected) << c.label;
}

TEST(PasteStructuralDocument, SlackTextyJSON) {
    const auto document = PasteStructuralDocument::slackTexty(
        R"({"ops":[{"insert":"one"},{"attributes":{"list":"bullet"},"insert":"\n"},{"insert":"two","attributes":{"link":"https://x"}},{"attributes":{"list":"ordered","vesk-list-number":4},"insert":"\n"}]})");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->blocks, (std::vector<Block>{Block(Kind::bullet, 0, "one", std::nullopt), Block(Kind::ordered, 0, "two", 4)}));
    EXPECT_TRUE(document->hasInlineFormatting);

    for (const char* bad : {"not json", R"({"ops":{}})", R"({"ops":[{"retain":3}]})", R"({"ops":[{"insert":{"image":"x"}}]})",
                            R"({"ops":[{"insert":"a","attributes":{"indent":1.5}}]})",
                            R"({"ops":[{"insert":"a","attributes":{"bold":null}}]})", R"({"ops":[{"insert":"\n"}]})"})
        EXPECT_EQ(PasteStructuralDocument::slackTexty(bad), std::nullopt) << bad;
}

TEST(PasteStructuralDocument, CanonicalMarkdown) {
    const auto document = PasteStructuralDocument::canonicalMarkdown(
        "# Title\nPlain **bold** text\n- one\n    - deeper\n3. three\n> quoted\n```swift\nlet x = 1\n```\n");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->blocks, (std::vector<Block>{
                                    Block(Kind::heading, 0, "Title", std::nullopt),
                                    paragraph("Plain bold text"),
                                    Block(Kind::bullet, 0, "one", std::nullopt),
                                    Block(Kind::bullet, 2, "deeper", std::nullopt),
                                    Block(Kind::ordered, 0, "three", 3),
                                    Block(Kind::blockquote, 0, "quoted", std::nullopt),
                                    Block(Kind::codeBlock, 0, "let x = 1", std::nullopt),
                                }));
    EXPECT_TRUE(document->hasInlineFormatting);
    EXPECT_EQ(PasteStructuralDocument::canonicalMarkdown("plain\n")->hasInlineFormatting, false);
    EXPECT_EQ(PasteStructuralDocument::canonicalMarkdown(""), std::nullopt);
}

TEST(PasteStructuralDocument, JSONRoundTripAndDecoding) {
    const PasteStructuralDocument document{{Block(Kind::ordered, 2, "a", 7), paragraph("")}, true};
    const auto json = document.toJson();
    EXPECT_EQ(json.dump(), R"({"blocks":[{"indent":2,"kind":"ordered","ordinal":7,"text":"a"},{"indent":0,"kind":"paragraph","text":""}],"hasInlineFormatting":true})");
    EXPECT_EQ(PasteStructuralDocument::fromJson(json), document);

    const auto empty = PasteStructuralDocument::fromJson(nlohmann::json::parse(R"({"blocks":[]})"));
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_FALSE(empty.hasInlineFormatting);
    // Decoding keeps a negative indent as stored.
    const auto negative = PasteStructuralDocument::fromJson(
        nlohmann::json::parse(R"({"blocks":[{"kind":"bullet","indent":-1,"text":"x"}]})"));
    EXPECT_EQ(negative.blocks.at(0).indent, -1);
    EXPECT_EQ(Block(Kind::bullet, -1, "x", std::nullopt).indent, 0);

    for (const char* bad : {R"({})", R"({"blocks":[{"kind":"list","indent":0,"text":"x"}]})",
                            R"({"blocks":[{"kind":"paragraph","text":"x"}]})",
                            R"({"blocks":[{"kind":"paragraph","indent":"0","text":"x"}]})"})
        EXPECT_THROW(PasteStructuralDocument::fromJson(nlohmann::json::parse(bad)), JsonDecodeError) << bad;
}

TEST(SlackTextyAXListDialect, OrderedRows) {
    using Row = SlackTextyAXListDialect::RenderedOrderedRow;
    struct Case {
        QString row;
        std::optional<Row> expected;
    };
    const std::vector<Case> cases{
        {"3. word", Row{0, 3, "word"}},
        {"3)word", Row{0, 3, "word"}},
        {"0. word", std::nullopt},
        {" 3. word", std::nullopt},
        {"b. word", Row{1, 2, "word"}},
        {"iv) word", Row{2, 4, "word"}},
        {"c.", Row{2, 100, ""}},
        {"iiv. x", Row{2, 3, "x"}},
        {"ab. word", std::nullopt},
        {"B. word", std::nullopt},
        {"1.  two spaces", Row{0, 1, " two spaces"}},
        {"1.\tword", Row{0, 1, "word"}},
        {"12345678901234567890. x", std::nullopt},
        {"1. a\nb", std::nullopt},
        {"1. a\u2028b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SlackTextyAXListDialect::renderedOrderedRow(c.row), c.expected) << c.row.toStdString();
}

TEST(SlackTextyAXListDialect, Markers) {
    const QString first = QStringLiteral(u"\uE506");
    const QString second = QStringLiteral(u"\uE507");
    EXPECT_EQ(SlackTextyAXListDialect::replacingMarkersWithLineBreaks(first + "one" + second + "two"), "one\ntwo");
    EXPECT_EQ(SlackTextyAXListDialect::replacingMarkersWithLineBreaks("one" + first + second + "two"), "one\ntwo");
    EXPECT_EQ(SlackTextyAXListDialect::replacingMarkersWithLineBreaks("one\n" + first + "two"), "one\ntwo");
    EXPECT_EQ(SlackTextyAXListDialect::replacingMarkersWithLineBreaks(QStringLiteral(u"a\uE508b")), QStringLiteral(u"a\uE508b"));
    EXPECT_EQ(SlackTextyAXListDialect::replacingMarkersWithLineBreaks(""), "");
    EXPECT_EQ(SlackTextyAXListDialect::strippingLeadingMarkers(first + second + " word"), " word");
    EXPECT_EQ(SlackTextyAXListDialect::strippingLeadingMarkers("word" + first), "word" + first);
}

TEST(PasteStructuralDocument, HostileMarkdownStaysCheap) {
    // Unmatched openers and nested link brackets, one long line each.
    const QString brackets = QString(100000, '[') + "](u)";
    const QString openers = QString("*a ").repeated(50000);
    const auto document = PasteStructuralDocument::canonicalMarkdown(brackets + "\n" + openers);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->blocks.size(), 2);
    EXPECT_TRUE(document->blocks.at(1).text == openers);
}
