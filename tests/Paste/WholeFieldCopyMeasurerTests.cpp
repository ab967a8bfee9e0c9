#include "VeskKit/Paste/WholeFieldCopyMeasurer.h"

#include <gtest/gtest.h>

using namespace vesk;

TEST(WholeFieldCopyMeasurer, StatusesKeepTheirRawValues) {
    using S = WholeFieldCopyMeasurementStatus;
    const std::pair<S, const char*> cases[] = {
        {S::measured, "measured"},
        {S::selectAllFailed, "select_all_failed"},
        {S::copyFailed, "copy_failed"},
        {S::copyMismatch, "copy_mismatch"},
    };
    for (const auto& [status, raw] : cases) {
        EXPECT_EQ(rawValue(status), raw);
        EXPECT_EQ(fromRaw<S>(QString::fromLatin1(raw)), status);
    }
    EXPECT_EQ(fromRaw<S>(u"Measured"), std::nullopt);
}

TEST(WholeFieldCopyMeasurer, CopiedContentWithoutAStructuralBundleIsAPlainMatchOnly) {
    const struct {
        const char* name;
        QString copied;
        std::optional<QString> canonical;
        std::optional<QString> literal;
        bool matches;
    } cases[] = {
        {"same text", "hello world", std::nullopt, std::nullopt, true},
        {"other text", "hello there", std::nullopt, std::nullopt, false},
        {"extra canonical Markdown", "hello world", QStringLiteral("hello world"), std::nullopt, false},
        {"extra literal source", "hello world", std::nullopt, QStringLiteral("hello world"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WholeFieldCopyExpectation expectation;
        expectation.expectedPlainText = QStringLiteral("hello world");
        expectation.expectedCanonicalMarkdown = c.canonical;
        expectation.expectedLiteralSourceText = c.literal;
        EXPECT_EQ(WholeFieldCopyMeasurer::copiedContentMatchesExpected(c.copied, {}, expectation), c.matches);
    }
}

TEST(WholeFieldCopyMeasurer, AHostWithoutRichAdaptersRejectsExtraExpectations) {
    WholeFieldCopyExpectation expectation;
    expectation.expectedPlainText = QStringLiteral("hello world");
    expectation.structuralBundleID = QStringLiteral("com.example.notes");
    EXPECT_TRUE(WholeFieldCopyMeasurer::copiedContentMatchesExpected("hello world", {}, expectation));
    EXPECT_FALSE(WholeFieldCopyMeasurer::copiedContentMatchesExpected("hello", {}, expectation));
    expectation.expectedCanonicalMarkdown = QStringLiteral("hello world");
    EXPECT_FALSE(WholeFieldCopyMeasurer::copiedContentMatchesExpected("hello world", {}, expectation));
}
