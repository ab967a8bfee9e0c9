#include "DesktopFixture.h"

#include "Platform/Sim/HostsChat.h"

#include <deque>

namespace vesk::platform::sim::test {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// One element of a composer as a structure reader sees it: its role and
// its stretch of the composer's marker text, found through the composer.
struct Node {
    QString role;
    std::int64_t location = 0;
    QString text;
    bool operator==(const Node&) const = default;
};

void PrintTo(const Node& node, std::ostream* os) {
    *os << node.role.toStdString() << "@" << node.location << " \"" << node.text.toStdString() << "\"";
}

class ComposerStructureTest : public DesktopTest {
protected:
    AXResult<AXValue> ask(const AXElement& field, const char* attribute, const AXValue& parameter) {
        return access.copyParameterizedAttributeValue(field, QString::fromLatin1(attribute), parameter);
    }
    QString markerText(const AXElement& field, const AXValue& range) {
        return ask(field, ax::stringForTextMarkerRange, range).value.toString().value_or(q("<none>"));
    }

    // Breadth first from the field; every range is asked of the field itself.
    std::vector<Node> walk(const AXElement& field) {
        std::vector<Node> nodes;
        const auto root = ask(field, ax::textMarkerRangeForUIElement, field);
        EXPECT_TRUE(root.ok());
        const auto rootStart = root.value.get<AXTextMarkerRange>()->start;
        std::deque<AXElement> queue{field};
        while (!queue.empty()) {
            const AXElement element = queue.front();
            queue.pop_front();
            const auto range = ask(field, ax::textMarkerRangeForUIElement, element);
            EXPECT_TRUE(range.ok());
            if (!range.ok()) break;
            const auto prefix = ask(field, ax::textMarkerRangeForUnorderedTextMarkers,
                                    AXArray{rootStart, range.value.get<AXTextMarkerRange>()->start});
            nodes.push_back({read(element, ax::role).toString().value_or(QString()),
                             markerText(field, prefix.value).size(), markerText(field, range.value)});
            const AXValue children = read(element, ax::children);
            for (const auto& child : *children.get<AXArray>()) queue.push_back(*child.toElement());
        }
        return nodes;
    }
};

TEST_F(ComposerStructureTest, TheProseMirrorComposerShowsParagraphsAndListsThroughMarkers) {
    auto& claude = desktop.launch(HostSpec::claude());
    auto& composer = claude.add<ProseMirrorComposer>(q("Plan:\n\u2022 one\n12. two\n\nDone"));
    const std::vector<Node> expected{
        {q("AXTextArea"), 0, q("Plan:\n\u2022 one\n12. two\n\nDone")},
        {q("AXGroup"), 0, q("Plan:")},
        {q("AXList"), 6, q("\u2022 one\n12. two")},
        {q("AXGroup"), 20, QString()},
        {q("AXGroup"), 21, q("Done")},
        {q("AXStaticText"), 0, q("Plan:")},
        {q("AXGroup"), 6, q("\u2022 one")},
        {q("AXGroup"), 12, q("12. two")},
        {q("AXStaticText"), 21, q("Done")},
        {q("AXListMarker"), 6, q("\u2022 ")},
        {q("AXStaticText"), 8, q("one")},
        {q("AXListMarker"), 12, q("12. ")},
        {q("AXStaticText"), 16, q("two")},
    };
    EXPECT_EQ(walk(composer.handle()), expected);
    EXPECT_EQ(read(composer.handle(), ax::value).toString(), expected.front().text);

    // An edit re-renders the blocks: the old ones are gone, the new tree
    // follows the text.
    const AXValue blocks = read(composer.handle(), ax::children);
    const AXElement oldParagraph = *(*blocks.get<AXArray>())[0].toElement();
    composer.setText(q("Done"));
    EXPECT_FALSE(ask(composer.handle(), ax::textMarkerRangeForUIElement, oldParagraph).ok());
    EXPECT_EQ(walk(composer.handle()).size(), 3u);
}

TEST_F(ComposerStructureTest, AnEmptyComposersMarkerDocumentIsItsPlaceholder) {
    const struct {
        HostSpec spec;
        QString shown;
    } cases[] = {
        {HostSpec::claude(), q("Describe a task or ask a question\n")},
        {HostSpec::cursor(), q("Plan, Build, / for skills, @ for context\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name.toStdString());
        auto& host = desktop.launch(c.spec);
        auto& composer = host.add<ProseMirrorComposer>();
        const auto whole = ask(composer.handle(), ax::textMarkerRangeForUIElement, composer.handle());
        EXPECT_EQ(markerText(composer.handle(), whole.value), c.shown);
        const auto end = ask(composer.handle(), ax::textMarkerForIndex, AXValue(std::int64_t(c.shown.size())));
        ASSERT_TRUE(end.ok());
        EXPECT_EQ(ask(composer.handle(), ax::indexForTextMarker, end.value).value.toInteger(), c.shown.size());
        const auto nodes = walk(composer.handle());
        ASSERT_EQ(nodes.size(), 3u);
        EXPECT_EQ(nodes[1], (Node{q("AXGroup"), 0, c.shown.chopped(1)}));

        composer.insertText(q("hi"));
        EXPECT_EQ(markerText(composer.handle(), ask(composer.handle(), ax::textMarkerRangeForUIElement,
                                                    composer.handle()).value),
                  q("hi"));
        desktop.quit(host);
    }
}

TEST_F(ComposerStructureTest, RunsCarryFontObjectsParagraphStylesAndMarkedMisspellings) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& field = notes.addTextArea();
    AXParagraphStyle paragraph;
    paragraph.alignment = 1;
    paragraph.headIndent = 36;
    paragraph.textLists = {AXTextList{q("{disc}"), 1}};
    paragraph.tabStops = {AXTextTab{0, 28}};
    TextStyle styled;
    styled.bold = true;
    styled.fontAsObject = true;
    styled.paragraphStyle = paragraph;
    styled.markedMisspelled = true;
    RichText rich = RichText::plain(q("teh"), styled);
    const RichText plain = RichText::plain(q(" end"));
    rich.text += plain.text;
    rich.styles.insert(rich.styles.end(), plain.styles.begin(), plain.styles.end());
    field.setRichText(rich);

    const auto result = access.copyParameterizedAttributeValue(
        field.handle(), QString::fromLatin1(ax::attributedStringForRange), AXRange{0, 7});
    ASSERT_TRUE(result.ok());
    const auto& runs = result.value.get<AXAttributedString>()->runs;
    ASSERT_EQ(runs.size(), 2u);
    const AXValue styledRun(runs[0].attributes);
    const AXValue plainRun(runs[1].attributes);
    EXPECT_EQ(*styledRun.find(q(ax::font)), AXValue(AXFontObject{q("Helvetica-Bold"), 13, ax::fontTraitBold}));
    EXPECT_EQ(styledRun.find(q(ax::font))->kind(), AXValue::Kind::fontObject);
    EXPECT_EQ(*styledRun.find(q(ax::paragraphStyle)), AXValue(paragraph));
    EXPECT_EQ(*styledRun.find(q(ax::markedMisspelled)), AXValue(true));
    // The default host keeps the dictionary form and marks nothing.
    EXPECT_EQ(plainRun.find(q(ax::font))->kind(), AXValue::Kind::dictionary);
    EXPECT_EQ(plainRun.find(q(ax::paragraphStyle)), nullptr);
    EXPECT_EQ(plainRun.find(q(ax::markedMisspelled)), nullptr);
    // The new kinds are no text and no number.
    EXPECT_FALSE(styledRun.find(q(ax::font))->toString());
    EXPECT_FALSE(styledRun.find(q(ax::paragraphStyle))->toDouble());
}

} // namespace
} // namespace vesk::platform::sim::test
