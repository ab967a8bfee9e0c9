#include "VeskKit/Paste/PasteLandingRecords.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using Proof = NativeLiteralReplacementBoundaryProof;

const QString kBefore = QStringLiteral("<p data-pm-slice=1>hello world</p>");

PastePayload payload(const QString& plain, std::optional<QString> html, std::optional<QString> markdown) {
    PastePayload p;
    p.plainText = plain;
    p.html = std::move(html);
    p.canonicalMarkdown = std::move(markdown);
    p.nativeContentScope = PasteNativeContentScope::inlineFragment;
    return p;
}

const PastePayload kReplacement = payload("hello there", "<p data-pm-slice=1>hello there</p>", "hello there");

std::optional<Proof> makeProof(const PastePayload& p = kReplacement, const QString& html = kBefore,
                               const QString& copied = "hello world", const QString& ax = "hello world") {
    return Proof::make(html, copied, ax, {6, 5}, std::nullopt, "there", p);
}

PasteIntegrityLandingEvidence boundEvidence(const Proof& proof) {
    PasteIntegrityLandingEvidence evidence;
    HostFieldSignature claude;
    claude.appBundleID = QStringLiteral("com.anthropic.claudefordesktop");
    claude.role = QStringLiteral("AXTextArea");
    claude.pid = 42;
    evidence.expectedSignature = claude;
    evidence.currentSignature = claude;
    evidence.expectedElementIdentity = evidence.currentElementIdentity = 7;
    evidence.expectedWindowIdentity = evidence.currentWindowIdentity = 9;
    evidence.adapter.allowsNativeCanonicalReadback = true;
    evidence.canonicalWholeFieldSelectionProven = true;
    evidence.expectedRange = TextRange{0, proof.frozenAX().size()};
    evidence.protectedSemanticRange = proof.ownedAXRange();
    evidence.before = proof.frozenAX();
    evidence.expectedReplacement = proof.sourceAfter();
    evidence.expectedCanonicalMarkdown = proof.canonicalAfter();
    evidence.expectedSourceHTML = proof.htmlAfter();
    return evidence;
}

} // namespace

TEST(NativeLiteralReplacementBoundaryProof, ProvesAReplacementOfTheOwnedSpanOnly) {
    const auto proof = makeProof();
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->sourceAfter(), "hello there");
    EXPECT_EQ(proof->ownedSourceRangeAfter(), (TextRange{6, 5}));
    EXPECT_EQ(proof->replacementRangeAfter("hello world", {6, 5}, "hello there", "hello there"), (TextRange{6, 5}));
    EXPECT_EQ(proof->replacementRangeAfter("hello world", {6, 5}, "hello there!", "hello there"), std::nullopt);
    EXPECT_EQ(proof->replacementRangeAfter("hello world", {6, 4}, "hello there", "hello there"), std::nullopt);

    // The payload changes text outside the owned span, lacks a part, or is formatted.
    EXPECT_FALSE(makeProof(payload("hallo there", "<p>hallo there</p>", "hallo there")));
    EXPECT_FALSE(makeProof(payload("hello there", std::nullopt, "hello there")));
    EXPECT_FALSE(makeProof(payload("hello there", "<p data-pm-slice=1>hello there</p>", std::nullopt)));
    EXPECT_FALSE(makeProof(payload("hello there", "<p data-pm-slice=1>hello <b>there</b></p>", "hello **there**")));
    // The frozen value is not what the composer showed.
    EXPECT_FALSE(makeProof(kReplacement, kBefore, "hello world", "hello moon"));

    // A deletion can be proven but never yields a landed range.
    const auto deletion = Proof::make(kBefore, "hello world", "hello world", {5, 6}, std::nullopt, "",
                                      payload("hello", "<p data-pm-slice=1>hello</p>", "hello"));
    ASSERT_TRUE(deletion);
    EXPECT_EQ(deletion->replacementRangeAfter("hello world", {5, 6}, "hello", "hello"), std::nullopt);
}

TEST(NativeLiteralReplacementBoundaryProof, SizeGates) {
    const QString padded = kBefore + QString(400000 - kBefore.size(), u' ');
    EXPECT_TRUE(makeProof(kReplacement, padded));
    EXPECT_FALSE(makeProof(kReplacement, padded + u' '));
    EXPECT_FALSE(makeProof(kReplacement, kBefore, QString(80001, u'a')));
    EXPECT_FALSE(makeProof(kReplacement, kBefore, "hello world", QString(40001, u'a')));
}

TEST(NativeLiteralReplacementBoundaryProof, BindingNeedsEveryTest) {
    const auto proof = makeProof();
    ASSERT_TRUE(proof);
    EXPECT_TRUE(proof->isBound(boundEvidence(*proof)));
    using Breaker = void (*)(PasteIntegrityLandingEvidence&);
    const std::vector<std::pair<const char*, Breaker>> breakers{
        {"no process", [](auto& e) { e.expectedSignature->pid = 0; }},
        {"bundle case", [](auto& e) { e.expectedSignature->appBundleID = "com.anthropic.ClaudeForDesktop"; }},
        {"other process", [](auto& e) { e.currentSignature->pid = 43; }},
        {"other element", [](auto& e) { e.currentElementIdentity = 8; }},
        {"no windows", [](auto& e) { e.expectedWindowIdentity.reset(), e.currentWindowIdentity.reset(); }},
        {"no canonical readback", [](auto& e) { e.adapter.allowsNativeCanonicalReadback = false; }},
        {"selection unproven", [](auto& e) { e.canonicalWholeFieldSelectionProven = false; }},
        {"range not at the start", [](auto& e) { e.expectedRange = TextRange{1, 3}; }},
        {"other owned range", [](auto& e) { e.protectedSemanticRange = TextRange{0, 5}; }},
        {"before only canonically equal", [](auto& e) { e.before = QStringLiteral("hello world\u0301"); }},
        {"other replacement", [](auto& e) { e.expectedReplacement = "hello there "; }},
        {"no Markdown", [](auto& e) { e.expectedCanonicalMarkdown.reset(); }},
        {"other HTML", [](auto& e) { e.expectedSourceHTML = "<p>hello there</p>\n"; }},
    };
    for (const auto& [name, breaker] : breakers) {
        auto evidence = boundEvidence(*proof);
        breaker(evidence);
        EXPECT_FALSE(proof->isBound(evidence)) << name;
    }
}
