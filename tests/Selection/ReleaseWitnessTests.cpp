#include "VeskKit/Selection/NativeSelectionReleaseWitness.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Witness = NativeSelectionReleaseWitness;
using Source = Witness::CoordinateSource;

std::optional<Witness> observe(const QString& value, TextRange range, Source source = Source::numericAX,
                               std::optional<QString> nativeDocument = std::nullopt) {
    const QString marker = source == Source::numericAX
                               ? value.mid(range.location, range.length)
                               : nativeDocument.value_or(value).mid(range.location, range.length);
    return Witness::make(value, range, marker, value, range, source, value, nativeDocument);
}

TEST(ReleaseWitness, NativeRangeEndsAtTheBound) {
    const QString marker = QStringLiteral("x");
    struct Case {
        TextRange range;
        bool made;
    };
    for (const Case& c : {Case{{39999, 1}, true}, Case{{39999, 2}, false}, Case{{40000, 1}, false},
                          Case{{40001, 1}, false}, Case{{-1, 1}, false}, Case{{0, 0}, false}}) {
        const auto witness = Witness::make(QStringLiteral("v"), c.range, marker, QStringLiteral("v"), c.range,
                                           Source::nativeMarker, std::nullopt, std::nullopt);
        EXPECT_EQ(witness.has_value(), c.made) << c.range.location << "+" << c.range.length;
        if (witness) {
            EXPECT_FALSE(witness->coordinateDocument);
        }
    }
}

TEST(ReleaseWitness, RefusesAnyObservationThatDoesNotProveItself) {
    const QString v = QStringLiteral("Dear Ann");
    const TextRange r{5, 3};
    const QString ann = QStringLiteral("Ann");
    struct Case {
        const char* name;
        std::optional<Witness> witness;
    };
    const Case cases[] = {
        {"value changed on re-read", Witness::make(v, r, ann, QStringLiteral("Dear Anne"), r, Source::numericAX, v, {})},
        {"range changed on re-read", Witness::make(v, r, ann, v, TextRange{4, 3}, Source::numericAX, v, {})},
        {"no re-read", Witness::make(v, r, ann, std::nullopt, r, Source::numericAX, v, {})},
        {"empty marker", Witness::make(v, r, QString(), v, r, Source::nativeMarker, {}, {})},
        {"numeric document differs", Witness::make(v, r, ann, v, r, Source::numericAX, QStringLiteral("x"), {})},
        {"numeric value not the marker", Witness::make(v, r, QStringLiteral("Bob"), v, r, Source::numericAX, v, {})},
        {"numeric range past the value", Witness::make(v, TextRange{6, 3}, ann, v, TextRange{6, 3}, Source::numericAX, v, {})},
        {"value too long", Witness::make(QString(40001, u'a'), TextRange{0, 1}, QStringLiteral("a"),
                                         QString(40001, u'a'), TextRange{0, 1}, Source::nativeMarker, {}, {})},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.witness) << c.name;
}

TEST(ReleaseWitness, CoordinateDocumentOnlyWhenItHoldsTheMarker) {
    const QString value = QStringLiteral("one\ntwo");
    const auto numeric = observe(value, {4, 3});
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->coordinateDocument, value);

    // The host's document carries a list marker that the value omits.
    const QString document = QStringLiteral("1. one\n2. two");
    const auto marker = Witness::make(value, TextRange{10, 3}, QStringLiteral("two"), value, TextRange{10, 3},
                                      Source::nativeMarker, std::nullopt, document);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->coordinateDocument, document);

    const auto wrongDocument = Witness::make(value, TextRange{10, 3}, QStringLiteral("two"), value,
                                             TextRange{10, 3}, Source::nativeMarker, std::nullopt, value);
    ASSERT_TRUE(wrongDocument);
    EXPECT_FALSE(wrongDocument->coordinateDocument);
    EXPECT_NE(*marker, *wrongDocument); // absent versus present document
}

TEST(ReleaseWitness, ReleasesTheCapturedRangeOnlyWhileNothingMoved) {
    const QString v = QStringLiteral("Dear Ann, hi Ann");
    const auto witness = observe(v, {5, 3});
    ASSERT_TRUE(witness);
    const QString ann = QStringLiteral("Ann");
    EXPECT_EQ(witness->physicalRangeForRelease(v, TextRange{5, 3}, ann), TextRange(5, 3));
    EXPECT_FALSE(witness->physicalRangeForRelease(v + QStringLiteral("!"), TextRange{5, 3}, ann));
    EXPECT_FALSE(witness->physicalRangeForRelease(v, TextRange{13, 3}, ann));
    EXPECT_FALSE(witness->physicalRangeForRelease(v, TextRange{5, 3}, std::nullopt));

    EXPECT_EQ(witness->rangeForRelease(v, {5, 3}, TextRange{5, 3}, ann), TextRange(5, 3));
    EXPECT_FALSE(witness->rangeForRelease(v, {0, 4}, TextRange{5, 3}, ann)); // logical text is not the marker
    EXPECT_FALSE(witness->rangeForRelease(v, {14, 3}, TextRange{5, 3}, ann)); // runs past the end
    EXPECT_FALSE(witness->rangeForRelease(v, {5, 0}, TextRange{5, 3}, ann));
}

TEST(ReleaseWitness, RelocatesOnlyAUniqueMarkerAfterAChange) {
    const QString before = QStringLiteral("Dear Ann");
    const auto witness = observe(before, {5, 3});
    ASSERT_TRUE(witness);
    const QString ann = QStringLiteral("Ann");
    const QString moved = QStringLiteral("Hello dear Ann");
    EXPECT_EQ(witness->uniquelyRelocatedNativeRange(before, moved, moved, TextRange{11, 3}, ann), TextRange(11, 3));

    struct Case {
        const char* name;
        QString current;
        TextRange range;
    };
    for (const Case& c : {Case{"unchanged", before, {5, 3}}, Case{"twice", QStringLiteral("Ann, Ann"), {0, 3}},
                          Case{"not where reported", moved, {0, 3}}}) {
        EXPECT_FALSE(witness->uniquelyRelocatedNativeRange(before, c.current, c.current, c.range, ann)) << c.name;
    }
    EXPECT_FALSE(witness->uniquelyRelocatedNativeRange(QStringLiteral("other"), moved, moved, TextRange{11, 3}, ann));

    // Overlapping repeats count as two.
    const auto aa = observe(QStringLiteral("xaay"), {1, 2});
    ASSERT_TRUE(aa);
    EXPECT_FALSE(aa->uniqueRange(QStringLiteral("aaa")));
    EXPECT_FALSE(aa->uniquelyRelocatedNativeRange(QStringLiteral("xaay"), QStringLiteral("aaa"),
                                                  QStringLiteral("aaa"), TextRange{0, 2}, QStringLiteral("aa")));

    // Without a coordinate document a marker witness never relocates.
    const auto bare = Witness::make(before, TextRange{5, 3}, ann, before, TextRange{5, 3}, Source::nativeMarker,
                                    std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->uniquelyRelocatedNativeRange(before, moved, moved, TextRange{11, 3}, ann));
}

TEST(ReleaseWitness, NumericProofAndRawValues) {
    const QString v = QStringLiteral("abc");
    EXPECT_TRUE(Witness::numericAXSelectionMatches(v, v, TextRange{1, 2}, QStringLiteral("bc")));
    EXPECT_FALSE(Witness::numericAXSelectionMatches(v, v, TextRange{2, 2}, QStringLiteral("c")));
    EXPECT_FALSE(Witness::numericAXSelectionMatches(v, std::nullopt, TextRange{1, 2}, QStringLiteral("bc")));
    EXPECT_FALSE(Witness::numericAXSelectionMatches(v, v, TextRange{1, 0}, QString()));

    for (Source s : {Source::nativeMarker, Source::numericAX}) EXPECT_EQ(fromRaw<Source>(rawValue(s)), s);
    EXPECT_FALSE(fromRaw<Source>(u"NumericAX"));
}

} // namespace
} // namespace vesk
