#include "VeskKit/Core/Text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vesk;

namespace {

const QString kSmile = QStringLiteral("\U0001F600");                                    // one surrogate pair
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // ZWJ sequence, 18 UTF-8 bytes
const QString kFlags = QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA");     // two regional-indicator pairs
const QString kDecomposedE = QStringLiteral("e\u0301");                                // e + combining acute, 3 bytes

} // namespace

// MARK: UUID text

TEST(TextUuid, WritesBothCanonicalForms) {
    const QUuid id = QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"));
    EXPECT_EQ(uuidString(id), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(uuidLowerString(id), QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(uuidString(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(TextUuid, ParsesStrictly) {
    const QUuid id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    const std::vector<std::pair<QString, std::optional<QUuid>>> cases = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", id},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", id},
        {"E621e1f8-C36c-495A-93fC-0c247A3E6E5f", id},
        {"00000000-0000-0000-0000-000000000000", QUuid()},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", std::nullopt},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", std::nullopt},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", std::nullopt},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", std::nullopt},
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", std::nullopt},
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::nullopt},
        {" E621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::nullopt},
        {"E621E1F8-C36C-495A-93FC+0C247A3E6E5F", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseUuid(text), expected) << text.toStdString();
}

// MARK: UTF-16 ranges

TEST(TextRange, ValidityClampingAndSurrogates) {
    const QString text = QStringLiteral("a") + kSmile + QStringLiteral("b"); // a, high, low, b
    ASSERT_EQ(text.size(), 4);
    struct Case {
        Utf16Range range;
        bool valid;
        Utf16Range clamped;
        bool splits;
    };
    const qsizetype huge = std::numeric_limits<qsizetype>::max();
    const std::vector<Case> cases = {
        {{0, 0}, true, {0, 0}, false},
        {{0, 4}, true, {0, 4}, false},
        {{4, 0}, true, {4, 0}, false},
        {{1, 2}, true, {1, 2}, false},
        {{1, 1}, true, {1, 1}, true},  // ends inside the pair
        {{2, 2}, true, {2, 2}, true},  // starts inside the pair
        {{2, 0}, true, {2, 0}, true},  // an empty range inside the pair
        {{3, 2}, false, {3, 1}, false},
        {{5, 1}, false, {4, 0}, false},
        {{-1, 3}, false, {0, 2}, true}, // clamped to [0, 2)
        {{1, -1}, false, {1, 0}, false},
        {{1, huge}, false, {1, 3}, false},
        {{huge, huge}, false, {4, 0}, false},
    };
    for (const Case& c : cases) {
        const auto label = testing::Message() << "{" << c.range.location << ", " << c.range.length << "}";
        EXPECT_EQ(c.range.isValid(text), c.valid) << label;
        EXPECT_EQ(c.range.clamped(text), c.clamped) << label;
        EXPECT_TRUE(c.range.clamped(text).isValid(text)) << label;
        EXPECT_EQ(c.range.clamped(text).splitsSurrogatePair(text), c.splits) << label;
    }
}

// MARK: Lengths and cuts

TEST(TextLength, Utf8LengthMatchesTheEncoder) {
    const std::vector<QString> cases = {
        QString(), QStringLiteral("abc"), QStringLiteral("caf\u00e9"), QStringLiteral("\u20ac\u0800\u07ff"),
        kSmile, kFamily, kDecomposedE,
        QString(QChar(0xD800)) + QStringLiteral("a"),   // lone high surrogate
        QStringLiteral("a") + QChar(0xDC00),             // lone low surrogate
        QString(QChar(0xDC00)) + QChar(0xD800),          // reversed pair
    };
    for (const QString& text : cases) EXPECT_EQ(utf8Length(text), text.toUtf8().size()) << text.toStdString();
}

TEST(TextGraphemes, CountsAndCutsWholeClusters) {
    struct Case {
        QString text;
        qsizetype graphemes;
        qsizetype prefixOf2; // UTF-16 length of the two-grapheme prefix
    };
    const std::vector<Case> cases = {
        {QString(), 0, 0},
        {QStringLiteral("abc"), 3, 2},
        {kDecomposedE + kDecomposedE + QStringLiteral("x"), 3, 4},
        {kFamily + QStringLiteral("a") + kFamily, 3, kFamily.size() + 1},
        {kFlags, 2, 8},
        {QStringLiteral("\r\nx"), 2, 3},
        {QStringLiteral("\u1100\u1161\u11A8"), 1, 3}, // Hangul syllable from jamo
        {kSmile + kSmile + kSmile, 3, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text.toStdString();
        EXPECT_EQ(graphemePrefix(c.text, 2), c.text.left(c.prefixOf2)) << c.text.toStdString();
    }
    EXPECT_EQ(graphemePrefix(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(graphemePrefix(QStringLiteral("abc"), 10), QStringLiteral("abc"));
}

TEST(TextGraphemes, Utf8BudgetNeverSplitsAClusterOrCodePoint) {
    const QString mixed = QStringLiteral("a\u00e9") + kSmile; // 1 + 2 + 4 bytes
    const std::vector<std::tuple<QString, qsizetype, QString>> cases = {
        {mixed, 0, QString()},
        {mixed, 1, QStringLiteral("a")},
        {mixed, 2, QStringLiteral("a")},
        {mixed, 3, QStringLiteral("a\u00e9")},
        {mixed, 6, QStringLiteral("a\u00e9")},
        {mixed, 7, mixed},
        {mixed, 100, mixed},
        {kDecomposedE + QStringLiteral("x"), 2, QString()},
        {kDecomposedE + QStringLiteral("x"), 3, kDecomposedE},
        {kFamily + QStringLiteral("z"), 17, QString()},
        {kFamily + QStringLiteral("z"), 18, kFamily},
        {QStringLiteral("abc"), -1, QString()},
    };
    for (const auto& [text, budget, expected] : cases) {
        const QString cut = utf8BytePrefix(text, budget);
        EXPECT_EQ(cut, expected) << text.toStdString() << " / " << budget;
        EXPECT_LE(cut.toUtf8().size(), std::max<qsizetype>(budget, 0));
    }
}

// MARK: Normalization

TEST(TextNormalization, CanonicalEquivalence) {
    EXPECT_EQ(nfc(kDecomposedE), QStringLiteral("\u00e9"));
    const std::vector<std::tuple<QString, QString, bool>> cases = {
        {QStringLiteral("\u00e9"), kDecomposedE, true},
        {QStringLiteral("\u212B"), QStringLiteral("\u00C5"), true},          // ANGSTROM SIGN vs Å
        {QStringLiteral("a\u0323\u0307"), QStringLiteral("a\u0307\u0323"), true}, // marks reorder canonically
        {QStringLiteral("e"), QStringLiteral("\u00e9"), false},
        {QStringLiteral("\uFB01"), QStringLiteral("fi"), false},              // compatibility only
        {QString(), QString(), true},
    };
    for (const auto& [a, b, equivalent] : cases) {
        EXPECT_EQ(canonicallyEquivalent(a, b), equivalent) << a.toStdString() << " / " << b.toStdString();
        EXPECT_EQ(canonicallyEquivalent(b, a), equivalent);
    }
}
