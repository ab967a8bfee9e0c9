#include "VeskKit/Paste/FieldRichnessClassifier.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

RichSelectionCapture htmlCapture(const QString& html, const QString& copied = "word") {
    RichSelectionCapture capture;
    capture.copiedPlainText = copied;
    capture.hasHTML = true;
    capture.html = html;
    return capture;
}

SurfaceProfile codex() {
    return SurfaceProfile(EditableSurfaceKind::codexComposer, SurfaceBundle::richChat, FieldRichness::richDetected,
                          false, true, {}, false, false, false);
}

} // namespace

TEST(FieldRichnessClassifier, ClassifiesCaptures) {
    using R = FieldRichness;
    struct Case {
        RichSelectionCapture capture;
        R expected;
        const char* label;
    };
    RichSelectionCapture rtf = htmlCapture("<span>word</span>");
    rtf.hasRTF = true;
    RichSelectionCapture appSpecific;
    appSpecific.copiedPlainText = "word";
    appSpecific.appSpecificTypes = {"slack/texty"};
    RichSelectionCapture plain;
    plain.copiedPlainText = "  word  ";
    RichSelectionCapture blank;
    blank.copiedPlainText = " \n ";
    RichSelectionCapture unreadableHTML;
    unreadableHTML.copiedPlainText = "word";
    unreadableHTML.hasHTML = true;

    const std::vector<Case> cases{
        {rtf, R::richDetected, "rtf"},
        {appSpecific, R::richDetected, "app specific"},
        {plain, R::plainOnly, "plain"},
        {blank, R::unknown, "blank"},
        {RichSelectionCapture{}, R::unknown, "nothing"},
        {unreadableHTML, R::richDetected, "unreadable html"},
        {htmlCapture("<meta charset=\"utf-8\"><span>word</span>"), R::plainOnly, "span"},
        {htmlCapture("<p>one<br>two</p>"), R::richDetected, "paragraph with break"},
        {htmlCapture("  <div><p>word</p></div>\n"), R::plainOnly, "one wrapped paragraph"},
        {htmlCapture("<div>a</div><div>b</div>"), R::richDetected, "two divs"},
        {htmlCapture("<span style=\"color: red\">word</span>"), R::richDetected, "colour style"},
        {htmlCapture("<span class=\"color-red\">word</span>"), R::plainOnly, "class named colour"},
        {htmlCapture("<P>one</P><BR>"), R::richDetected, "upper-case blocks"},
        {htmlCapture("<STRONG>word</STRONG>"), R::richDetected, "upper-case rich tag"},
        {htmlCapture("<body>word</body>"), R::plainOnly, "body is not b"},
        {htmlCapture("word<b"), R::plainOnly, "tag cut at the end"},
        {htmlCapture("<a\thref=x>word</a>"), R::richDetected, "link with tab"},
        {htmlCapture("<span>  </span>", "  "), R::unknown, "plain html, blank copy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawValue(FieldRichnessClassifier::classify(c.capture)).toStdString(), rawValue(c.expected).toStdString()) << c.label;
}

TEST(FieldRichnessClassifier, PriorsOnlyUpgrade) {
    using R = FieldRichness;
    EXPECT_EQ(FieldRichnessClassifier::combineWithUpgradeOnlyPriors(R::plainOnly, {R::unknown, std::nullopt}), R::plainOnly);
    EXPECT_EQ(FieldRichnessClassifier::combineWithUpgradeOnlyPriors(R::plainOnly, {std::nullopt, R::richDetected}),
              R::richDetected);
    EXPECT_EQ(FieldRichnessClassifier::combineWithUpgradeOnlyPriors(R::unknown, {R::plainOnly}), R::unknown);
    EXPECT_EQ(FieldRichnessClassifier::combineWithUpgradeOnlyPriors(R::richDetected, {}), R::richDetected);
}

TEST(WholeFieldPlainReplacementDecision, Table) {
    using R = FieldRichness;
    using W = WholeFieldPlainReplacementDecision;
    const SurfaceProfile allows(EditableSurfaceKind::generic, SurfaceBundle::browserPlain, R::unknown, true, false, {},
                                false, false, false);
    const SurfaceProfile refuses = codex();
    struct Case {
        R measured;
        bool guard;
        std::optional<SurfaceProfile> profile;
        W::Value expected;
    };
    const std::vector<Case> cases{
        {R::plainOnly, true, std::nullopt, W::allowPlain},   {R::richDetected, true, std::nullopt, W::refuseRich},
        {R::unknown, true, std::nullopt, W::refuseUnknown},  {R::unknown, false, std::nullopt, W::allowPlain},
        {R::richDetected, false, allows, W::allowPlain},     {R::unknown, true, allows, W::refuseUnknown},
        {R::plainOnly, true, refuses, W::refusePolicy},      {R::unknown, false, refuses, W::refusePolicy},
        {R::richDetected, false, refuses, W::refuseRich},
    };
    for (const auto& c : cases)
        EXPECT_EQ(W::name(W::decide(c.measured, c.guard, c.profile)), W::name(c.expected))
            << rawValue(c.measured).toStdString() << " guard=" << c.guard << " profile=" << c.profile.has_value();
}

TEST(VerifiedBasicProsePlainSplice, OnlyBasicProseInTheCodexComposer) {
    RichSelectionCapture plain;
    plain.copiedPlainText = "Hello there. Thanks";
    const auto ok = [&](const SurfaceProfile& profile, const RichSelectionCapture& capture, const QString& replacement) {
        return VerifiedBasicProsePlainSplice::canRepresent(profile, capture, "Hello there. Thanks", "there",
                                                           replacement, "Hello " + replacement + ". Thanks");
    };
    EXPECT_TRUE(ok(codex(), plain, "friend"));
    auto other = codex();
    other.surfaceKind = EditableSurfaceKind::claudeComposer;
    EXPECT_FALSE(ok(other, plain, "friend"));
    RichSelectionCapture rich = plain;
    rich.hasRTF = true;
    EXPECT_FALSE(ok(codex(), rich, "friend"));
    EXPECT_FALSE(ok(codex(), plain, "- item"));
    EXPECT_FALSE(ok(codex(), plain, "# Heading"));
    EXPECT_FALSE(ok(codex(), plain, "**bold**"));
    EXPECT_FALSE(VerifiedBasicProsePlainSplice::canRepresent(codex(), plain, "", "there", "friend", "friend"));
}
