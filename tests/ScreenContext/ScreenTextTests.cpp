#include "VeskKit/ScreenContext/ScreenContextCapture.h"
#include "VeskKit/ScreenContext/ScreenContextSummary.h"
#include "VeskKit/ScreenContext/ScreenTermExtractor.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Category = ScreenTermCategory;

AXNodeSnapshot node(const QString& role, std::optional<QString> title = std::nullopt,
                    std::optional<QString> value = std::nullopt) {
    AXNodeSnapshot n;
    n.role = role;
    n.title = std::move(title);
    n.value = std::move(value);
    return n;
}

AXDumpResult result(const QString& name, bool front, std::vector<AXNodeSnapshot> nodes,
                    const QString& bundleID = QStringLiteral("com.example.app")) {
    AXDumpResult r;
    r.appName = name;
    r.appBundleID = bundleID;
    r.isFrontmost = front;
    r.nodesIncluded = std::int64_t(nodes.size());
    r.nodes = std::move(nodes);
    return r;
}

AXDumpResult texts(const QStringList& values, const QString& bundleID = QStringLiteral("com.example.app")) {
    std::vector<AXNodeSnapshot> nodes;
    for (const QString& value : values) nodes.push_back(node("AXStaticText", std::nullopt, value));
    return result("App", true, nodes, bundleID);
}

QStringList termTexts(const QList<ScreenTerm>& terms) {
    QStringList list;
    for (const auto& term : terms) list << rawValue(term.category) + ":" + term.term;
    return list;
}

TEST(ScreenContextSummary, SentencesInOrder) {
    EXPECT_EQ(ScreenContextSummary::generate({}), "");
    EXPECT_EQ(ScreenContextSummary::generate({result("Notes", true, {})}),
              "Frontmost app: Notes 0 UI elements across 1 apps.");

    std::vector<AXDumpResult> many{result("Safari", true,
                                          {node("AXWindow", ""), node("AXWindow", QString(81, 'w')),
                                           node("AXTab", "Inbox"), node("AXRadioButton", "inbox"),
                                           node("AXTab", "x"), node("AXButton", "Not a tab"),
                                           node("AXTab", QString(100, 't'))})};
    auto tabButton = node("AXButton", "Docs");
    tabButton.subrole = "AXTabButton";
    many[0].nodes.push_back(tabButton);
    for (const char* title : {"A4", "A5", "A6", "A7"}) many[0].nodes.push_back(node("AXTab", title));
    many[0].nodesIncluded = std::int64_t(many[0].nodes.size());
    for (int i = 1; i <= 9; ++i) many.push_back(result(QStringLiteral("Bg%1").arg(i), false, {node("AXGroup")}));
    many.push_back(result("Empty", false, {}));
    many.push_back(result("Second front", true, {node("AXGroup"), node("AXGroup")}));

    EXPECT_EQ(ScreenContextSummary::generate(many),
              QStringLiteral("Frontmost app: Safari \u2014 \"") + QString(80, 'w') + "\" " +
                  "Background apps: Bg1, Bg2, Bg3, Bg4, Bg5, Bg6, Bg7, Bg8 and 1 more. " +
                  "Open tabs/documents: Inbox; " + QString(60, 't') + "; Docs; A4; A5; A6 (+1 more). " +
                  "23 UI elements across 12 apps.");
}

TEST(ScreenTermExtractor, FindsTypedTermsOnce) {
    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"a link", "see https://x.test/a(b)c now", {"LINK:https://x.test/a(b"}},
        {"file names", "open README.md notes.docx Config.YAML", {"FILE:README.md", "FILE:Config.YAML"}},
        {"one space between names", "a.txt b.txt", {"FILE:a.txt"}},
        {"two spaces between names", "a.txt  b.txt", {"FILE:a.txt", "FILE:b.txt"}},
        {"a path", "see lib/util/io.rs", {"FILE:io.rs"}},
        {"a path before a full stop", "see src/main.rs.", {"FILE:main.rs"}},
        {"common technical words", "macOS iPhone user_id API", {}},
        {"technical terms", "getUserName HTMLParser max_tokens AWS abc_d a_b HTTP2 ABCDEFGHIJK",
         {"TECH:getUserName", "TECH:HTMLParser", "TECH:max_tokens", "TECH:abc_d", "TECH:AWS", "TECH:HTTP2"}},
        {"common phrase", "Good Morning", {}},
        {"a place", "to New York", {"NAME:New York"}},
        {"a phrase before a full stop", "Jane Doe.", {}},
        {"case", "getUser GetUser Notes.md notes.md", {"FILE:Notes.md", "TECH:getUser", "TECH:GetUser"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(termTexts(ScreenTermExtractor::extract({texts({c.text})})), c.expected);
    }
}

TEST(ScreenTermExtractor, SourcesSingleNamesAndRedactedValues) {
    EXPECT_TRUE(ScreenTermExtractor::extract({}).isEmpty());
    EXPECT_TRUE(ScreenTermExtractor::extract({texts({})}).isEmpty());

    const auto slack = texts({"ping Alice today", "Monday"}, "com.tinyspeck.slackmacgap");
    const auto other = texts({"ping Alice today https://x.test"}, "com.example.other");
    const auto first = texts({"https://X.test"}, "com.example.first");
    const auto terms = ScreenTermExtractor::extract({first, other, slack});
    EXPECT_EQ(termTexts(terms), (QStringList{"LINK:https://X.test", "NAME:Alice"}));
    EXPECT_EQ(terms[0].sourceBundleID, "com.example.first");
    EXPECT_EQ(terms[1].sourceBundleID, "com.tinyspeck.slackmacgap");

    auto redacted = node("AXStaticText", "getUser", "[REDACTED]");
    redacted.description = "[REDACTED] max_tokens";
    EXPECT_EQ(termTexts(ScreenTermExtractor::extract({result("App", true, {redacted})})),
              (QStringList{"TECH:getUser", "TECH:max_tokens", "TECH:REDACTED"}));
}

ScreenNodeWire wire(const QString& role, std::optional<QString> title, std::optional<QString> value,
                    bool framed = true) {
    ScreenNodeWire n;
    n.bundleID = "com.example";
    n.role = role;
    n.title = std::move(title);
    n.value = std::move(value);
    if (framed) n.frame = FrameWire(0, 0, 10, 10);
    return n;
}

TEST(ScreenContextCapture, ScreenNodesKeepNodesWithText) {
    auto withIdentifier = node("AXButton");
    withIdentifier.identifier = "send";
    withIdentifier.frame = QRectF(QPointF(10, 20), QPointF(5, 5));
    auto empty = node("AXGroup", "", "");
    empty.description = "";
    auto described = node("AXImage");
    described.description = "logo";
    described.isSelected = true;
    described.depth = 4;
    described.usedVisibleChildren = true;
    const auto nodes =
        ScreenContextCapture::screenNodes(result("Mail", true, {withIdentifier, empty, node("AXGroup"), described}),
                                          "com.apple.mail", std::nullopt);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].appName, "Mail");
    EXPECT_EQ(nodes[0].bundleID, "com.apple.mail");
    EXPECT_EQ(nodes[0].identifier, "send");
    EXPECT_EQ(nodes[0].frame, FrameWire(5, 5, 5, 15)) << "standardized";
    EXPECT_EQ(nodes[0].isFocused, false);
    EXPECT_EQ(nodes[1].descriptionText, "logo");
    EXPECT_EQ(nodes[1].isSelected, true);
    EXPECT_FALSE(nodes[1].frame);
    EXPECT_EQ(nodes[1].depth, 4);
    EXPECT_TRUE(nodes[1].usedVisibleChildren);
    EXPECT_EQ(ScreenContextCapture::screenNodes(result("Mail", true, {described}), "b", "Named")[0].appName, "Named");

    QList<ScreenTerm> terms;
    for (int i = 0; i < 81; ++i) terms.push_back({Category::technicalTerm, QString::number(i), std::nullopt});
    EXPECT_EQ(ScreenContextCapture::capTerms(terms).size(), 80);
    EXPECT_EQ(ScreenContextCapture::capTerms(terms.mid(0, 80)), terms.mid(0, 80));
}

TEST(ScreenContextCapture, VisibleTextLinesAndBudgets) {
    const QString spaced = QString::fromUtf8("two\u00a0 \n  words");
    struct Case {
        const char* name;
        QList<ScreenNodeWire> nodes;
        std::int64_t budget;
        std::int64_t perNode;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"no budget", {wire("AXStaticText", "a", "b")}, 0, 5, std::nullopt},
        {"no node budget", {wire("AXStaticText", "a", "b")}, 10, 0, std::nullopt},
        {"repeats once", {wire("AXStaticText", "same", "same"), wire("AXButton", "same", std::nullopt)}, 100, 50,
         "same"},
        {"white space", {wire("AXStaticText", spaced, " \n\t ")}, 100, 50, "two words"},
        {"a long static text is cut", {wire("AXStaticText", std::nullopt, "abcdefgh")}, 100, 5, "abcde"},
        {"a long text area is left out", {wire("AXTextArea", std::nullopt, "abcdefgh")}, 100, 5, std::nullopt},
        {"a long value without a frame", {wire("AXStaticText", std::nullopt, "abcdefgh", false)}, 100, 5,
         std::nullopt},
        {"a long title", {wire("AXTextArea", "abcdefgh", std::nullopt)}, 100, 5, "abcde"},
        {"budget 10", {wire("AXStaticText", "aaaa", "bbbb"), wire("AXStaticText", "cccc", std::nullopt)}, 10, 50,
         "aaaa\nbbbb"},
        {"budget 11", {wire("AXStaticText", "aaaa", "bbbb"), wire("AXStaticText", "cccc", std::nullopt)}, 11, 50,
         "aaaa\nbbbb\nc"},
        {"budget 4", {wire("AXStaticText", "abcdefg", std::nullopt)}, 4, 50, "abcd"},
        {"trailing spaces of a cut", {wire("AXStaticText", "ab cd", std::nullopt)}, 3, 50, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenContextCapture::visibleText(c.nodes, c.budget, c.perNode), c.expected);
    }
    auto visibleChildren = wire("AXStaticText", std::nullopt, "abcdefgh");
    visibleChildren.usedVisibleChildren = true;
    EXPECT_EQ(ScreenContextCapture::visibleText({visibleChildren}, 100, 5), std::nullopt);
}

} // namespace
} // namespace vesk
