#include "VeskKit/Paste/NativeBlockSplice.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::HTMLToDelta;

namespace {

QString body(const QString& content) { return "<html><body>" + content + "</body></html>"; }

std::optional<NativeBlockSplice> blockSplice(const QString& html, const QString& selected, const QString& replacement,
                                             std::optional<QString> markdown = std::nullopt,
                                             NativeSelectionMarkdownCoordinates coordinates =
                                                 NativeSelectionMarkdownCoordinates::copiedFragment) {
    return replacingUniqueNativeBlockRange(html, selected, body(replacement), markdown, coordinates,
                                           NativeBlockInlineProjection::literal);
}

TEST(NativeBlockSplice, KeepsTheHostHTMLAroundTheRun) {
    const QString host = QStringLiteral("<p class=\"x\">A</p><p class=\"x\">B</p><p class=\"x\">C</p>");
    for (const QString& selected : {QStringLiteral("B"), QStringLiteral("B\n\n")}) {
        const auto splice = blockSplice(host, selected, QStringLiteral("<p>X</p>"));
        ASSERT_TRUE(splice) << selected.toStdString();
        EXPECT_EQ(splice->html, QStringLiteral("<p class=\"x\">A</p><p>X</p><p class=\"x\">C</p>"));
        EXPECT_EQ(splice->sourcePrefixHTML, QStringLiteral("<p class=\"x\">A</p>"));
        EXPECT_EQ(splice->sourceSuffixHTML, QStringLiteral("<p class=\"x\">C</p>"));
        EXPECT_EQ(splice->sourceCanonicalMarkdown.trimmed(), QStringLiteral("B"));
    }
    const auto two = blockSplice(host, QStringLiteral("A\n\nB"), QStringLiteral("<p>X</p>"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->html, QStringLiteral("<p>X</p><p class=\"x\">C</p>"));

    const std::vector<std::pair<const char*, std::optional<NativeBlockSplice>>> refused{
        {"ambiguous", blockSplice(QStringLiteral("<p>B</p><p>B</p>"), QStringLiteral("B"), QStringLiteral("<p>X</p>"))},
        {"no match", blockSplice(host, QStringLiteral("D"), QStringLiteral("<p>X</p>"))},
        {"empty selection", blockSplice(host, QStringLiteral("\n\n"), QStringLiteral("<p>X</p>"))},
        {"no body", replacingUniqueNativeBlockRange(host, QStringLiteral("B"), QStringLiteral("<p>X</p>"), std::nullopt,
                                                    NativeSelectionMarkdownCoordinates::copiedFragment,
                                                    NativeBlockInlineProjection::literal)},
        {"unclosed host", blockSplice(QStringLiteral("<p>A</p><p>B"), QStringLiteral("A"), QStringLiteral("<p>X</p>"))},
        {"text between blocks", blockSplice(QStringLiteral("<p>A</p>stray<p>B</p>"), QStringLiteral("A\n\nB"),
                                            QStringLiteral("<p>X</p>"))},
    };
    for (const auto& [name, result] : refused) EXPECT_EQ(result, std::nullopt) << name;
}

TEST(NativeBlockSplice, NestedRunsNeedAFittingReplacement) {
    const QString host = QStringLiteral("<ul><li><p>item</p><ul><li>inner</li></ul></li></ul>");
    const auto fitting = blockSplice(host, QStringLiteral("  - inner"), QStringLiteral("<ul><li>new</li></ul>"),
                                     QStringLiteral("  - new"), NativeSelectionMarkdownCoordinates::document);
    ASSERT_TRUE(fitting);
    EXPECT_EQ(fitting->html, QStringLiteral("<ul><li><p>item</p><ul><li>new</li></ul></li></ul>"));
    EXPECT_EQ(blockSplice(host, QStringLiteral("  - inner"), QStringLiteral("<ul><li>new</li></ul>"), std::nullopt,
                          NativeSelectionMarkdownCoordinates::document),
              std::nullopt)
        << "the replacement Markdown is needed inside a list";
    EXPECT_EQ(blockSplice(host, QStringLiteral("  - inner"), QStringLiteral("<p>new</p>"), QStringLiteral("new"),
                          NativeSelectionMarkdownCoordinates::document),
              std::nullopt)
        << "a run of lists takes lists only";
}

TEST(NativeBlockSplice, ReplacementRangeTakesInTheMarker) {
    NativeBlockSplice bullet;
    bullet.sourceCanonicalMarkdown = QStringLiteral("- two");
    const QString text = QStringLiteral("one\n\u2022 two\nthree");
    EXPECT_EQ(bullet.nativeReplacementRange(text, TextRange{6, 3}), (TextRange{4, 5}));
    EXPECT_EQ(bullet.nativeReplacementRange(text, TextRange{0, 3}), (TextRange{0, 3}));
    EXPECT_EQ(bullet.nativeReplacementRange(text, TextRange{6, 2}), std::nullopt);
    EXPECT_EQ(bullet.nativeReplacementRange(text, TextRange{6, 0}), std::nullopt);
    EXPECT_EQ(bullet.nativeReplacementRange(text, TextRange{20, 1}), std::nullopt);
    EXPECT_EQ(bullet.nativeReplacementRange(QStringLiteral("one\n* two"), TextRange{6, 3}), std::nullopt);
    NativeBlockSplice ordered;
    ordered.sourceCanonicalMarkdown = QStringLiteral("3. two");
    EXPECT_EQ(ordered.nativeReplacementRange(QStringLiteral("3. two"), TextRange{3, 3}), (TextRange{0, 6}));
    EXPECT_EQ(ordered.nativeReplacementRange(QStringLiteral("4. two"), TextRange{3, 3}), std::nullopt);
}

TEST(NativeInlineRowSplice, SplicesWholeRows) {
    const QString host = QStringLiteral("<div><span>A</span><br><span>B</span></div>");
    const auto second = blockSplice(host, QStringLiteral("B"), QStringLiteral("<span>X</span>"), QStringLiteral("X"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->html, QStringLiteral("<div><span>A</span><br><span>X</span></div>"));
    EXPECT_FALSE(second->html.contains(QChar(0xE000)));

    const auto both = blockSplice(host, QStringLiteral("A\nB"), QStringLiteral("<span>X</span>"), QStringLiteral("X"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->html, QStringLiteral("<div><span>X</span></div>"));


    const std::vector<std::pair<const char*, std::optional<NativeBlockSplice>>> refused{
        {"text directly in the container",
         blockSplice(QStringLiteral("<div>A<br>B</div>"), QStringLiteral("B"), QStringLiteral("<span>X</span>"), QStringLiteral("X"))},
        {"ambiguous", blockSplice(QStringLiteral("<span>B</span><br><span>B</span>"), QStringLiteral("B"),
                                  QStringLiteral("<span>X</span>"), QStringLiteral("X"))},
        {"only whole children are rows", blockSplice(QStringLiteral("<span>Hello <b>B</b></span>"), QStringLiteral("**B**"),
                                                     QStringLiteral("<span>X</span>"), QStringLiteral("X"))},
        {"an image", blockSplice(QStringLiteral("<span>A</span><img src=\"x\"><br><span>B</span>"), QStringLiteral("B"),
                                 QStringLiteral("<span>X</span>"), QStringLiteral("X"))},
        {"a list replacement", blockSplice(host, QStringLiteral("B"), QStringLiteral("<ul><li>item</li></ul>"),
                                           QStringLiteral("- item"))},
        {"no replacement Markdown", blockSplice(host, QStringLiteral("B"), QStringLiteral("<span>X</span>"))},
        {"marker already present",
         blockSplice(QStringLiteral("<div><span>A\uE000VeskRowStart\uE001</span><br><span>B</span></div>"), QStringLiteral("B"),
                     QStringLiteral("<span>X</span>"), QStringLiteral("X"))},
    };
    for (const auto& [name, result] : refused) EXPECT_EQ(result, std::nullopt) << name;
}

} // namespace
