#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/RichPastePayloadBuilder.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using AK = PasteIntegrityAdapterKind;
using Kind = PasteStructuralBlockKind;
using Block = PasteStructuralBlock;

SurfaceProfile resolved(const QString& bundleID, std::optional<QString> host = {}) {
    return SurfaceProfileResolver::resolve(SurfaceSignals{.bundleID = bundleID, .docURLHost = std::move(host)});
}

PastePayload payload(const QString& plain, std::optional<QString> html = {}, std::optional<QString> markdown = {},
                     PasteNativeContentScope scope = PasteNativeContentScope::document) {
    return PastePayload(plain, std::move(html), std::nullopt, std::nullopt, std::move(markdown), scope, std::nullopt);
}

} // namespace

TEST(PasteIntegrityAdapter, InitializerClampsListColumns) {
    const PasteIntegrityAdapter adapter(AK::nativeRich, false, false, false, false, false, false, -3, 0,
                                        {{QStringLiteral("•"), -1}}, std::nullopt);
    EXPECT_EQ(adapter.listRootIndentColumns, 0);
    EXPECT_EQ(adapter.listIndentColumnsPerLevel, 1);
    EXPECT_EQ(adapter.listBulletGlyphLevels.at(QStringLiteral("•")), 0);
    EXPECT_EQ(rawValue(AK::developerChat), "developer_chat");
    for (AK kind : {AK::generic, AK::codeEditor, AK::table, AK::terminal}) {
        PasteIntegrityAdapter a;
        a.kind = kind;
        EXPECT_FALSE(a.acceptsProseNewlineReadback()) << rawValue(kind).toStdString();
    }
    for (AK kind : {AK::slackTexty, AK::developerChat, AK::nativeRich, AK::browserRich, AK::blockDocument}) {
        PasteIntegrityAdapter a;
        a.kind = kind;
        EXPECT_TRUE(a.acceptsProseNewlineReadback()) << rawValue(kind).toStdString();
    }
}

TEST(PasteIntegrityAdapterResolver, KindsAndAllowancesPerSurface) {
    struct Case {
        SurfaceProfile profile;
        AK kind;
        bool terminalNewline, independent, collapsed, canonical, source, exact;
        int root, perLevel;
        const char* label;
    };
    const std::vector<Case> cases{
        {resolved("com.tinyspeck.slackmacgap"), AK::slackTexty, true, false, true, true, false, false, 0, 2, "slack"},
        {resolved("com.hnc.Discord"), AK::browserRich, true, true, false, false, true, false, 0, 2, "discord"},
        {resolved("com.anthropic.claudefordesktop"), AK::browserRich, true, true, false, true, false, false, 0, 2, "claude"},
        {resolved("com.google.Chrome", "example.com"), AK::browserRich, true, true, true, false, false, false, 0, 2, "page"},
        {resolved("com.example.notes"), AK::browserRich, true, true, false, false, false, false, 0, 2, "plain app"},
        {resolved("com.microsoft.VSCode"), AK::codeEditor, false, true, false, false, false, false, 0, 2, "code"},
        {resolved("notion.id"), AK::blockDocument, true, false, true, false, false, false, 0, 2, "notion"},
        {resolved("com.microsoft.Word"), AK::nativeRich, true, false, false, false, false, false, 4, 4, "word"},
        {resolved("com.apple.TextEdit"), AK::nativeRich, true, false, false, false, false, false, 0, 2, "textedit"},
        {resolved("com.google.Chrome", "docs.google.com"), AK::blockDocument, true, false, true, false, false, false, 0, 2, "docs"},
        {resolved("com.apple.Terminal"), AK::terminal, false, false, false, false, false, false, 0, 2, "terminal"},
        {resolved("com.jetbrains.intellij"), AK::generic, false, false, false, false, false, false, 0, 2, "deferred"},
    };
    for (const auto& c : cases) {
        const auto a = PasteIntegrityAdapterResolver::resolve(c.profile, std::nullopt);
        EXPECT_EQ(rawValue(a.kind).toStdString(), rawValue(c.kind).toStdString()) << c.label;
        EXPECT_EQ(a.allowsSingleTerminalNewline, c.terminalNewline) << c.label;
        EXPECT_EQ(a.allowsIndependentTextReadback, c.independent) << c.label;
        EXPECT_EQ(a.allowsCollapsedParagraphSeparators, c.collapsed) << c.label;
        EXPECT_EQ(a.allowsNativeCanonicalReadback, c.canonical) << c.label;
        EXPECT_EQ(a.allowsNativeSourceReadback, c.source) << c.label;
        EXPECT_EQ(a.requiresExactLiteralReadback, c.exact) << c.label;
        EXPECT_EQ(a.listRootIndentColumns, c.root) << c.label;
        EXPECT_EQ(a.listIndentColumnsPerLevel, c.perLevel) << c.label;
        EXPECT_EQ(a.structuralExpectation, std::nullopt) << c.label;
    }
    const auto gmail = PasteIntegrityAdapterResolver::resolve(resolved("com.google.Chrome", "mail.google.com"), std::nullopt);
    EXPECT_EQ(gmail.listBulletGlyphLevels.size(), 4);
    EXPECT_EQ(gmail.listBulletGlyphLevels.at(QStringLiteral(u"\u25E6")), 1);
    EXPECT_TRUE(gmail.allowsNativeCanonicalReadback && gmail.allowsCollapsedParagraphSeparators);

    HostFieldSignature signature;
    signature.appBundleID = "com.todesktop.230313mzl4w4u92";
    signature.role = "AXTextArea";
    signature.descriptionText = "Chat";
    EXPECT_EQ(PasteIntegrityAdapterResolver::resolve(signature, std::nullopt).kind, AK::developerChat);
}

TEST(PasteIntegrityAdapterResolver, StructuralExpectations) {
    const QString texty = R"({"ops":[{"insert":"one"},{"attributes":{"list":"bullet"},"insert":"\n"}]})";
    auto slackPayload = payload("one", "<p>other</p>");
    slackPayload.chromiumWebCustomData = std::map<QString, QString>{{"slack/texty", texty}};
    const auto slack = PasteIntegrityAdapterResolver::resolve(resolved("com.tinyspeck.slackmacgap"), slackPayload);
    ASSERT_TRUE(slack.structuralExpectation);
    EXPECT_EQ(slack.structuralExpectation->blocks, std::vector<Block>{Block(Kind::bullet, 0, "one", std::nullopt)});

    // Without texty the Slack adapter falls back to the HTML.
    const auto slackHTML = PasteIntegrityAdapterResolver::resolve(resolved("com.tinyspeck.slackmacgap"), payload("one", "<p>other</p>"));
    ASSERT_TRUE(slackHTML.structuralExpectation);
    EXPECT_EQ(slackHTML.structuralExpectation->blocks.at(0).text, "other");

    const auto discord = PasteIntegrityAdapterResolver::resolve(resolved("com.hnc.Discord"), payload("x", "<ul><li>x</li></ul>"));
    EXPECT_EQ(discord.structuralExpectation, std::nullopt);

    const auto whatsApp = PasteIntegrityAdapterResolver::resolve(resolved("net.whatsapp.WhatsApp"), payload("x", std::nullopt, "- x"));
    EXPECT_EQ(whatsApp.structuralExpectation, std::nullopt);
    const auto chat = PasteIntegrityAdapterResolver::resolve(resolved("com.openai.codex"), payload("x", std::nullopt, "- x"));
    ASSERT_TRUE(chat.structuralExpectation);
    EXPECT_EQ(chat.structuralExpectation->blocks, std::vector<Block>{Block(Kind::bullet, 0, "x", std::nullopt)});

    const auto list = PasteIntegrityAdapterResolver::resolve(
        resolved("com.apple.TextEdit"), payload("a\nb", "<ol start=\"3\"><li>a</li><li><b>b</b></li></ol>"));
    ASSERT_TRUE(list.structuralExpectation);
    EXPECT_EQ(list.structuralExpectation->blocks,
              (std::vector<Block>{Block(Kind::ordered, 0, "a", 3), Block(Kind::ordered, 0, "b", 4)}));
    EXPECT_TRUE(list.structuralExpectation->hasInlineFormatting);

    for (const char* id : {"com.microsoft.VSCode", "com.apple.Terminal", "com.jetbrains.intellij"})
        EXPECT_EQ(PasteIntegrityAdapterResolver::resolve(resolved(id), payload("x", "<p>x</p>", "x")).structuralExpectation,
                  std::nullopt)
            << id;
}

TEST(PasteIntegrityAdapterResolver, LiteralAndInlineExpectations) {
    const auto claude = resolved("com.anthropic.claudefordesktop");
    const auto literal = RichPastePayloadBuilder::literalDictationPayload("first line\nsecond", claude);
    ASSERT_TRUE(literal);
    const auto exact = PasteIntegrityAdapterResolver::resolve(claude, literal);
    EXPECT_EQ(exact.kind, AK::browserRich);
    EXPECT_FALSE(exact.allowsSingleTerminalNewline);
    EXPECT_TRUE(exact.requiresExactLiteralReadback);
    EXPECT_TRUE(exact.allowsNativeCanonicalReadback);
    ASSERT_TRUE(exact.structuralExpectation);
    EXPECT_EQ(exact.structuralExpectation->blocks,
              (std::vector<Block>{Block(Kind::paragraph, 0, "first line", std::nullopt),
                                  Block(Kind::paragraph, 0, "second", std::nullopt)}));

    auto withRTF = *literal;
    withRTF.rtfData = QByteArray("{\\rtf1}");
    const auto loose = PasteIntegrityAdapterResolver::resolve(claude, withRTF);
    EXPECT_TRUE(loose.allowsSingleTerminalNewline);
    EXPECT_FALSE(loose.requiresExactLiteralReadback);

    const auto inlined = PasteIntegrityAdapterResolver::resolve(
        resolved("com.openai.codex"),
        payload("say hi", "<span>say <b>hi</b></span>", "say **hi**", PasteNativeContentScope::inlineFragment));
    ASSERT_TRUE(inlined.structuralExpectation);
    EXPECT_EQ(inlined.structuralExpectation->blocks, std::vector<Block>{Block(Kind::paragraph, 0, "say hi", std::nullopt)});
    EXPECT_TRUE(inlined.structuralExpectation->hasInlineFormatting);

    // A line break in the plain text rules out the inline expectation; the
    // HTML then decides.
    const auto twoLines = PasteIntegrityAdapterResolver::resolve(
        resolved("com.openai.codex"),
        payload("a\nb", "<p>a</p><p>b</p>", "a\nb", PasteNativeContentScope::inlineFragment));
    // Two HTML paragraphs read as two lines with an empty one between them.
    ASSERT_TRUE(twoLines.structuralExpectation);
    EXPECT_EQ(twoLines.structuralExpectation->blocks,
              (std::vector<Block>{Block(Kind::paragraph, 0, "a", std::nullopt),
                                  Block(Kind::paragraph, 0, "", std::nullopt),
                                  Block(Kind::paragraph, 0, "b", std::nullopt)}));
}

TEST(PasteIntegrityAdapterResolver, HTMLBlocksBecomeTheExpectation) {
    const auto adapter = PasteIntegrityAdapterResolver::resolve(
        resolved("com.apple.TextEdit"),
        payload("x", "<head><title>t</title></head><p>a &amp;\n  b&nbsp;</p><blockquote>q</blockquote><h2>T</h2>"
                     "<pre>x\n  y</pre><script>z</script><ul><li>one<ul><li>two</li></ul></li></ul><!-- c -->"));
    ASSERT_TRUE(adapter.structuralExpectation);
    EXPECT_EQ(adapter.structuralExpectation->blocks,
              (std::vector<Block>{Block(Kind::paragraph, 0, QStringLiteral(u"a & b\u00A0"), std::nullopt),
                                  Block(Kind::paragraph, 0, "", std::nullopt),
                                  Block(Kind::blockquote, 0, "q", std::nullopt),
                                  Block(Kind::paragraph, 0, "", std::nullopt),
                                  Block(Kind::heading, 0, "T", std::nullopt),
                                  Block(Kind::paragraph, 0, "", std::nullopt),
                                  Block(Kind::codeBlock, 0, "x", std::nullopt),
                                  Block(Kind::codeBlock, 0, "  y", std::nullopt),
                                  Block(Kind::paragraph, 0, "", std::nullopt),
                                  Block(Kind::bullet, 0, "one", std::nullopt),
                                  Block(Kind::bullet, 1, "two", std::nullopt)}));
    EXPECT_FALSE(adapter.structuralExpectation->hasInlineFormatting);
}
