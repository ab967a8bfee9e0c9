#include "DeltaBuilders.h"

#include "VeskKit/Paste/QuillDelta.h"

using namespace vesk;
using namespace vesk::test;

TEST(QuillDelta, WritesCompactSortedJsonWithUnescapedSlashes) {
    EXPECT_EQ(delta({op("Hi", {{"bold", b(true)}}), op("\n")}).jsonString(),
              QStringLiteral(R"({"ops":[{"attributes":{"bold":true},"insert":"Hi"},{"insert":"\n"}]})"));
    EXPECT_EQ(delta({}).jsonString(), QStringLiteral(R"({"ops":[]})"));
    EXPECT_EQ(delta({op("a/b", {{"link", s("https://x/y")}, {"bold", b(true)}, {"indent", n(2)}})}).jsonString(),
              QStringLiteral(R"({"ops":[{"attributes":{"bold":true,"indent":2,"link":"https://x/y"},"insert":"a/b"}]})"));
    EXPECT_EQ(delta({op("é\"\\")}).jsonString(), QStringLiteral(R"({"ops":[{"insert":"é\"\\"}]})"));
}

TEST(QuillDelta, ReadsValueKindsApartAndRefusesWholeDocumentOnAnyFault) {
    const auto read = QuillDelta::decode(QStringLiteral(
        R"({"extra":1,"ops":[{"insert":"a","attributes":{"t":true,"i":1,"s":"1"},"retain":3},)"
        R"({"insert":"","attributes":null},{"insert":"b","attributes":{}}]})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, delta({op("a", {{"t", b(true)}, {"i", n(1)}, {"s", s("1")}}), op(""), op("b")}));
    EXPECT_EQ(read->ops[0].attributes.at(QStringLiteral("i")).kind(), QuillAttributeValue::Kind::int_);
    EXPECT_NE(QuillAttributeValue::integer(1), QuillAttributeValue::boolean(true));
    EXPECT_NE(QuillAttributeValue::integer(1), QuillAttributeValue::string(QStringLiteral("1")));

    for (const char* bad : {
             R"({"ops":[{"insert":"a","attributes":{"x":1.5}}]})",
             R"({"ops":[{"insert":"a","attributes":{"x":null}}]})",
             R"({"ops":[{"insert":"a","attributes":{"x":[1]}}]})",
             R"({"ops":[{"insert":"a","attributes":{"x":9223372036854775808}}]})",
             R"({"ops":[{"insert":"a","attributes":[]}]})",
             R"({"ops":[{"retain":3}]})",
             R"({"ops":[{"insert":{"image":"x"}}]})",
             R"({"ops":[{"insert":"a"},{"delete":1}]})",
             R"({"ops":{}})",
             R"({"opz":[]})",
             R"([])",
             "not json",
         }) {
        EXPECT_FALSE(QuillDelta::decode(QString::fromUtf8(bad))) << bad;
    }
}

TEST(QuillDelta, RoundTripsAndComparesByCanonicalEquivalence) {
    const QuillDelta document = delta({op("x/y", {{"link", s("a/b")}, {"n", n(-4)}}), op("\n", {{"list", s("bullet")}})});
    EXPECT_EQ(QuillDelta::decode(*document.jsonString()), document);
    EXPECT_EQ(QuillDelta::decode(*delta({}).jsonString()), delta({}));

    EXPECT_EQ(delta({op("\u00e9")}), delta({op("e\u0301")}));
    EXPECT_EQ(op("a", {{"link", s("\u00e9")}}), op("a", {{"link", s("e\u0301")}}));
    EXPECT_NE(delta({op("ab")}), delta({op("a"), op("b")}));
    EXPECT_EQ(delta({op("ab"), op("\n")}).plainText(), QStringLiteral("ab\n"));
}

TEST(QuillDelta, SlicesMergeEqualAttributesAndRefuseBadRanges) {
    const QuillDelta source = delta({op("ab"), op("\n")});
    EXPECT_EQ(NativeLiteralInsertionSource::slice(source, 0, 3), delta({op("ab\n")}));
    EXPECT_EQ(NativeLiteralInsertionSource::slice(source, 1, 1), delta({op("b")}));
    EXPECT_EQ(NativeLiteralInsertionSource::slice(source, 1, 0), delta({}));
    EXPECT_FALSE(NativeLiteralInsertionSource::slice(source, -1, 1));
    EXPECT_FALSE(NativeLiteralInsertionSource::slice(source, 2, 2));
    EXPECT_FALSE(NativeLiteralInsertionSource::slice(source, 0, -1));

    const QuillDelta rich = delta({op("a", {{"bold", b(true)}}), op("b"), op("c", {{"bold", b(true)}}), op("\U0001F600")});
    EXPECT_EQ(NativeLiteralInsertionSource::slice(rich, 0, 3),
              delta({op("a", {{"bold", b(true)}}), op("b"), op("c", {{"bold", b(true)}})}));
    EXPECT_FALSE(NativeLiteralInsertionSource::slice(rich, 4, 1));
    EXPECT_FALSE(NativeLiteralInsertionSource::slice(rich, 3, 1));
    EXPECT_EQ(NativeLiteralInsertionSource::slice(rich, 3, 2), delta({op("\U0001F600")}));
}
