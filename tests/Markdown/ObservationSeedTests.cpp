#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/Paste/PasteSpanObservation.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace std::chrono_literals;
namespace sim = vesk::platform::sim;

namespace {

LastVeskPasteCandidate helloCandidate() {
    LastVeskPasteCandidate candidate;
    candidate.fieldSignature.appBundleID = QStringLiteral("com.example.notes");
    candidate.fieldSignature.role = QStringLiteral("AXTextArea");
    candidate.fullValueBefore = QStringLiteral("Say");
    candidate.fullValueAfter = QStringLiteral("Say hello");
    candidate.insertedText = QStringLiteral(" hello");
    candidate.semanticText = QStringLiteral("hello");
    candidate.leadingBoundaryText = QStringLiteral(" ");
    candidate.storedRange = TextRange{3, 6};
    candidate.selectedRangeAfter = TextRange{9, 0};
    return candidate;
}

TEST(ObservationSeed, RangesOfThePasteAndTheDictation) {
    const auto seed = PasteSpanLocator::makeObservationSeed(helloCandidate());
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->insertedRange, (TextRange{3, 6}));
    EXPECT_EQ(seed->insertedText, QStringLiteral(" hello"));
    EXPECT_EQ(seed->veskRange, (TextRange{4, 5}));
    EXPECT_EQ(seed->veskText, QStringLiteral("hello"));
    EXPECT_EQ(seed->selectedRangeAfter, (TextRange{9, 0}));

    auto mismatched = helloCandidate();
    mismatched.leadingBoundaryText = QStringLiteral("\n");
    EXPECT_EQ(PasteSpanLocator::makeObservationSeed(mismatched)->veskRange, (TextRange{3, 6}));

    auto noAfter = helloCandidate();
    noAfter.fullValueAfter.reset();
    EXPECT_FALSE(PasteSpanLocator::makeObservationSeed(noAfter));
    auto pastEnd = helloCandidate();
    pastEnd.storedRange = TextRange{3, 7};
    EXPECT_FALSE(PasteSpanLocator::makeObservationSeed(pastEnd));

    auto whole = helloCandidate();
    whole.fullValueAfter = QStringLiteral("**hello**\n");
    whole.semanticText = QStringLiteral("**hello**");
    whole.verifiedWholeFieldCanonicalMarkdown = whole.deliveredCanonicalMarkdown = QStringLiteral("**hello**");
    whole.storedRange = TextRange{0, 5};
    whole.isProvisional = false;
    EXPECT_EQ(PasteSpanLocator::makeObservationSeed(whole)->veskRange, (TextRange{0, 10}));
    whole.isProvisional = true;
    EXPECT_EQ(PasteSpanLocator::makeObservationSeed(whole)->insertedRange, (TextRange{0, 5}));
}

TEST(ObservationSeed, DeveloperChatCanonicalSpan) {
    PasteIntegrityAdapter chat;
    chat.kind = PasteIntegrityAdapterKind::developerChat;
    auto candidate = helloCandidate();
    candidate.deliveredCanonicalMarkdown = QStringLiteral("Say hello");
    candidate.storedRange = TextRange{4, 5};
    EXPECT_TRUE(PasteSpanLocator::isDeveloperChatCanonicalSpan(candidate, chat));
    EXPECT_FALSE(PasteSpanLocator::isDeveloperChatCanonicalSpan(candidate, PasteIntegrityAdapter()));
    candidate.deliveredCanonicalMarkdown = QStringLiteral("hello");
    candidate.storedRange = TextRange{0, 5};
    EXPECT_FALSE(PasteSpanLocator::isDeveloperChatCanonicalSpan(candidate, chat)) << "the whole document";
}

TEST(ObservationSeed, StructureObservationJson) {
    const NativeContentStructureObservation fingerprint{QStringLiteral("abc")};
    EXPECT_EQ(fingerprint.toJson(), nlohmann::json::parse(R"({"fingerprint":{"_0":"abc"}})"));
    EXPECT_EQ(NativeContentStructureObservation().toJson(), nlohmann::json::parse(R"({"unavailable":{}})"));
    EXPECT_EQ(NativeContentStructureObservation::fromJson(fingerprint.toJson()), fingerprint);
    EXPECT_EQ(NativeContentStructureObservation::fromJson(nlohmann::json::parse(R"({"unavailable":{},"other":1})")),
              NativeContentStructureObservation());
    for (const char* bad : {R"({})", R"({"fingerprint":{"_0":"a"},"unavailable":{}})", R"({"fingerprint":{}})",
                            R"({"fingerprint":{"_0":1}})", R"([])"}) {
        EXPECT_THROW(NativeContentStructureObservation::fromJson(nlohmann::json::parse(bad)), JsonDecodeError) << bad;
    }
}

class SelectedRangeTest : public ::testing::Test {
protected:
    void TearDown() override { SlackAccessibilityPolicy::resetForTesting(); }

    ManualClock clock;
    sim::SimDesktop desktop{clock};
};

TEST_F(SelectedRangeTest, ReadsAndWritesTheSelection) {
    clock.setAutoAdvance(true);
    auto& notes = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.example.notes"), "Notes"));
    auto& field = notes.addTextArea(QStringLiteral("Dear Ann"));
    auto& ax = desktop.accessibility();
    auto& workspace = desktop.workspace();
    const auto element = desktop.handle(field);

    EXPECT_TRUE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{5, 3}, element));
    EXPECT_EQ(PasteSpanLocator::selectedRange(ax, workspace, element), (TextRange{5, 3}));
    EXPECT_FALSE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{2, -1}, element));
    EXPECT_FALSE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{-1, 1}, element));
    EXPECT_EQ(PasteSpanLocator::selectedRange(ax, workspace, element), (TextRange{5, 3}));

    auto& slack = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.tinyspeck.slackmacgap"), "Slack"));
    auto& composer = slack.addTextArea(QStringLiteral("hi"));
    const auto before = composer.selection();
    SlackAccessibilityPolicy::apply(true);
    EXPECT_FALSE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{0, 1}, desktop.handle(composer)));
    EXPECT_EQ(composer.selection(), before);
}

TEST_F(SelectedRangeTest, MailComposerIsSelectedThroughItsMarkers) {
    clock.setAutoAdvance(true);
    auto& mail = desktop.launch(sim::HostSpec::mail());
    auto& body = sim::MarkerDocument::addMailCompose(mail, QStringLiteral("Dear Ann,\nsee you"));
    auto& ax = desktop.accessibility();
    auto& workspace = desktop.workspace();
    const auto element = body.handle();

    EXPECT_TRUE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{5, 3}, element));
    EXPECT_EQ(PasteSpanLocator::selectedRange(ax, workspace, element), (TextRange{5, 3}));
    EXPECT_FALSE(PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{15, 5}, element));
    EXPECT_TRUE(PasteSpanLocator::settleSelection(ax, workspace, element, TextRange{5, 3}, clock, {}));
}

TEST_F(SelectedRangeTest, SettleWaitPollsFiveTimesAtMost) {
    clock.setAutoAdvance(true);
    auto& notes = desktop.launch(sim::HostSpec::nativeApp(QStringLiteral("com.example.notes"), "Notes"));
    auto& field = notes.addTextArea(QStringLiteral("Dear Ann"));
    auto& ax = desktop.accessibility();
    auto& workspace = desktop.workspace();
    const auto element = desktop.handle(field);

    PasteSpanLocator::setSelectedRange(ax, workspace, TextRange{0, 4}, element);
    auto start = clock.uptime();
    EXPECT_TRUE(PasteSpanLocator::settleSelection(ax, workspace, element, TextRange{0, 4}, clock, {}));
    EXPECT_EQ(clock.uptime() - start, 0ms) << "already selected: the first poll comes at once";

    start = clock.uptime();
    EXPECT_FALSE(PasteSpanLocator::settleSelection(ax, workspace, element, TextRange{5, 3}, clock, {}));
    EXPECT_EQ(clock.uptime() - start, 80ms) << "0 + 8 + 16 + 24 + 32 ms";

    CancellationSource source;
    source.cancel();
    start = clock.uptime();
    EXPECT_FALSE(PasteSpanLocator::settleSelection(ax, workspace, element, TextRange{0, 4}, clock, source.token()));
    EXPECT_EQ(clock.uptime() - start, 0ms);
}

} // namespace
