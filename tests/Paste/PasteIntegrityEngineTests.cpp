#include "VeskKit/Paste/PasteIntegrityEngine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vesk;

namespace {

using O = PasteLandingOutcome;
using T = PasteMutationTruth;
using M = PasteIntegrityMatchKind;
using Kind = PasteIntegrityAdapterKind;

PasteIntegrityAdapter adapterOf(Kind kind, bool exactLiteral = false, bool independentReadback = false) {
    PasteIntegrityAdapter adapter;
    adapter.kind = kind;
    adapter.requiresExactLiteralReadback = exactLiteral;
    adapter.allowsIndependentTextReadback = independentReadback;
    return adapter;
}

HostFieldSignature signature(const QString& bundleID) {
    HostFieldSignature s;
    s.appBundleID = bundleID;
    s.role = QStringLiteral("AXTextArea");
    s.pid = 42;
    return s;
}

// "hello world" whose "world" is to become "there".
PasteIntegrityLandingEvidence replacement(const QString& after) {
    PasteIntegrityLandingEvidence evidence;
    evidence.before = QStringLiteral("hello world");
    evidence.after = after;
    evidence.expectedRange = TextRange{6, 5};
    evidence.expectedReplacement = QStringLiteral("there");
    evidence.originalSelectedText = QStringLiteral("world");
    evidence.expectedSignature = evidence.currentSignature = signature(QStringLiteral("com.example.editor"));
    evidence.expectedElementIdentity = evidence.currentElementIdentity = 7;
    evidence.expectedWindowIdentity = evidence.currentWindowIdentity = 9;
    return evidence;
}

struct LandingCase {
    const char* name;
    std::function<PasteIntegrityLandingEvidence()> evidence;
    O outcome;
    T truth;
    M kind;
    QString reason;
};

} // namespace

TEST(PasteIntegrityEngine, LandingVerdicts) {
    const LandingCase cases[] = {
        {"exact replacement", [] { return replacement("hello there"); }, O::landed, T::changedAsExpected, M::exact,
         "exact"},
        {"nothing changed", [] { return replacement("hello world"); }, O::mismatched, T::untouched, M::fieldUnchanged,
         "field_unchanged"},
        {"another application",
         [] {
             auto e = replacement("hello there");
             e.currentSignature = signature(QStringLiteral("com.example.other"));
             return e;
         },
         O::unverifiable, T::unknown, M::targetMismatch, "target_identity_mismatch"},
        {"recreated element in the same window",
         [] {
             auto e = replacement("hello there");
             e.currentElementIdentity = 8;
             return e;
         },
         O::landed, T::changedAsExpected, M::exact, "exact"},
        {"recreated element without a window",
         [] {
             auto e = replacement("hello there");
             e.currentElementIdentity = 8;
             e.expectedWindowIdentity = e.currentWindowIdentity = std::nullopt;
             return e;
         },
         O::unverifiable, T::unknown, M::targetMismatch, "target_identity_mismatch"},
        {"before unreadable",
         [] {
             auto e = replacement("hello there");
             e.before = std::nullopt;
             return e;
         },
         O::unverifiable, T::unknown, M::unreadable, "before_value_unreadable"},
        {"after unreadable",
         [] {
             auto e = replacement("hello there");
             e.after = std::nullopt;
             return e;
         },
         O::unverifiable, T::unknown, M::unreadable, "after_value_unreadable"},
        {"protected range past the end",
         [] {
             auto e = replacement("hello there");
             e.protectedSemanticRange = TextRange{6, 9};
             return e;
         },
         O::unverifiable, T::unknown, M::unreadable, "semantic_replacement_range_invalid"},
        {"protected prefix changed",
         [] {
             auto e = replacement("jello there");
             e.protectedSemanticRange = TextRange{6, 5};
             return e;
         },
         O::mismatched, T::changedIncorrectly, M::wrongMutation, "unowned_prefix_changed"},
        {"protected suffix changed",
         [] {
             auto e = replacement("hello there!");
             e.before = QStringLiteral("hello world.");
             e.protectedSemanticRange = TextRange{6, 5};
             return e;
         },
         O::mismatched, T::changedIncorrectly, M::wrongMutation, "unowned_suffix_changed"},
        {"table literal readback with other line breaks",
         [] {
             auto e = replacement("hello \nthere");
             e.adapter = adapterOf(Kind::table, true);
             return e;
         },
         O::unverifiable, T::unknown, M::structuralUnobservable, "literal_source_readback_not_exact"},
        {"rich literal readback with other line breaks",
         [] {
             auto e = replacement("hello \nthere");
             e.adapter = adapterOf(Kind::browserRich, true);
             return e;
         },
         O::landed, T::changedAsExpected, M::newlineOnly, "literal_source_newlines_only"},
        {"literal readback byte for byte",
         [] {
             auto e = replacement("hello there");
             e.adapter = adapterOf(Kind::table, true);
             return e;
         },
         O::landed, T::changedAsExpected, M::exact, "literal_source_bytes_exact"},
        {"table with an unexpected mutation",
         [] {
             auto e = replacement("goodbye");
             e.adapter = adapterOf(Kind::table);
             return e;
         },
         O::unverifiable, T::changedIncorrectly, M::wrongMutation, QString()},
        {"table with a positively wrong host change",
         [] {
             auto e = replacement("goodbye");
             e.adapter = adapterOf(Kind::table);
             e.positiveWrongHostChange = true;
             return e;
         },
         O::mismatched, T::changedIncorrectly, M::wrongMutation, QString()},
        {"formatting only, proven natively",
         [] {
             auto e = replacement("hello world");
             e.adapter.allowsNativeCanonicalReadback = true;
             e.nativeInlineFormattingProven = true;
             e.expectedCanonicalMarkdown = QStringLiteral("hello **world**");
             e.expectedReplacement = QStringLiteral("world");
             return e;
         },
         O::landed, T::changedAsExpected, M::exact, "native_inline_formatting_exact"},
        {"developer chat copy differing in line breaks",
         [] {
             PasteIntegrityLandingEvidence e;
             e.adapter = adapterOf(Kind::developerChat);
             e.before = QStringLiteral("draft");
             e.after = QStringLiteral("first second");
             e.expectedRange = TextRange{0, 5};
             e.originalSelectedText = QStringLiteral("draft");
             e.expectedReplacement = QStringLiteral("first\nsecond");
             e.nativeCopiedAfter = QStringLiteral("firstsecond");
             return e;
         },
         O::landed, T::changedAsExpected, M::newlineOnly, "developer_chat_native_copy_newlines_only"},
        {"developer chat copy of other text",
         [] {
             PasteIntegrityLandingEvidence e;
             e.adapter = adapterOf(Kind::developerChat);
             e.before = QStringLiteral("draft");
             e.after = QStringLiteral("first second");
             e.expectedRange = TextRange{0, 5};
             e.originalSelectedText = QStringLiteral("draft");
             e.expectedReplacement = QStringLiteral("first\nsecond");
             e.nativeCopiedAfter = QStringLiteral("draft");
             return e;
         },
         O::mismatched, T::changedIncorrectly, M::wrongMutation, "developer_chat_native_copy_mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto evidence = c.evidence();
        const auto result = PasteIntegrityEngine::verifyLanding(evidence);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.mutationTruth, c.truth);
        EXPECT_EQ(result.matchKind, c.kind);
        // The mutation verdicts name the diff's own verdict.
        EXPECT_EQ(result.reason, c.reason.isEmpty() ? rawValue(result.forensicDiff.verdict) : c.reason);
        EXPECT_EQ(result.forensicDiff,
                  PasteForensicDiff::analyze(evidence.before, evidence.after, evidence.expectedRange,
                                             evidence.expectedReplacement, evidence.originalSelectedText));
    }
}

TEST(PasteIntegrityEngine, AlternateReadingsRescueOnlyWhenExactlyOneLands) {
    auto evidence = replacement("hello wor");
    evidence.adapter = adapterOf(Kind::generic, false, true);

    evidence.alternateAfterValues = {QStringLiteral("garbage"), QStringLiteral("hello there")};
    auto result = PasteIntegrityEngine::verifyLanding(evidence);
    EXPECT_EQ(result.outcome, O::landed);
    EXPECT_EQ(result.reason, "adapter_independent_readback_exact");

    evidence.alternateAfterValues = {QStringLiteral("hello there"), QStringLiteral("hello there")};
    result = PasteIntegrityEngine::verifyLanding(evidence);
    EXPECT_NE(result.outcome, O::landed);
    EXPECT_EQ(result, PasteIntegrityEngine::verifyLanding(replacement("hello wor")));

    // Without the allowance the alternates are not read at all.
    evidence.adapter.allowsIndependentTextReadback = false;
    evidence.alternateAfterValues = {QStringLiteral("hello there")};
    EXPECT_NE(PasteIntegrityEngine::verifyLanding(evidence).outcome, O::landed);

    // A broken protected boundary is never rescued.
    evidence.adapter.allowsIndependentTextReadback = true;
    evidence.after = QStringLiteral("jello there");
    evidence.protectedSemanticRange = TextRange{6, 5};
    result = PasteIntegrityEngine::verifyLanding(evidence);
    EXPECT_EQ(result.reason, "unowned_prefix_changed");

    // A first reading that lands is returned as it is.
    evidence = replacement("hello there");
    evidence.adapter = adapterOf(Kind::generic, false, true);
    evidence.alternateAfterValues = {QStringLiteral("hello there")};
    EXPECT_EQ(PasteIntegrityEngine::verifyLanding(evidence).reason, "exact");
}

TEST(PasteIntegrityEngine, WholeReadableFieldToleratesOneTrailingLineBreak) {
    const struct {
        const char* before;
        TextRange range;
        bool owns;
    } cases[] = {
        {"abc", {0, 3}, true},       {"abc\r\n", {0, 3}, true}, {"abc\r", {0, 3}, true},  {"abc\n\n", {0, 3}, false},
        {"abc", {1, 2}, false},      {"abcd", {0, 3}, false},   {"ab", {0, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        PasteIntegrityLandingEvidence evidence;
        evidence.before = QString::fromUtf8(c.before);
        evidence.expectedRange = c.range;
        EXPECT_EQ(PasteIntegrityEngine::ownsWholeReadableField(evidence), c.owns);
    }
}

TEST(PasteIntegrityEngine, SlackListKindAndSemanticRows) {
    using B = PasteStructuralBlockKind;
    const auto document = [](std::initializer_list<B> kinds) {
        PasteStructuralDocument d;
        for (const B kind : kinds) d.blocks.emplace_back(kind, 0, QStringLiteral("row"), std::nullopt);
        return d;
    };
    EXPECT_EQ(PasteIntegrityEngine::homogeneousSlackListKind(std::nullopt), std::nullopt);
    EXPECT_EQ(PasteIntegrityEngine::homogeneousSlackListKind(document({B::paragraph})), std::nullopt);
    EXPECT_EQ(PasteIntegrityEngine::homogeneousSlackListKind(document({B::paragraph, B::ordered, B::ordered})),
              SlackTextyListVerificationKind::ordered);
    EXPECT_EQ(PasteIntegrityEngine::homogeneousSlackListKind(document({B::bullet, B::ordered})), std::nullopt);

    const auto generic = adapterOf(Kind::generic);
    EXPECT_EQ(PasteIntegrityEngine::semanticRows(QStringLiteral(" a \r\n\r\tb\t\n"), generic),
              (QStringList{"a", "b"}));
    const struct {
        const char* needle;
        const char* haystack;
        int count;
    } counts[] = {
        {"a\nb", "a\nb\nc\na\r\nb", 2},
        {"a\na", "a\na\na", 2}, // overlapping occurrences count
        {"\n \n", "a\nb", 0},
        {"a\nb\nc", "a\nb", 0},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.needle);
        EXPECT_EQ(PasteIntegrityEngine::semanticRowSequenceCount(QString::fromUtf8(c.needle),
                                                                 QString::fromUtf8(c.haystack), generic),
                  c.count);
    }
}

TEST(PasteIntegrityEngine, StructuralReplacementIgnoresClaudeListLineBreaksOnlyInTheBrowserComposer) {
    PasteStructuralDocument list;
    list.blocks.emplace_back(PasteStructuralBlockKind::bullet, 0, QStringLiteral("one"), std::nullopt);
    const QString claude = QStringLiteral("com.anthropic.claudefordesktop");
    const QString before = QStringLiteral("intro\n");
    const QString after = QStringLiteral("intro\n\none\n");
    const auto browser = PasteIntegrityEngine::structuralReplacementReadbackMatch(
        before, after, TextRange{6, 0}, list, adapterOf(Kind::browserRich), claude);
    const auto trimmed = list.readbackMatch(QStringLiteral("one"), adapterOf(Kind::browserRich));
    EXPECT_EQ(browser, trimmed);
    const auto native = PasteIntegrityEngine::structuralReplacementReadbackMatch(
        before, after, TextRange{6, 0}, list, adapterOf(Kind::nativeRich), claude);
    EXPECT_EQ(native, list.readbackMatch(QStringLiteral("\none\n"), adapterOf(Kind::nativeRich)));
    EXPECT_EQ(PasteIntegrityEngine::structuralReplacementReadbackMatch(before, QStringLiteral("other"), TextRange{6, 0},
                                                                       list, adapterOf(Kind::browserRich), claude),
              PasteStructuralReadbackMatch::mismatched);
}
