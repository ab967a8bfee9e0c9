#include "VeskKit/Paste/HTMLToDeltaGmail.h"
#include "VeskKit/Paste/PasteIntegrityEngine.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::HTMLToDelta;

namespace {

const QString wave = QStringLiteral("\U0001F44B");

QString emojiImage(const QString& emoji, const QString& alt) {
    return QStringLiteral("<img data-emoji=\"%1\" alt=\"%2\" src=\"https://example.com/e.png\">").arg(emoji, alt);
}

TEST(GmailInlineEmojiProjection, ReadsTheImageThreeWays) {
    const auto projection = gmailInlineEmojiProjection("<div>Hi" + emojiImage(wave, wave) + "there</div>");
    ASSERT_TRUE(projection);
    EXPECT_TRUE(projection->selectedAXText.startsWith(QStringLiteral("Hi\uFFFCthere")));
    EXPECT_EQ(projection->delta.plainText(), QString(projection->selectedAXText).replace(QChar(0xFFFC), wave));
    EXPECT_EQ(projection->fullAXText, QString(projection->selectedAXText).replace(QChar(0xFFFC), "\n\n"));
    EXPECT_EQ(projection->copiedPlainText, QString(projection->selectedAXText).remove(QChar(0xFFFC)));
    EXPECT_TRUE(projection->matchesSelectedAX(QStringLiteral("Hi\uFFFCthere"), false));
    EXPECT_TRUE(projection->matchesFullAX(QStringLiteral("Hi\n\nthere"), false));
    EXPECT_FALSE(projection->matchesSelectedAX(QStringLiteral("Hithere"), false));

    EXPECT_FALSE(gmailInlineEmojiProjection(QStringLiteral("<div>Hi there</div>")));
    EXPECT_FALSE(gmailInlineEmojiProjection("<div>Hi" + emojiImage(wave, QStringLiteral("\U0001F600")) + "</div>"));
    EXPECT_FALSE(gmailInlineEmojiProjection("<div>" + emojiImage(wave, wave) + QString(400000, u'x') + "</div>"));

    EXPECT_TRUE(GmailInlineEmojiProjection::matches("ab", "ab\n"));
    EXPECT_TRUE(GmailInlineEmojiProjection::matches("ab", "ab"));
    EXPECT_FALSE(GmailInlineEmojiProjection::matches("ab", "ab\n\n"));
}

TEST(GmailInlineEmojiProjection, ListStreams) {
    const auto list = [](int indent) {
        QString html = QStringLiteral("<ul>");
        for (int i = 0; i < indent; ++i) html += QStringLiteral("<li>x<ul>");
        html += "<li>one" + emojiImage(wave, wave) + "</li><li>two</li>";
        for (int i = 0; i < indent; ++i) html += QStringLiteral("</ul></li>");
        return html + QStringLiteral("</ul>");
    };
    const auto flat = gmailInlineEmojiProjection(list(0));
    ASSERT_TRUE(flat);
    const auto streams = flat->axStreams(false);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(*streams.begin(), QStringLiteral("\u2022 one\uFFFC\u2022 two"));
    EXPECT_EQ(flat->axStreams(true), (std::set<QString>{QStringLiteral("one\uFFFCtwo")}));
    EXPECT_TRUE(flat->matchesSelectedAX(QStringLiteral("\u2022 one\uFFFC\n\u2022 two\n"), false));
    EXPECT_TRUE(flat->matchesFullAX(QStringLiteral("one\n\ntwo"), true));

    const auto deep = gmailInlineEmojiProjection(list(2));
    ASSERT_TRUE(deep);
    const auto deepStreams = deep->axStreams(false);
    ASSERT_EQ(deepStreams.size(), 2u);
    EXPECT_NE(QString(*deepStreams.begin()).replace(QChar(0x25A0), QChar(0x25AA)), *deepStreams.begin());
    EXPECT_EQ(QString(*deepStreams.begin()).replace(QChar(0x25AA), QChar(0x25A0)),
              QString(*deepStreams.rbegin()).replace(QChar(0x25AA), QChar(0x25A0)));
}

TEST(RestoringCopiedInteriorSpaces, ChecksEachSpaceAgainstTheField) {
    struct Case {
        const char* name;
        QString html;
        QString ax;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"interior space restored", "<p>a&nbsp;b</p>", "a b", QStringLiteral("<p>a b</p>")},
        {"literal no-break space restored", QStringLiteral("<p>a\u00a0b</p>"), "a b", QStringLiteral("<p>a b</p>")},
        {"field holds a no-break space too", "<p>a&nbsp;b</p>", QStringLiteral("a\u00a0b"), QStringLiteral("<p>a&nbsp;b</p>")},
        {"segment starts with it", "<p>&nbsp;ab</p>", " ab", std::nullopt},
        {"next to another space", "<p>a&nbsp; b</p>", "a  b", std::nullopt},
        {"occurs twice", "<p>a&nbsp;b</p>", "a b a b", std::nullopt},
        {"not in the field", "<p>a&nbsp;b</p>", "xyz", std::nullopt},
        {"no space is never searched", "<p>zzz</p><p>a&nbsp;b</p>", "a b", QStringLiteral("<p>zzz</p><p>a b</p>")},
        {"inline tags join the segment", "<p><b>a</b>&nbsp;<i>b</i></p>", "a b", QStringLiteral("<p><b>a</b> <i>b</i></p>")},
        {"blocks split segments", "<p>a&nbsp;b</p><p>c&nbsp;d</p>", "a b\nc d", QStringLiteral("<p>a b</p><p>c d</p>")},
        {"style content never noted", "<style>x&nbsp;y</style><p>c</p>", "c", QStringLiteral("<style>x&nbsp;y</style><p>c</p>")},
        {"unclosed element", "<p>a&nbsp;b", "a b", std::nullopt},
        {"unterminated comment", "<p>a&nbsp;b</p><!-- x", "a b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(restoringCopiedInteriorSpaces(c.html, c.ax), c.expected) << c.name;
}

TEST(PasteIntegrityEngine, ExactNativeSelectionIsUnique) {
    EXPECT_EQ(PasteIntegrityEngine::contentRangeForExactNativeSelection("b c", "a b c d"), (TextRange{2, 3}));
    EXPECT_EQ(PasteIntegrityEngine::contentRangeForExactNativeSelection("aa", "aaa"), std::nullopt);
    EXPECT_EQ(PasteIntegrityEngine::contentRangeForExactNativeSelection("", "a"), std::nullopt);
    EXPECT_EQ(PasteIntegrityEngine::contentRangeForExactNativeSelection("a", std::nullopt), std::nullopt);
    EXPECT_EQ(PasteIntegrityEngine::contentRangeForExactNativeSelection("x", "abc"), std::nullopt);
}

} // namespace
