#include "DesktopFixture.h"

#include "Platform/Sim/FieldsRich.h"
#include "Platform/Sim/HostsChat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vesk::platform::sim::test {
namespace {

const QChar fffc(0xFFFC);
const QChar feff(0xFEFF);
const QChar bullet0(0xE506);
const QChar bullet1(0xE507);

class ArchetypeTest : public DesktopTest {
protected:
    AXResult<AXValue> readParameter(const AXElement& element, const char* attribute, const AXValue& parameter) {
        return access.copyParameterizedAttributeValue(element, QString::fromLatin1(attribute), parameter);
    }

    QString readString(const AXElement& element, const char* attribute) {
        return read(element, attribute).toString().value_or(QStringLiteral("<not text>"));
    }

    PasteboardItem item(std::initializer_list<std::pair<const char*, QByteArray>> reps) {
        PasteboardItem result;
        for (const auto& [type, data] : reps) result.setData(type, data);
        return result;
    }

    // Select All, then Copy, as the host answers them.
    void selectAllAndCopy() {
        press(keyCode::a, eventFlags::command);
        press(keyCode::c, eventFlags::command);
        settle();
    }
};

// MARK: Fields whose rendering is not their text

TEST_F(ArchetypeTest, CompactValueDropsInteriorSpacesWhileRangeReadsShowTheWholeText) {
    auto& app = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.compact")));
    struct Case {
        QString text;
        QString compact;
    };
    const Case cases[] = {
        {QStringLiteral("hello world"), QStringLiteral("helloworld")},
        {QStringLiteral("a  b c"), QStringLiteral("abc")},
        {QStringLiteral(" lead and trail "), QStringLiteral(" leadandtrail ")},
        {QStringLiteral("none"), QStringLiteral("none")},
    };
    for (const auto& c : cases) {
        auto& field = app.add<CompactValueField>(c.text);
        const auto h = field.handle();
        EXPECT_EQ(readString(h, ax::value), c.compact);
        // The character count agrees with the compact value, not the document.
        EXPECT_EQ(read(h, ax::numberOfCharacters), AXValue(std::int64_t(c.compact.size())));
        const auto whole = readParameter(h, ax::stringForRange, AXRange{0, c.text.size()});
        EXPECT_EQ(whole.value, AXValue(c.text)) << c.text.toStdString();
        EXPECT_EQ(readParameter(h, ax::stringForRange, AXRange{0, c.text.size() + 1}).error, AXError::noValue);
    }

    // Selections are reported and taken in compact coordinates.
    auto& field = app.add<CompactValueField>(QStringLiteral("hello world"));
    field.setSelection({6, 5});
    EXPECT_EQ(read(field.handle(), ax::selectedTextRange), AXValue(AXRange{5, 5}));
    EXPECT_EQ(readString(field.handle(), ax::selectedText), QStringLiteral("world"));
    EXPECT_EQ(access.setAttributeValue(field.handle(), QString::fromLatin1(ax::selectedTextRange), AXRange{6, 4}),
              AXError::success);
    EXPECT_EQ(field.selection(), (AXRange{7, 4}));
}

TEST_F(ArchetypeTest, InlineImagesStandAsObjectCharactersWithAttachments) {
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& web = chrome.addWebArea(QUrl(QStringLiteral("https://mail.google.com/mail/u/0/")));
    auto& composer = web.add<InlineImageComposer>(QStringLiteral("Hi "));
    desktop.focus(composer);
    composer.insertImage({{}, QStringLiteral("smiling face"), {}, QUrl(QStringLiteral("https://example.com/e.png")), {20, 20}});
    desktop.userType(QStringLiteral(" all"));
    settle();
    ASSERT_EQ(composer.text(), QStringLiteral("Hi ") + fffc + QStringLiteral(" all"));

    const auto images = composer.images();
    ASSERT_EQ(images.size(), 1u);
    const auto image = images[0]->handle();
    EXPECT_EQ(readString(image, ax::role), QString::fromLatin1(ax::roleImage));
    EXPECT_EQ(readString(image, ax::description), QStringLiteral("smiling face"));
    EXPECT_EQ(read(image, ax::size), AXValue(AXSize{20, 20}));

    // Through ranges and through text markers alike, only the object
    // character's run carries the attachment.
    const auto markers = readParameter(composer.handle(), ax::textMarkerRangeForUIElement, composer.handle());
    ASSERT_TRUE(markers.ok());
    for (const auto& result :
         {readParameter(composer.handle(), ax::attributedStringForRange, AXRange{0, 8}),
          readParameter(composer.handle(), ax::attributedStringForTextMarkerRange, markers.value)}) {
        ASSERT_TRUE(result.ok());
        const auto* attributed = result.value.get<AXAttributedString>();
        ASSERT_TRUE(attributed);
        std::vector<AXRange> attached;
        for (const auto& run : attributed->runs) {
            for (const auto& entry : run.attributes) {
                if (entry.key == QLatin1String(ax::attachment)) {
                    attached.push_back(run.range);
                    EXPECT_EQ(entry.value, AXValue(image));
                }
            }
        }
        EXPECT_EQ(attached, (std::vector<AXRange>{{3, 1}}));
    }

    // Moving the caret re-renders nothing; deleting the object character
    // takes the image out of the tree.
    composer.setSelection({0, 0});
    EXPECT_EQ(composer.images()[0]->handle(), image);
    composer.setSelection({4, 0});
    press(keyCode::deleteBackward);
    settle();
    EXPECT_EQ(composer.text(), QStringLiteral("Hi  all"));
    EXPECT_TRUE(composer.images().empty());
}

TEST_F(ArchetypeTest, CanvasEditorTakesInputButCannotBeReadBack) {
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& canvas = chrome.addWebArea(QUrl(QStringLiteral("https://docs.google.com/spreadsheets/d/1")))
                       .add<CanvasEditor>(QStringLiteral("A1"));
    desktop.focus(canvas);
    desktop.userType(QStringLiteral(" total"));
    settle();
    EXPECT_EQ(canvas.text(), QStringLiteral("A1 total"));

    const auto h = canvas.handle();
    for (const char* attribute : {ax::value, ax::numberOfCharacters, ax::selectedTextRange, ax::selectedText}) {
        EXPECT_EQ(readError(h, attribute), AXError::attributeUnsupported) << attribute;
    }
    EXPECT_EQ(readParameter(h, ax::stringForRange, AXRange{0, 2}).error, AXError::parameterizedAttributeUnsupported);
    EXPECT_EQ(access.isAttributeSettable(h, QString::fromLatin1(ax::value)).error, AXError::attributeUnsupported);
    // A copy is the only way to see what it holds.
    selectAllAndCopy();
    EXPECT_EQ(board.string(), QStringLiteral("A1 total"));
}

// MARK: Chat composers

TEST_F(ArchetypeTest, ChatComposersSendOnReturnAndBreakLinesOnShiftReturn) {
    auto& slackApp = desktop.launch(HostSpec::slack());
    auto& discordApp = desktop.launch(HostSpec::discord());
    auto& claudeApp = desktop.launch(HostSpec::claude());
    struct Case {
        ChatComposer* composer;
        QString sent;
    };
    const Case cases[] = {
        {&slackApp.add<SlackComposer>(), QStringLiteral("hi\nthere")},
        {&discordApp.add<DiscordComposer>(), QStringLiteral("hi\nthere")},
        {&claudeApp.add<ProseMirrorComposer>(), QStringLiteral("hi\nthere")},
    };
    for (const auto& c : cases) {
        desktop.focus(*c.composer);
        desktop.userType(QStringLiteral("hi"));
        desktop.userPressKey(keyCode::returnKey, eventFlags::shift);
        desktop.userType(QStringLiteral("there"));
        settle();
        EXPECT_EQ(c.composer->text(), QStringLiteral("hi\nthere"));
        desktop.userPressKey(keyCode::returnKey);
        settle();
        EXPECT_EQ(c.composer->text(), QString());
        EXPECT_EQ(c.composer->sentMessages(), std::vector<QString>{c.sent});
        // Return in an empty composer sends nothing.
        desktop.userPressKey(keyCode::returnKey);
        settle();
        EXPECT_EQ(c.composer->sentMessages().size(), 1u);
    }
}

TEST_F(ArchetypeTest, SlackRendersListsWithPrivateMarkersAndCopiesTexty) {
    auto& slackApp = desktop.launch(HostSpec::slack());
    EXPECT_EQ(slackApp.bundleIdentifier(), QStringLiteral("com.tinyspeck.slackmacgap"));
    auto& composer = slackApp.add<SlackComposer>(QStringLiteral("Plan\n- one\n- two :wave:\n  - deeper"));
    desktop.focus(composer);
    const auto h = composer.handle();
    const QString shown = QStringLiteral("Plan\n") + bullet0 + QStringLiteral("one\n") + bullet0 + QStringLiteral("two ") +
                          fffc + QStringLiteral("\n") + bullet1 + QStringLiteral("deeper");
    EXPECT_EQ(readString(h, ax::value), shown);

    // The emoji is an image element; the text between is static-text leaves
    // read through the composer's markers.
    ASSERT_EQ(composer.images().size(), 1u);
    const auto image = composer.images()[0]->handle();
    EXPECT_EQ(readString(image, ax::description), QStringLiteral("wave emoji"));
    EXPECT_EQ(read(image, ax::url), AXValue(QUrl(QString::fromLatin1(slack::emojiImageUrl))));
    QStringList leaves;
    const auto children = read(h, ax::children);
    ASSERT_TRUE(children.get<AXArray>());
    for (const auto& child : *children.get<AXArray>()) {
        const auto element = *child.toElement();
        if (readString(element, ax::role) != QLatin1String(ax::roleStaticText)) continue;
        const auto range = readParameter(h, ax::textMarkerRangeForUIElement, element);
        ASSERT_TRUE(range.ok());
        leaves.append(readParameter(h, ax::stringForTextMarkerRange, range.value).value.toString().value_or(QString()));
    }
    EXPECT_EQ(leaves, (QStringList{QStringLiteral("Plan"), bullet0 + QStringLiteral("one"),
                                   bullet0 + QStringLiteral("two "), bullet1 + QStringLiteral("deeper")}));

    // A whole-field selection reads list rows run together, with a range of
    // that text's length.
    selectAllAndCopy();
    const QString flattened = QStringLiteral("Plan\n") + bullet0 + QStringLiteral("one") + bullet0 +
                              QStringLiteral("two ") + fffc + bullet1 + QStringLiteral("deeper");
    EXPECT_EQ(readString(h, ax::selectedText), flattened);
    EXPECT_EQ(read(h, ax::selectedTextRange), AXValue(AXRange{0, flattened.size()}));

    // The copy: plain rows, and the texty delta in Chromium custom data.
    EXPECT_EQ(board.string(), QStringLiteral("Plan\none\ntwo :wave:\ndeeper"));
    const auto custom = board.data(QString::fromLatin1(chromiumWebCustomDataType));
    ASSERT_TRUE(custom);
    const auto entries = ChromiumWebCustomData::decode(*custom);
    ASSERT_TRUE(entries && entries->contains(QString::fromLatin1(slack::textyType)));
    const auto ops = QJsonDocument::fromJson(entries->at(QString::fromLatin1(slack::textyType)).toUtf8())
                         .object()
                         .value(QLatin1String("ops"))
                         .toArray();
    const auto expected = QJsonDocument::fromJson(
        R"([{"insert":"Plan\none"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"two :wave:"},
            {"insert":"\n","attributes":{"list":"bullet"}},{"insert":"deeper"},
            {"insert":"\n","attributes":{"list":"bullet","indent":1}}])");
    EXPECT_EQ(ops, expected.array());

    // Its own copy pastes back with lists and emoji.
    auto& other = slackApp.add<SlackComposer>();
    desktop.focus(other);
    press(keyCode::v, eventFlags::command);
    settle();
    EXPECT_EQ(other.text(), shown);
    EXPECT_EQ(other.images().size(), 1u);

    // Select All in a field that opens with a list starts after the marker.
    auto& list = slackApp.add<SlackComposer>(QStringLiteral("- a\n- b"));
    desktop.focus(list);
    press(keyCode::a, eventFlags::command);
    settle();
    EXPECT_EQ(read(list.handle(), ax::selectedTextRange), AXValue(AXRange{1, 3}));
    EXPECT_EQ(readString(list.handle(), ax::selectedText), QStringLiteral("a") + bullet0 + QStringLiteral("b"));
}

TEST_F(ArchetypeTest, DiscordShowsARenderingOfItsSourceAndCopiesWithCRLF) {
    auto& discordApp = desktop.launch(HostSpec::discord());
    struct Case {
        QString source;
        QString shown;
    };
    const Case cases[] = {
        {QString(), QString(feff) + QStringLiteral("\n")},
        {QStringLiteral("> quoted"), QStringLiteral("quoted")},
        {QStringLiteral("a\n\nb"), QStringLiteral("a\n") + feff + QStringLiteral("\nb")},
        {QStringLiteral("hi :wave:"), QStringLiteral("hi \n\n:wave:\n") + feff + QStringLiteral("\n")},
        {QStringLiteral(">>> all\nof it"), QStringLiteral("all\nof it")},
    };
    for (const auto& c : cases) {
        auto& composer = discordApp.add<DiscordComposer>(c.source);
        EXPECT_EQ(readString(composer.handle(), ax::value), c.shown) << c.source.toStdString();
        EXPECT_EQ(read(composer.handle(), ax::numberOfCharacters), AXValue(std::int64_t(c.shown.size())));
    }

    auto& composer = discordApp.add<DiscordComposer>(QStringLiteral("> quote\nhi :wave:"));
    desktop.focus(composer);
    // Ranges are in the rendering: the caret after "hi" in the source.
    composer.setSelection({10, 0});
    EXPECT_EQ(read(composer.handle(), ax::selectedTextRange), AXValue(AXRange{8, 0}));
    EXPECT_EQ(access.setAttributeValue(composer.handle(), QString::fromLatin1(ax::selectedTextRange), AXRange{0, 5}),
              AXError::success);
    EXPECT_EQ(composer.selection(), (AXRange{2, 5}));

    selectAllAndCopy();
    EXPECT_EQ(board.string(), QStringLiteral("> quote\r\nhi :wave:\n"));

    // A paste longer than one message arrives as a file.
    auto& empty = discordApp.add<DiscordComposer>();
    desktop.focus(empty);
    for (const auto length : {DiscordComposer::messageLimit + 1, DiscordComposer::messageLimit}) {
        board.publish({item({{pasteboardType::string, QByteArray(length, 'x')}})});
        press(keyCode::v, eventFlags::command);
        settle();
    }
    EXPECT_EQ(empty.attachments().size(), 1u);
    EXPECT_EQ(empty.text().size(), DiscordComposer::messageLimit);
}

TEST_F(ArchetypeTest, ProseMirrorComposerPastesBySliceAndSizeAndLiterallyOnShift) {
    auto& claude = desktop.launch(HostSpec::claude());
    EXPECT_EQ(claude.bundleIdentifier(), QStringLiteral("com.anthropic.claudefordesktop"));
    const QByteArray big(ProseMirrorComposer::attachmentThreshold, 'y');
    const QByteArray justUnder(ProseMirrorComposer::attachmentThreshold - 1, 'y');
    struct Case {
        const char* name;
        PasteboardItem item;
        std::uint64_t flags;
        QString expected;
        std::size_t attachments;
    };
    const auto command = eventFlags::command;
    const auto commandShift = eventFlags::command | eventFlags::shift;
    const Case cases[] = {
        {"plain", item({{pasteboardType::string, "abc"}}), command, QStringLiteral("xyabcz"), 0},
        {"open slice merges", item({{pasteboardType::html, "<p data-pm-slice=\"1 1 []\">abc</p>"}, {pasteboardType::string, "abc"}}),
         command, QStringLiteral("xyabcz"), 0},
        {"closed slice is a paragraph", item({{pasteboardType::html, "<p>abc</p>"}, {pasteboardType::string, "abc"}}),
         command, QStringLiteral("xy\nabc\nz"), 0},
        {"literal on shift", item({{pasteboardType::html, "<p>abc</p>"}, {pasteboardType::string, "a*b*"}}),
         commandShift, QStringLiteral("xya*b*z"), 0},
        {"large plain becomes an attachment", item({{pasteboardType::html, "<p>big</p>"}, {pasteboardType::string, big}}),
         command, QStringLiteral("xyz"), 1},
        {"just under the limit", item({{pasteboardType::string, justUnder}}), command,
         QStringLiteral("xy") + QString::fromLatin1(justUnder) + QStringLiteral("z"), 0},
        {"large HTML without plain", item({{pasteboardType::html, "<p data-pm-slice=\"1 1 []\">" + big + "</p>"}}),
         command, QStringLiteral("xy") + QString::fromLatin1(big) + QStringLiteral("z"), 0},
    };
    for (const auto& c : cases) {
        auto& composer = claude.add<ProseMirrorComposer>(QStringLiteral("xyz"));
        composer.setSelection({2, 0});
        desktop.focus(composer);
        board.publish({c.item});
        press(keyCode::v, c.flags);
        settle();
        EXPECT_EQ(composer.text(), c.expected) << c.name;
        EXPECT_EQ(composer.attachments().size(), c.attachments) << c.name;
    }

    // Its copies carry an open ProseMirror slice.
    auto& composer = claude.add<ProseMirrorComposer>(QStringLiteral("one\ntwo"));
    desktop.focus(composer);
    selectAllAndCopy();
    EXPECT_EQ(board.data(QString::fromLatin1(pasteboardType::html)),
              QByteArray("<meta charset=\"utf-8\"><p data-pm-slice=\"1 1 []\">one</p><p>two</p>"));
}

} // namespace
} // namespace vesk::platform::sim::test
