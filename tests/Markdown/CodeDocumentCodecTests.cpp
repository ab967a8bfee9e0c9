#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using Hints = std::vector<std::optional<QString>>;

TEST(CodeDocumentMarkdownCodec, SourceRoundTripsThroughTheFence) {
    const std::vector<QString> sources{
        QString(), QStringLiteral("x = 1\n"), QStringLiteral("a ``` b ````` c"), QStringLiteral("\n\n"),
        QStringLiteral("caf\u00e9 \U0001F600\r\nend"), QStringLiteral("```"),
    };
    for (const auto& source : sources) {
        for (const auto& language : {std::optional<QString>(), std::optional<QString>(QStringLiteral("python"))}) {
            const QString markdown = CodeDocumentMarkdownCodec::canonicalMarkdown(source, language);
            EXPECT_EQ(CodeDocumentMarkdownCodec::literalSource(markdown), source) << markdown.toStdString();
            EXPECT_EQ(CodeDocumentMarkdownCodec::literalSource(markdown + QLatin1Char('\n')), source);
        }
    }
    EXPECT_EQ(CodeDocumentMarkdownCodec::canonicalMarkdown(QStringLiteral("a `````"), std::nullopt),
              QStringLiteral("``````\na `````\n``````"));
}

TEST(CodeDocumentMarkdownCodec, LanguageWordIsCleaned) {
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral(" Objective C "), QStringLiteral("```ObjectiveC\nx\n```")},
        {QStringLiteral("c++"), QStringLiteral("```c++\nx\n```")},
        {QStringLiteral("c#"), QStringLiteral("```c#\nx\n```")},
        {QStringLiteral("   "), QStringLiteral("```\nx\n```")},
        {std::nullopt, QStringLiteral("```\nx\n```")},
    };
    for (const auto& [language, expected] : cases) {
        EXPECT_EQ(CodeDocumentMarkdownCodec::canonicalMarkdown(QStringLiteral("x"), language), expected);
    }
}

TEST(CodeDocumentMarkdownCodec, LiteralSourceRefusesOtherShapes) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("```\n```"), std::nullopt},
        {QStringLiteral("```\n\n```"), QString()},
        {QStringLiteral("```js\nx\n```\n"), QStringLiteral("x")},
        {QStringLiteral("```\nx\n```\n\n"), std::nullopt},
        {QStringLiteral("```\nx\n````"), std::nullopt},
        {QStringLiteral("``\nx\n``"), std::nullopt},
        {QStringLiteral("```a`b\nx\n```"), std::nullopt},
        {QStringLiteral("```"), std::nullopt},
        {QStringLiteral("text\n```\nx\n```"), std::nullopt},
    };
    for (const auto& [markdown, expected] : cases) {
        EXPECT_EQ(CodeDocumentMarkdownCodec::literalSource(markdown), expected) << markdown.toStdString();
    }
}

TEST(CodeDocumentMarkdownCodec, InferredLanguageHint) {
    const QString plan = QStringLiteral("# Plan\r\n- step\nmore");
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{QStringLiteral("Untitled-3")}, plan), "markdown");
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{QStringLiteral("Untitled-3 plan.txt")}, plan),
              "text");
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{QStringLiteral("Untitled")}, plan), std::nullopt);
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{QStringLiteral("Untitled-3")},
                                                              QStringLiteral("# Plan\nprose")),
              std::nullopt);
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{QStringLiteral("Untitled-3")}, std::nullopt),
              std::nullopt);
    EXPECT_EQ(CodeDocumentMarkdownCodec::inferredLanguageHint(Hints{std::nullopt, QStringLiteral("a.go")}, std::nullopt),
              "go");
}

} // namespace
