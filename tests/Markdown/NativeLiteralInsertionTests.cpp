#include "VeskKit/Paste/NativeSelectionProjections.h"
#include "VeskKit/Paste/QuillDelta.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

NativeLiteralInsertionSource hiAfterA() {
    return NativeLiteralInsertionSource{delta({op("a\n")}), 1, QStringLiteral(" hi"), QStringLiteral("hi"), 1};
}

TEST(NativeLiteralInsertionSource, VerifiesTheLanding) {
    const auto placement = hiAfterA().verify(delta({op("a hi\n")}), std::nullopt);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->targetRange, (TextRange{2, 2}));
    EXPECT_EQ(placement->targetText, "hi");
    EXPECT_EQ(placement->targetCanonicalMarkdown, "hi");

    const auto listed = NativeLiteralInsertionSource{
        delta({op("one"), op("\n", {{"list", s("bullet")}})}), 3, QStringLiteral(" two"), QStringLiteral("two"), 1};
    const auto inList = listed.verify(delta({op("one two"), op("\n", {{"list", s("bullet")}})}),
                                      QStringLiteral("\uE506one two\n"));
    ASSERT_TRUE(inList);
    EXPECT_EQ(inList->targetRange, (TextRange{5, 3}));

    const std::vector<std::pair<const char*, std::optional<NativeLiteralInsertionSource::Placement>>> refused{
        {"formatting changed before", hiAfterA().verify(delta({op("a", {{"bold", b(true)}}), op(" hi\n")}), std::nullopt)},
        {"other text", hiAfterA().verify(delta({op("a ho\n")}), std::nullopt)},
        {"full value elsewhere", hiAfterA().verify(delta({op("a hi\n")}), QStringLiteral("zz\n"))},
        {"empty dictation",
         NativeLiteralInsertionSource{delta({op("a\n")}), 1, QStringLiteral(" "), QString(), 1}.verify(delta({op("a \n")}),
                                                                                                      std::nullopt)},
        {"offset past the end",
         NativeLiteralInsertionSource{delta({op("a\n")}), 3, QStringLiteral("x"), QStringLiteral("x"), 0}.verify(
             delta({op("a\nx")}), std::nullopt)},
    };
    for (const auto& [name, result] : refused) EXPECT_EQ(result, std::nullopt) << name;
}

TEST(NativeLiteralCanonicalSelectionProjection, MapsOntoEscapedMarkdown) {
    const QString html = QStringLiteral("<p data-pm-slice=\"1 1 []\">a*b</p>");
    const auto range = NativeLiteralCanonicalSelectionProjection::targetRange(html, QStringLiteral("a*b"), QStringLiteral("a*b"),
                                                                              TextRange{1, 1}, QStringLiteral("*"),
                                                                              QStringLiteral("a\\*b"));
    EXPECT_EQ(range, (TextRange{1, 2}));
    EXPECT_EQ(NativeLiteralCanonicalSelectionProjection::targetRange(html, QStringLiteral("a*b"), QStringLiteral("a*b"),
                                                                     TextRange{2, 1}, QStringLiteral("b"),
                                                                     QStringLiteral("a\\*b")),
              (TextRange{3, 1}));
    EXPECT_EQ(NativeLiteralCanonicalSelectionProjection::targetRange(html, QStringLiteral("a*b"), QStringLiteral("a*b"),
                                                                     TextRange{1, 1}, QStringLiteral("*"),
                                                                     QStringLiteral("a\\*bc")),
              std::nullopt);
    EXPECT_EQ(NativeLiteralCanonicalSelectionProjection::targetRange(html, QStringLiteral("a*b"), QStringLiteral("a*b"),
                                                                     TextRange{1, 1}, QStringLiteral("x"),
                                                                     QStringLiteral("a\\*b")),
              std::nullopt);
}

TEST(NativePlainSelectionBoundaryProjection, PhysicalSelections) {
    using namespace NativePlainSelectionBoundaryProjection;
    EXPECT_TRUE(nativeDocumentPreservesPhysicalSelection("one two", "one two", TextRange{4, 3}));
    EXPECT_FALSE(nativeDocumentPreservesPhysicalSelection("one two", "one two", TextRange{4, 4}));
    EXPECT_FALSE(nativeDocumentPreservesPhysicalSelection("onetwo", "one\ntwo", TextRange{2, 3}));

    const QString full = QStringLiteral("first\nsecond");
    const QString sliced = QStringLiteral("<p data-pm-slice=\"1 1 []\">second</p><p></p>");
    EXPECT_EQ(claudeParagraphLiteral("second\n", sliced, full, TextRange{6, 6}, "second"), QStringLiteral("second"));
    EXPECT_EQ(claudeParagraphLiteral("second", sliced, full, TextRange{6, 6}, "second"), std::nullopt);
    EXPECT_EQ(claudeParagraphLiteral("seco\n", sliced, full, TextRange{6, 4}, "seco"), std::nullopt);
    EXPECT_EQ(claudeParagraphLiteral("second\n", QStringLiteral("<p data-pm-slice=\"1 1 []\">second</p><p>more</p>"), full,
                                     TextRange{6, 6}, "second"),
              std::nullopt);

    NativeSelectionReleaseWitness witness{"one two", TextRange{4, 3}, "two",
                                          NativeSelectionReleaseWitness::CoordinateSource::nativeMarker,
                                          QStringLiteral("one two")};
    EXPECT_EQ(contentRangeForPhysicalSelection(witness, "one two", TextRange{4, 3}, "two"), (TextRange{4, 3}));
    EXPECT_EQ(contentRangeForPhysicalSelection(std::nullopt, "one two", TextRange{4, 3}, "two"), std::nullopt);
    EXPECT_EQ(contentRangeForPhysicalSelection(witness, "one two", TextRange{0, 3}, "one"), std::nullopt);
    auto numeric = witness;
    numeric.coordinateSource = NativeSelectionReleaseWitness::CoordinateSource::numericAX;
    numeric.coordinateDocument = QStringLiteral("one\u00a0two");
    EXPECT_EQ(contentRangeForPhysicalSelection(numeric, "one two", TextRange{4, 3}, "two"), std::nullopt);
}

} // namespace
