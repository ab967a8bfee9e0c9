#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Paste/SlackNativeTextyProjection.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString waveOps = QStringLiteral(R"({"ops":[{"insert":"hi "},{"insert":{"slackemoji":{"text":":wave:"}}}%1]})");

QString emojiOps(int count) {
    QString ops;
    for (int i = 0; i < count; ++i) ops += QStringLiteral(R"({"insert":{"slackemoji":{"text":":wave:"}}},)");
    return QStringLiteral(R"({"ops":[%1{"insert":"\n"}]})").arg(ops);
}

TEST(SlackNativeTextyProjection, ReadsNativeEmojiThreeWays) {
    const auto projection = SlackNativeTextyProjection::decode(waveOps.arg(QStringLiteral(R"(,{"insert":"\n"})")));
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->semantic.plainText(), QStringLiteral("hi :wave:\n"));
    EXPECT_EQ(projection->selectedAX.plainText(), QStringLiteral("hi \uFFFC\n"));
    EXPECT_EQ(projection->fullAX.plainText(), QStringLiteral("hi \n\n\n"));
    EXPECT_EQ(projection->emojiAliases, QStringList{":wave:"});
    EXPECT_EQ(projection->semantic.ops.size(), projection->fullAX.ops.size());

    const auto bold = SlackNativeTextyProjection::decode(
        QStringLiteral(R"({"ops":[{"insert":{"slackemoji":{"text":":smile:"}},"attributes":{"bold":true}}]})"));
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->selectedAX, delta({op("\uFFFC", {{"bold", b(true)}})}));

    QString manyOps = QStringLiteral(R"({"ops":[{"insert":{"slackemoji":{"text":":a:"}}})");
    for (int i = 0; i < 4096; ++i) manyOps += QStringLiteral(R"(,{"insert":"x"})");
    manyOps += QStringLiteral("]}");
    const std::vector<std::pair<const char*, QString>> refused{
        {"no native emoji", QStringLiteral(R"({"ops":[{"insert":"hello"},{"insert":"\n"}]})")},
        {"alias without colons", QStringLiteral(R"({"ops":[{"insert":{"slackemoji":{"text":"wave"}}}]})")},
        {"second key", QStringLiteral(R"({"ops":[{"insert":{"slackemoji":{"text":":wave:","id":1}}}]})")},
        {"object replacement in text", waveOps.arg(QStringLiteral(R"(,{"insert":"\uFFFC"})"))},
        {"retain", waveOps.arg(QStringLiteral(R"(,{"retain":1})"))},
        {"op without insert", waveOps.arg(QStringLiteral(R"(,{"attributes":{}})"))},
        {"33 emoji", emojiOps(33)},
        {"4097 ops", manyOps},
        {"extra top-level key", QStringLiteral(R"({"ops":[{"insert":{"slackemoji":{"text":":a:"}}}],"v":1})")},
        {"over 256000 bytes", emojiOps(1).replace(QStringLiteral("\\n"), QString(256000, u'x'))},
    };
    for (const auto& [name, json] : refused) EXPECT_EQ(SlackNativeTextyProjection::decode(json), std::nullopt) << name;
    EXPECT_TRUE(SlackNativeTextyProjection::decode(emojiOps(32)));
}

TEST(SlackNativeTextyProjection, ProvesLiteralDictation) {
    const auto open = SlackNativeTextyProjection::decode(waveOps.arg(QString()));
    ASSERT_TRUE(open);
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("hi \U0001F44B"), true},  {QStringLiteral("hi :wave:"), true},
        {QStringLiteral("hi  :wave:"), false},     {QStringLiteral("hi \U0001F44B!"), false},
        {QString(), false},                        {QStringLiteral("hi \U0001F44B\U0001F3FD"), false},
    };
    for (const auto& [text, proven] : cases) EXPECT_EQ(open->provesLiteralDictation(text), proven) << text.toStdString();

    const auto ended = SlackNativeTextyProjection::decode(waveOps.arg(QStringLiteral(R"(,{"insert":"\n"})")));
    EXPECT_TRUE(ended->provesLiteralDictation(QStringLiteral("hi \U0001F44B\n")));
    EXPECT_FALSE(ended->provesLiteralDictation(QStringLiteral("hi \U0001F44B")));
    const auto formatted = SlackNativeTextyProjection::decode(
        QStringLiteral(R"({"ops":[{"insert":"hi","attributes":{"bold":true}},{"insert":{"slackemoji":{"text":":wave:"}}}]})"));
    EXPECT_FALSE(formatted->provesLiteralDictation(QStringLiteral("hi :wave:")));
}

TEST(SlackNativeTextyProjection, WholeSelectionAndPayloads) {
    const auto projection = SlackNativeTextyProjection::decode(waveOps.arg(QString()));
    ASSERT_TRUE(projection);
    const QString selected = QStringLiteral("hi \uFFFC");
    EXPECT_TRUE(projection->provesWholeSelection(QStringLiteral("hi :wave:"), QStringLiteral("hi \n\n"), selected,
                                                 TextRange{0, selected.size()}));
    EXPECT_FALSE(projection->provesWholeSelection(QStringLiteral("hi :wave:"), QStringLiteral("hi \n\n"), selected,
                                                  TextRange{1, selected.size()}));
    EXPECT_FALSE(projection->provesWholeSelection(QStringLiteral("hi :wave:"), QStringLiteral("hi \n\n"),
                                                  QStringLiteral("hi x"), TextRange{0, 4}));
    EXPECT_FALSE(projection->provesWholeSelection(QStringLiteral("hello"), QStringLiteral("hi \n\n"), selected,
                                                  TextRange{0, selected.size()}));

    AppSpecificPasteboardPayload other;
    other.type = QString::fromLatin1(ChromiumWebCustomData::pasteboardType);
    other.data = ChromiumWebCustomData::encode({{QStringLiteral("text/plain"), QStringLiteral("x")}});
    AppSpecificPasteboardPayload plainTexty;
    plainTexty.type = QStringLiteral("slack/texty");
    plainTexty.data = waveOps.arg(QString()).toUtf8();
    AppSpecificPasteboardPayload texty = other;
    texty.data = ChromiumWebCustomData::encode({{QStringLiteral("slack/texty"), waveOps.arg(QString())}});
    EXPECT_EQ(SlackNativeTextyProjection::decode(std::vector{other, plainTexty, texty}), projection);
    EXPECT_EQ(SlackNativeTextyProjection::decode(std::vector{other, plainTexty}), std::nullopt);
}

TEST(SlackNativeTextyProjection, ShortcodeTableAndEmojiHints) {
    const auto& table = SlackNativeTextyProjection::unicodeByAlias();
    EXPECT_EQ(table.size(), 1972);
    const std::vector<std::pair<QString, QString>> telling{
        {":hash:", QStringLiteral("#\uFE0F\u20E3")},
        {":+1:", QStringLiteral("\U0001F44D")},
        {":thumbsup:", QStringLiteral("\U0001F44D")},
        {":us:", QStringLiteral("\U0001F1FA\U0001F1F8")},
        {":flag-us:", QStringLiteral("\U0001F1FA\U0001F1F8")},
        {":man-woman-girl-boy:", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
        {":congratulations:", QStringLiteral("\u3297\uFE0F")},
        {":wave:", QStringLiteral("\U0001F44B")},
    };
    for (const auto& [alias, emoji] : telling) EXPECT_EQ(table.value(alias), emoji) << alias.toStdString();

    EXPECT_TRUE(SlackNativeTextyProjection::mayContainNativeEmoji(QStringLiteral("1\uFE0F\u20E3")));
    EXPECT_TRUE(SlackNativeTextyProjection::mayContainNativeEmoji(QStringLiteral("say :+1: now")));
    EXPECT_TRUE(SlackNativeTextyProjection::mayContainNativeEmoji(QStringLiteral("hi \U0001F44B")));
    EXPECT_FALSE(SlackNativeTextyProjection::mayContainNativeEmoji(QStringLiteral("a:b")));
    EXPECT_FALSE(SlackNativeTextyProjection::mayContainNativeEmoji(QStringLiteral("plain")));
}

} // namespace
