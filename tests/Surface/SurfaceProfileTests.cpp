#include "VeskKit/Paste/SurfaceProfile.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using K = EditableSurfaceKind;
using B = SurfaceBundle;
using A = SurfaceAdapter;
using D = AuthoredContentDelivery;

SurfaceProfile make(K kind, B bundle, std::vector<A> adapters = {}, bool plain = false, bool rich = false) {
    return SurfaceProfile(kind, bundle, FieldRichness::unknown, plain, rich, std::move(adapters), false, false, false);
}

} // namespace

TEST(SurfaceVocabulary, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(fromRaw<EditableSurfaceKind>(u"vscode_monaco_editor"), K::vsCodeMonacoEditor);
    EXPECT_EQ(fromRaw<EditableSurfaceKind>(u"vsCodeMonacoEditor"), std::nullopt);
    EXPECT_EQ(rawValue(K::browserContentEditable), "browser_contenteditable");
    EXPECT_EQ(rawValue(K::whatsAppComposer), "whatsapp_composer");
    EXPECT_EQ(fromRaw<SurfaceAdapter>(u"slackTexty"), A::slackTexty);
    EXPECT_EQ(fromRaw<SurfaceAdapter>(u"slack_texty"), std::nullopt);
    EXPECT_EQ(rawValue(D::htmlAndRTF), "html_rtf");
    EXPECT_EQ(rawValue(FieldRichness::richDetected), "richDetected");
    EXPECT_EQ(fromRaw<FieldRichness>(u"RichDetected"), std::nullopt);
    // Every case reads back from its own raw value.
    for (int i = 0; i <= int(K::terminal); ++i)
        EXPECT_EQ(fromRaw<EditableSurfaceKind>(rawValue(K(i))), K(i)) << i;
    for (int i = 0; i <= int(D::visiblePlainText); ++i) EXPECT_EQ(fromRaw<AuthoredContentDelivery>(rawValue(D(i))), D(i));
}

TEST(SurfaceProfile, StartsWithQuirksOffAndComparesAdaptersInOrder) {
    const auto p = make(K::generic, B::browserPlain, {A::whatsAppMarkup, A::discordMarkdown});
    EXPECT_FALSE(p.requiresWholeNativeSourceForBlockEdits || p.authoredInlineWhitespaceMustNotCollapse ||
                 p.inlinePasteNeedsProtectedSpaceEnvelope || p.requiresNeutralWholeRichInsertionPoint ||
                 p.nativeAXValueOmitsListMarkers || p.nativeRichRangeSetterUsesAXValueCoordinates ||
                 p.prefersNativeKeyForSelectionRelease || p.selectionReleaseRequiresForeground ||
                 p.partialAuthoredBlocksInheritHostStyle);
    EXPECT_NE(p, make(K::generic, B::browserPlain, {A::discordMarkdown, A::whatsAppMarkup}));
    auto q = p;
    q.partialAuthoredBlocksInheritHostStyle = true;
    EXPECT_NE(p, q);
}

TEST(SurfaceProfile, AuthoredContentDeliveryFollowsTheRuleOrder) {
    struct Case {
        SurfaceProfile profile;
        bool allowPrivate;
        D expected;
    };
    const std::vector<Case> cases{
        {make(K::slackComposer, B::richChat, {A::slackTexty}), true, D::slackRichText},
        {make(K::slackComposer, B::richChat, {A::slackTexty}), false, D::htmlAndRTF},
        {make(K::generic, B::richChat, {A::discordMarkdown, A::whatsAppMarkup}), true, D::whatsAppMarkup},
        {make(K::discordComposer, B::richChat, {A::discordMarkdown}), true, D::discordMarkdown},
        {make(K::generic, B::table), true, D::tabularText},
        {make(K::terminal, B::richChat), true, D::markdownSource},
        {make(K::vsCodeAgentComposer, B::richChat), true, D::markdownSource},
        {make(K::cursorUnknownEditable, B::codeEditor), true, D::codeDocument},
        {make(K::generic, B::codeEditor), true, D::markdownSource},
        {make(K::generic, B::terminal), true, D::markdownSource},
        {make(K::browserContentEditable, B::browserPlain), true, D::htmlAndRTF},
        {make(K::claudeComposer, B::richChat, {A::claudeProseMirror, A::notionMarkdown, A::cursorFileTag}), true,
         D::htmlAndRTF},
        {make(K::notionPageEditor, B::deferred), true, D::htmlAndRTF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile.authoredContentDelivery(c.allowPrivate), c.expected)
            << rawValue(c.profile.surfaceKind).toStdString() << " private=" << c.allowPrivate;
    }
    EXPECT_EQ(make(K::slackComposer, B::richChat, {A::slackTexty}).authoredContentDelivery(), D::slackRichText);
}

TEST(SurfaceProfile, TextTransportLimits) {
    const auto claude = make(K::claudeComposer, B::richChat, {A::claudeProseMirror});
    const auto discord = make(K::discordComposer, B::richChat, {A::discordMarkdown});
    const auto cursorChat = make(K::cursorChatComposer, B::richChat);
    EXPECT_EQ(claude.maximumTextPasteUTF8Length(), 4095);
    EXPECT_EQ(discord.maximumTextPasteUTF16Length(), 2000);
    EXPECT_EQ(cursorChat.maximumTextPasteUTF8Length(), std::nullopt);

    EXPECT_TRUE(claude.textPasteStaysWithinTransportLimit(QString(4095, 'a')));
    EXPECT_FALSE(claude.textPasteStaysWithinTransportLimit(QString(4096, 'a')));
    EXPECT_FALSE(claude.textPasteStaysWithinTransportLimit(QString(1400, QChar(0x20AC)))); // 4200 bytes
    EXPECT_TRUE(claude.literalHTMLNeedsPlainFlavorOmitted(QString(4096, 'a')));
    EXPECT_FALSE(claude.literalHTMLNeedsPlainFlavorOmitted(QString(4095, 'a')));

    EXPECT_TRUE(discord.textPasteStaysWithinTransportLimit(QString(2000, 'a')));
    EXPECT_FALSE(discord.textPasteStaysWithinTransportLimit(QString(2001, 'a')));
    EXPECT_TRUE(discord.textPasteStaysWithinTransportLimit(QString::fromUtf8("😀").repeated(1000)));

    EXPECT_TRUE(cursorChat.literalHTMLNeedsPlainFlavorOmitted("line\n"));
    EXPECT_FALSE(cursorChat.literalHTMLNeedsPlainFlavorOmitted("line"));
    EXPECT_FALSE(cursorChat.literalHTMLNeedsPlainFlavorOmitted(""));
}

TEST(SurfaceProfile, DerivedRules) {
    const auto slack = make(K::slackComposer, B::richChat, {A::slackTexty});
    EXPECT_EQ(slack.preferredPasteSpanWriteCapability(true), PasteSpanWriteCapability::atomicRange);
    EXPECT_EQ(slack.preferredPasteSpanWriteCapability(false), PasteSpanWriteCapability::wholeFieldSplice);
    EXPECT_EQ(make(K::generic, B::browserPlain).preferredPasteSpanWriteCapability(false),
              PasteSpanWriteCapability::atomicRange);
    EXPECT_EQ(make(K::obsidianMarkdownEditor, B::browserPlain).preferredPasteSpanWriteCapability(true),
              PasteSpanWriteCapability::wholeFieldSplice);
    EXPECT_EQ(make(K::generic, B::richChat, {A::slackTexty, A::claudeProseMirror}).preferredPasteSpanWriteCapability(true),
              PasteSpanWriteCapability::wholeFieldSplice);

    auto terminal = make(K::terminal, B::terminal, {}, true, true);
    terminal.isTerminal = true;
    EXPECT_FALSE(terminal.supportsWholeFieldSplice());
    EXPECT_TRUE(make(K::generic, B::browserPlain, {}, false, true).supportsWholeFieldSplice());

    EXPECT_TRUE(make(K::generic, B::blockDocument).isGoogleDocs());
    EXPECT_FALSE(make(K::notionPageEditor, B::blockDocument, {A::notionMarkdown}).isGoogleDocs());
    EXPECT_FALSE(make(K::generic, B::blockDocument, {}, false, true).isGoogleDocs());

    EXPECT_TRUE(make(K::appleMailComposer, B::nativeRich).plainProseAuthorshipPrefersTextOnlyClipboard());
    EXPECT_TRUE(make(K::generic, B::nativeRich).plainProseAuthorshipPrefersTextOnlyClipboard());
    EXPECT_FALSE(make(K::claudeComposer, B::richChat).plainProseAuthorshipPrefersTextOnlyClipboard());
    EXPECT_TRUE(make(K::gmailComposer, B::richChat).canProveCanonicalEmptyFieldAuthorship());
    EXPECT_FALSE(make(K::codexComposer, B::richChat).canProveCanonicalEmptyFieldAuthorship());
    EXPECT_TRUE(make(K::codexComposer, B::richChat).verifiedBasicProsePlainSpliceAllowed());
    EXPECT_TRUE(make(K::vsCodeMonacoEditor, B::codeEditor).isConcreteCodeEditor());
    EXPECT_FALSE(make(K::vsCodeUnknownEditable, B::codeEditor).isConcreteCodeEditor());
    EXPECT_TRUE(make(K::vsCodeUnknownEditable, B::codeEditor).isCodeEditor());
}

TEST(SurfaceProfile, DiscordEmptyComposerReadsAsAnEmptyLine) {
    const auto discord = make(K::discordComposer, B::richChat, {A::discordMarkdown});
    const QString empty = QStringLiteral(u"\uFEFF\n");
    using CB = SurfaceProfile::CaretBoundary;
    const CB normalized{QStringLiteral("\n"), TextRange{0, 0}};
    EXPECT_EQ(discord.caretBoundarySource(empty, TextRange{2, 0}, "AXTextArea"), normalized);
    EXPECT_EQ(discord.caretBoundarySource(empty, TextRange{0, 0}, "AXTextArea"), normalized);
    struct Unchanged {
        std::optional<QString> value;
        std::optional<TextRange> range;
        QString role;
    };
    for (const auto& c : std::vector<Unchanged>{{empty, TextRange{3, 0}, "AXTextArea"},
                                                {empty, TextRange{-1, 0}, "AXTextArea"},
                                                {empty, TextRange{1, 1}, "AXTextArea"},
                                                {empty, TextRange{1, 0}, "AXTextField"},
                                                {empty, std::nullopt, "AXTextArea"},
                                                {QStringLiteral("\n"), TextRange{0, 0}, "AXTextArea"}})
        EXPECT_EQ(discord.caretBoundarySource(c.value, c.range, c.role), (CB{c.value, c.range}));
    EXPECT_EQ(make(K::generic, B::richChat).caretBoundarySource(empty, TextRange{2, 0}, "AXTextArea"),
              (CB{empty, TextRange{2, 0}}));
}
