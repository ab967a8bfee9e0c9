#include "VeskKit/Paste/PasteSpanInsertionProofs.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

HostFieldSignature field(const QString& bundle = QStringLiteral("com.example.notes"),
                         const QString& role = QStringLiteral("AXTextArea")) {
    HostFieldSignature signature;
    signature.appBundleID = bundle;
    signature.appName = QStringLiteral("Notes");
    signature.pid = 42;
    signature.role = role;
    return signature;
}

PrePasteSnapshot emptyField(const HostFieldSignature& signature = field()) {
    PrePasteSnapshot pre;
    pre.fieldSignature = signature;
    pre.elementIdentity = 7;
    pre.windowIdentity = 9;
    pre.fullValueBefore = QString();
    pre.caretRangeBefore = TextRange{0, 0};
    return pre;
}

TEST(EmptyFieldInsertionRefusal, FirstFailingTestNamesTheReason) {
    struct Case {
        const char* name;
        std::function<void(PrePasteSnapshot&, HostFieldSignature&, std::optional<std::uint64_t>&, std::optional<QString>&,
                           QString&)>
            change;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases{
        {"owned", [](auto&, auto&, auto&, auto&, auto&) {}, std::nullopt},
        {"secure field before any identity",
         [](PrePasteSnapshot& pre, HostFieldSignature& post, auto& element, auto&, auto&) {
             pre.fieldSignature.role = post.role = QStringLiteral("AXTextField");
             pre.fieldSignature.subrole = post.subrole = QStringLiteral("AXSecureTextField");
             pre.elementIdentity.reset();
             element.reset();
         },
         QStringLiteral("unsupported_role")},
        {"other process", [](auto&, HostFieldSignature& post, auto&, auto&, auto&) { post.pid = 43; },
         QStringLiteral("process_mismatch_or_missing")},
        {"other element", [](auto&, auto&, std::optional<std::uint64_t>& element, auto&, auto&) { element = 8; },
         QStringLiteral("element_mismatch_or_missing")},
        {"window unknown", [](PrePasteSnapshot& pre, auto&, auto&, auto&, auto&) { pre.windowIdentity.reset(); },
         QStringLiteral("window_mismatch_or_missing")},
        {"selection", [](PrePasteSnapshot& pre, auto&, auto&, auto&, auto&) { pre.selectedRangeBefore = TextRange{0, 2}; },
         QStringLiteral("active_selection")},
        {"before unread", [](PrePasteSnapshot& pre, auto&, auto&, auto&, auto&) { pre.fullValueBefore.reset(); },
         QStringLiteral("before_unreadable")},
        {"blank before", [](PrePasteSnapshot& pre, auto&, auto&, auto&, auto&) { pre.fullValueBefore = QStringLiteral(" \n "); },
         std::nullopt},
        {"text before", [](PrePasteSnapshot& pre, auto&, auto&, auto&, auto&) { pre.fullValueBefore = QStringLiteral("x"); },
         QStringLiteral("before_not_empty_or_hint")},
        {"after unread", [](auto&, auto&, auto&, std::optional<QString>& after, auto&) { after.reset(); },
         QStringLiteral("after_unreadable")},
        {"after too long", [](auto&, auto&, auto&, std::optional<QString>& after, auto&) { after = QString(40001, u'x'); },
         QStringLiteral("receipt_size_limit")},
        {"only a line break", [](auto&, auto&, auto&, auto&, QString& inserted) { inserted = QStringLiteral("\n"); },
         QStringLiteral("empty_insertion")},
        {"more after", [](auto&, auto&, auto&, std::optional<QString>& after, auto&) { after = QStringLiteral("Hi there"); },
         QStringLiteral("incomplete_or_different_after")},
    };
    for (const auto& c : cases) {
        PrePasteSnapshot pre = emptyField();
        HostFieldSignature post = field();
        std::optional<std::uint64_t> element = 7;
        std::optional<QString> after = QStringLiteral("Hi\n");
        QString inserted = QStringLiteral("Hi");
        c.change(pre, post, element, after, inserted);
        EXPECT_EQ(PasteSpanLocator::emptyFieldInsertionRefusal(pre, post, element, 9, after, inserted), c.refusal) << c.name;
    }

    // The Codex composer's hint counts as empty, and showing the inserted
    // text already is no transition.
    PrePasteSnapshot codex = emptyField(field(QStringLiteral("com.openai.codex")));
    codex.fullValueBefore = QStringLiteral(" Do anything\n");
    EXPECT_TRUE(PasteSpanLocator::isCodexEmptyComposerHint(codex));
    EXPECT_EQ(PasteSpanLocator::emptyFieldInsertionRefusal(codex, codex.fieldSignature, 7, 9, QStringLiteral("Fix it"),
                                                           QStringLiteral("Fix it")),
              std::nullopt);
    codex.fullValueBefore = QStringLiteral("Do anything");
    EXPECT_EQ(PasteSpanLocator::emptyFieldInsertionRefusal(codex, codex.fieldSignature, 7, 9, QStringLiteral("Do anything\n"),
                                                           QStringLiteral("Do anything\n")),
              QStringLiteral("no_observed_transition"));
}

TEST(DeveloperComposerProofs, SurfacesAndEmptyComposers) {
    const QString cursor = QStringLiteral("com.todesktop.230313mzl4w4u92");
    PrePasteSnapshot chat = emptyField(field(cursor));
    EXPECT_TRUE(PasteSpanLocator::requiresExactDeveloperComposerDictationSource(chat));
    EXPECT_TRUE(PasteSpanLocator::canVerifyEmptyDeveloperComposerDictation(chat, chat.fieldSignature, 7, 9, "hi"));
    EXPECT_FALSE(PasteSpanLocator::canVerifyEmptyDeveloperComposerDictation(chat, chat.fieldSignature, 8, 9, "hi"));
    PrePasteSnapshot wideCaret = chat;
    wideCaret.caretRangeBefore = TextRange{0, 1};
    EXPECT_FALSE(PasteSpanLocator::canVerifyEmptyDeveloperComposerDictation(wideCaret, chat.fieldSignature, 7, 9, "hi"));

    HostFieldSignature editorField = field(cursor);
    editorField.title = QStringLiteral("main.py \u2014 code editor");
    PrePasteSnapshot editor = emptyField(editorField);
    editor.surfaceKind = EditableSurfaceKind::cursorChatComposer;
    EXPECT_FALSE(PasteSpanLocator::requiresExactDeveloperComposerDictationSource(editor));
    EXPECT_FALSE(PasteSpanLocator::requiresExactDeveloperComposerDictationSource(emptyField()));
}

TEST(DeveloperComposerProofs, SemanticRangeInTheSourceAfter) {
    using DeveloperComposerInsertionProof::semanticRange;
    EXPECT_EQ(semanticRange("ab\ncd", "ab hi\ncd", " hi", "hi", "ab\ncd", 2), (TextRange{3, 2}));
    EXPECT_EQ(semanticRange("ab", "ab hi", " hi", "hi", "ab", std::nullopt), std::nullopt);
    EXPECT_EQ(semanticRange("x", "xx", "x", "x", "x", 1), std::nullopt) << "either removal restores the source";
    EXPECT_EQ(semanticRange("ab", "ab zz", " hi", "hi", "ab", 2), std::nullopt) << "insertion absent";
    EXPECT_EQ(semanticRange("ab", "ab hi hi", " hi hi", "hi", "ab", 2), std::nullopt) << "semantic text twice";

    // 129 occurrences of the insertion, none of which restores the source.
    const QString many = QString(129 * 2, u'y');
    EXPECT_EQ(semanticRange("q", "q" + many, "yy", "yy", "q", 1), std::nullopt);

    EXPECT_EQ(rawValue(LiteralSourceInsertionProof::Failure::ambiguousReplacement), "multiple_complete_field_matches");
    EXPECT_EQ(fromRaw<LiteralSourceInsertionProof::Failure>(u"candidate_budget_exceeded"),
              LiteralSourceInsertionProof::Failure::candidateBudgetExceeded);
    EXPECT_EQ(fromRaw<LiteralSourceInsertionProof::Failure>(u"other"), std::nullopt);
}

TEST(NativeLiteralParagraphAppendProof, ParagraphSource) {
    const QString html = QStringLiteral("<p data-pm-slice=\"1 1 []\">one</p><p>two</p>");
    const auto proven = NativeLiteralParagraphAppendProof::source(html, QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo"));
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->axValue, QStringLiteral("one\ntwo"));
    EXPECT_FALSE(NativeLiteralParagraphAppendProof::source(QStringLiteral("<p data-pm-slice=\"1 1 []\">one</p><p class=\"x\">two</p>"),
                                                           QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo")));
    EXPECT_FALSE(NativeLiteralParagraphAppendProof::source(html, std::nullopt, QStringLiteral("one\ntwo")));
    EXPECT_FALSE(NativeLiteralParagraphAppendProof::source(html, QStringLiteral("one\ntwo"), QStringLiteral("one\nthree")));
}

} // namespace
