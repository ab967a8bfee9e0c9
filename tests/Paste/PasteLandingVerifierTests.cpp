#include "Platform/Clock.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Paste/PasteLandingVerifier.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

using Outcome = PasteLandingOutcome;
using Surface = PasteLandingSurfaceKind;

PasteLandingExpectation expectation(QString expected, std::optional<QString> readback,
                                    std::optional<TextRange> range = {}, Surface surface = Surface::generic,
                                    bool wrongHostChange = false) {
    return PasteLandingExpectation{std::move(expected), std::move(readback), range, surface, wrongHostChange};
}

PasteLandingVerifiedReadback fullReadback() {
    PasteLandingVerifiedReadback readback;
    readback.fieldSignature.appBundleID = QStringLiteral("com.example.editor");
    readback.fieldSignature.appName = QStringLiteral("Editor");
    readback.fieldSignature.role = QStringLiteral("AXTextArea");
    readback.elementIdentity = 18446744073709551615ull;
    readback.windowIdentity = 7;
    readback.fullValueAfter = QStringLiteral("hello there");
    readback.selectedRangeAfter = TextRange{11, 0};
    readback.caretRangeAfter = TextRange{11, 0};
    readback.verifiedWholeFieldCanonicalMarkdown = QStringLiteral("hello there");
    readback.verifiedNativeSourceTarget = DiscordEmojiReadback::InsertedTarget{{0, 5}, QStringLiteral("hello")};
    readback.richContentFingerprint = QStringLiteral("fp");
    readback.nativeStructure = NativeContentStructureObservation{QStringLiteral("structure")};
    return readback;
}

} // namespace

TEST(PasteLandingVerifier, OutcomeTable) {
    struct Case {
        const char* name;
        PasteLandingExpectation expectation;
        Outcome outcome;
    };
    const QString twice = QStringLiteral("hi and hi");
    const std::vector<Case> cases{
        {"no readback", expectation("a", std::nullopt, {}, Surface::generic, true), Outcome::unverifiable},
        {"empty readback", expectation("a", QString()), Outcome::mismatched},
        {"empty expectation", expectation("", "abc", {}, Surface::generic, true), Outcome::unverifiable},
        {"found twice without a range", expectation("hi", twice), Outcome::landed},
        {"at its range", expectation("hi", twice, TextRange{7, 2}), Outcome::landed},
        {"elsewhere than its range", expectation("hi", twice, TextRange{2, 2}), Outcome::mismatched},
        {"elsewhere in the chat composer", expectation("hi", twice, TextRange{2, 2}, Surface::slackTexty),
         Outcome::unverifiable},
        {"elsewhere on the canvas", expectation("hi", twice, TextRange{2, 2}, Surface::sheetsCanvas),
         Outcome::unverifiable},
        {"wrong change on the canvas", expectation("hi", twice, TextRange{2, 2}, Surface::sheetsCanvas, true),
         Outcome::mismatched},
        {"empty range at the end", expectation("hi", twice, TextRange{9, 0}, Surface::slackTexty),
         Outcome::unverifiable},
        {"negative location", expectation("hi", twice, TextRange{-1, 2}), Outcome::mismatched},
        {"past the end", expectation("hi", twice, TextRange{8, 2}), Outcome::mismatched},
        {"decomposed readback at its range", expectation("caf\u00e9", "a cafe\u0301", TextRange{2, 5}),
         Outcome::landed},
        {"decomposed readback anywhere", expectation("caf\u00e9", "a cafe\u0301!"), Outcome::landed},
    };
    for (const auto& c : cases) EXPECT_EQ(PasteLandingVerifier::outcome(c.expectation), c.outcome) << c.name;
}

TEST(PasteLandingVerifier, JudgesAfterTheSettleDelay) {
    ManualClock clock;
    auto task = PasteLandingVerifier::verify(clock, expectation("hi", QStringLiteral("hi")));
    EXPECT_FALSE(task.isReady());
    clock.advance(119ms);
    EXPECT_FALSE(task.isReady());
    clock.advance(1ms);
    const PasteLandingReport report = test::runSync(std::move(task));
    EXPECT_EQ(report, (PasteLandingReport{Outcome::landed, QStringLiteral("ax_readback"), 120, {}, {}}));

    // Judged the moment the delay ends, whatever the caller does after.
    auto unread = PasteLandingVerifier::verify(clock, expectation("hi", std::nullopt));
    clock.advance(200ms);
    EXPECT_EQ(test::runSync(std::move(unread)),
              (PasteLandingReport{Outcome::unverifiable, QStringLiteral("none"), 120, {}, {}}));
}

TEST(PasteLandingVerifier, CancelledWaitStillReports) {
    ManualClock clock;
    CancellationSource cancel;
    auto task = PasteLandingVerifier::verify(clock, expectation("hi", QStringLiteral("ho")), cancel.token());
    clock.advance(30ms);
    cancel.cancel();
    const PasteLandingReport report = test::runSync(std::move(task));
    EXPECT_EQ(report.outcome, Outcome::mismatched);
    EXPECT_EQ(report.latencyMs, 30);
}

TEST(PasteLandingRecords, RawValuesAreExact) {
    for (auto kind : {PasteIntegrityMatchKind::exact, PasteIntegrityMatchKind::normalizedLineEndings,
                      PasteIntegrityMatchKind::terminalNewline, PasteIntegrityMatchKind::newlineOnly,
                      PasteIntegrityMatchKind::structural, PasteIntegrityMatchKind::structuralUnobservable,
                      PasteIntegrityMatchKind::fieldUnchanged, PasteIntegrityMatchKind::wrongMutation,
                      PasteIntegrityMatchKind::unreadable, PasteIntegrityMatchKind::targetMismatch})
        EXPECT_EQ(fromRaw<PasteIntegrityMatchKind>(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(PasteIntegrityMatchKind::structuralUnobservable), "structural_unobservable");
    EXPECT_EQ(rawValue(PasteMutationTruth::changedAsExpected), "changed_as_expected");
    EXPECT_EQ(rawValue(PasteMutationTruth::changedIncorrectly), "changed_incorrectly");
    EXPECT_EQ(rawValue(PasteSelectionProofOrigin::strictSlackAXWholeField), "strict_slack_ax_whole_field");
    EXPECT_EQ(rawValue(PasteSelectionProofOrigin::invocationBoundRange), "invocation_bound_range");
    EXPECT_EQ(fromRaw<PasteMutationTruth>(u"changedAsExpected"), std::nullopt);
    EXPECT_EQ(fromRaw<PasteLandingOutcome>(u"Landed"), std::nullopt);
    EXPECT_EQ(fromRaw<PasteLandingOutcome>(u"landed "), std::nullopt);
}

TEST(PasteLandingRecords, ReportEncodesOnlyPresentKeys) {
    const PasteLandingReport bare{Outcome::mismatched, QStringLiteral("none"), 123, {}, {}};
    const nlohmann::json encoded = bare.toJson();
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"outcome":"mismatched","method":"none","latencyMs":123})"));
    EXPECT_EQ(PasteLandingReport::fromJson(encoded), bare);

    const PasteLandingReport full{Outcome::landed, QStringLiteral("ax_readback"), 5, QStringLiteral("exact_match"),
                                  fullReadback()};
    const auto decoded = PasteLandingReport::fromJson(decodeJson(encodeJson(full.toJson())));
    EXPECT_EQ(decoded, full);
    EXPECT_EQ(full.toJson()["verifiedReadback"]["verifiedNativeSourceTarget"],
              nlohmann::json::parse(R"({"range":{"location":0,"length":5},"nativeSemanticText":"hello"})"));
}

TEST(PasteLandingRecords, DecodingRules) {
    const auto report = [](const char* text) { return PasteLandingReport::fromJson(nlohmann::json::parse(text)); };
    EXPECT_THROW(report(R"({"outcome":"landed ","method":"none","latencyMs":1})"), JsonDecodeError);
    EXPECT_THROW(report(R"({"outcome":"LANDED","method":"none","latencyMs":1})"), JsonDecodeError);
    EXPECT_THROW(report(R"({"outcome":"landed","latencyMs":1})"), JsonDecodeError);
    EXPECT_THROW(report(R"({"outcome":"landed","method":"none","latencyMs":true})"), JsonDecodeError);
    const auto lenient =
        report(R"({"outcome":"landed","method":"none","latencyMs":1,"integrityReason":null,"extra":[1]})");
    EXPECT_EQ(lenient.integrityReason, std::nullopt);

    nlohmann::json readback = fullReadback().toJson();
    readback.erase("windowIdentity");
    EXPECT_EQ(PasteLandingVerifiedReadback::fromJson(readback).windowIdentity, std::nullopt);
    readback.erase("elementIdentity");
    EXPECT_THROW(PasteLandingVerifiedReadback::fromJson(readback), JsonDecodeError);
}

TEST(PasteLandingRecords, WholeFieldCanonicalProof) {
    PasteLandingVerifiedReadback readback = fullReadback();
    EXPECT_TRUE(readback.provesWholeFieldCanonical(QStringLiteral("hello there")));
    EXPECT_FALSE(readback.provesWholeFieldCanonical(QStringLiteral("hello")));
    EXPECT_FALSE(readback.provesWholeFieldCanonical(std::nullopt));
    readback.verifiedWholeFieldCanonicalMarkdown = QString();
    EXPECT_FALSE(readback.provesWholeFieldCanonical(QString()));
    readback.verifiedWholeFieldCanonicalMarkdown.reset();
    EXPECT_FALSE(readback.provesWholeFieldCanonical(std::nullopt));
}

TEST(PasteLandingRecords, EvidenceEqualityKeepsOrder) {
    PasteIntegrityLandingEvidence a;
    a.alternateAfterValues = {QStringLiteral("one"), QStringLiteral("two")};
    PasteIntegrityLandingEvidence b = a;
    EXPECT_EQ(a, b);
    b.alternateAfterValues = {QStringLiteral("two"), QStringLiteral("one")};
    EXPECT_NE(a, b);
    const PasteSelectionIntegrityOutcome verified{PasteSelectionIntegrityOutcome::Verified{TextRange{0, 3}}};
    EXPECT_TRUE(verified.isVerified());
    EXPECT_FALSE(PasteSelectionIntegrityOutcome{PasteSelectionIntegrityOutcome::Rejected{"copy_mismatch"}}.isVerified());
}
