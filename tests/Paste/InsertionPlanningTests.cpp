#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Dictation/DictationInsertionPlanner.h"
#include "VeskKit/Dictation/DictationJoinRewrite.h"
#include "VeskKit/Dictation/DictationPasteTargetPlanner.h"
#include "VeskKit/Dictation/FrontmostAppResolver.h"
#include "VeskKit/Paste/KeyboardTyper.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasterError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using P = DictationInsertionPlan;

const QChar LF = u'\n';

QString lines(const char* text) {
    return QString::fromUtf8(text).replace(u'~', LF);
}

PrePasteSnapshot caretSnapshot(const QString& value, std::int64_t caret, const QString& bundle = QStringLiteral("com.example.notes")) {
    PrePasteSnapshot snapshot;
    snapshot.fieldSignature.appBundleID = bundle;
    snapshot.fieldSignature.role = QStringLiteral("AXTextArea");
    snapshot.fullValueBefore = value;
    snapshot.caretRangeBefore = TextRange{caret, 0};
    return snapshot;
}

TEST(PasteBoundaryPlanner, TheSpaceRuleJoinsWordsButNotPunctuation) {
    struct Case {
        const char* name;
        std::optional<QString> value;
        std::optional<TextRange> range;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"after a word at the end", QStringLiteral("Hello"), TextRange{5, 0}, QStringLiteral("there"),
         QStringLiteral(" there ")},
        {"a sentence end at the end", QStringLiteral("Hello"), TextRange{5, 0}, QStringLiteral("there."),
         QStringLiteral(" there.")},
        {"before a full stop", QStringLiteral("Hello."), TextRange{5, 0}, QStringLiteral("world"),
         QStringLiteral(" world")},
        {"after an opener", QStringLiteral("(x)"), TextRange{1, 0}, QStringLiteral("note"), QStringLiteral("note ")},
        {"an empty field", QString(), std::nullopt, QStringLiteral("Hi"), QStringLiteral("Hi ")},
        {"an empty field, sentence end", QString(), std::nullopt, QStringLiteral("Hi!"), QStringLiteral("Hi!")},
        {"value unknown", std::nullopt, std::nullopt, QStringLiteral("Hi."), QStringLiteral("Hi. ")},
        {"value unknown, ends blank", std::nullopt, std::nullopt, QStringLiteral("Hi "), QStringLiteral("Hi ")},
        {"begins with a comma", QStringLiteral("Hello"), TextRange{5, 0}, QStringLiteral(", then"),
         QStringLiteral(", then ")},
        {"after a space", QStringLiteral("Hello "), TextRange{6, 0}, QStringLiteral("you"), QStringLiteral("you ")},
        {"before a closing curly quote", QStringLiteral("say \u201Cx\u201D"), TextRange{6, 0}, QStringLiteral("y"),
         QStringLiteral(" y")},
        {"empty text", QStringLiteral("Hello"), TextRange{5, 0}, QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteBoundaryPlanner::plan(c.text, c.value, c.range, true).insertionText(), c.expected) << c.name;
    }
    // Without the document-end rule nothing trails at the end.
    EXPECT_EQ(PasteBoundaryPlanner::plan(QStringLiteral("there"), QStringLiteral("Hello"), TextRange{5, 0}, false),
              (P{QStringLiteral("there"), QStringLiteral(" "), QString()}));
}

TEST(PasteBoundaryPlanner, TheLineBreakRuleKeepsTheBreaksOfTheReplacedSpan) {
    const QString value = lines("Intro~~old text~~Outro");
    const TextRange span{5, 12}; // "~~old text~~"
    EXPECT_EQ(PasteBoundaryPlanner::lineSeparatorPlan(QStringLiteral("new text"), value, span),
              (P{QStringLiteral("new text"), lines("~~"), lines("~~")}));
    EXPECT_EQ(PasteBoundaryPlanner::lineSeparatorPlan(lines("~new text"), value, span),
              (P{lines("~new text"), lines("~"), lines("~~")}));
    const QString atStart = lines("~~old~~Outro");
    EXPECT_EQ(PasteBoundaryPlanner::lineSeparatorPlan(QStringLiteral("new"), atStart, TextRange{0, 7}),
              (P{QStringLiteral("new"), QString(), lines("~~")}));
    // CR LF is one character.
    const QString crlf = QStringLiteral("A\r\n\r\nB\r\n\r\nC");
    EXPECT_EQ(PasteBoundaryPlanner::lineSeparatorPlan(QStringLiteral("X"), crlf, TextRange{1, 9}),
              (P{QStringLiteral("X"), QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n\r\n")}));
    for (const auto& range : {std::optional<TextRange>{}, std::optional(TextRange{5, 0}),
                              std::optional(TextRange{-1, 3}), std::optional(TextRange{20, 9})}) {
        EXPECT_EQ(PasteBoundaryPlanner::lineSeparatorPlan(QStringLiteral("x"), value, range),
                  (P{QStringLiteral("x"), {}, {}}));
    }
    EXPECT_EQ(PasteBoundaryPlanner::preservingSurroundingLineSeparators(QStringLiteral("new text"), value, span),
              lines("~~new text~~"));
}

TEST(PasteBoundaryPlanner, ReplacementPlansCombineBothRules) {
    const QString value = QStringLiteral("say hello world");
    EXPECT_EQ(PasteBoundaryPlanner::replacementPlan(QStringLiteral("hi"), value, TextRange{4, 5}, true, true),
              (P{QStringLiteral("hi"), {}, {}}));
    EXPECT_EQ(PasteBoundaryPlanner::replacementPlan(QStringLiteral("hi"), QStringLiteral("sayhelloworld"),
                                                    TextRange{3, 5}, false, false),
              (P{QStringLiteral("hi"), QStringLiteral(" "), QStringLiteral(" ")}));
    const QString paragraphs = lines("Intro~~old~~Outro");
    EXPECT_EQ(PasteBoundaryPlanner::replacementPlan(QStringLiteral("new"), paragraphs, TextRange{5, 7}, false, true),
              (P{QStringLiteral("new"), lines("~~"), lines("~~")}));
}

TEST(PasteBoundaryPlanner, TheAuthoredEnvelopeMovesLineBreaksIntoTheBoundaries) {
    const QString value = lines("A~~B~~C");
    EXPECT_EQ(PasteBoundaryPlanner::sourceBoundAuthoredEnvelope(lines("~X~"), value, TextRange{1, 5}, {}, {}),
              (P{QStringLiteral("X"), lines("~"), lines("~")}));
    EXPECT_EQ(PasteBoundaryPlanner::sourceBoundAuthoredEnvelope(lines("~X~"), value, TextRange{0, 0}, QStringLiteral("<"),
                                                                QStringLiteral(">")),
              (P{lines("~X~"), QStringLiteral("<"), QStringLiteral(">")}));
}

TEST(PasteBoundaryPlanner, TheInlineSpaceEnvelopeWidensOverSpacesOnly) {
    using E = PasteBoundaryPlanner::InlineSpaceEnvelope;
    const QString value = QStringLiteral("say hello world");
    EXPECT_EQ(PasteBoundaryPlanner::inlineSpaceEnvelope(value, TextRange{4, 5}),
              (E{TextRange{3, 7}, QStringLiteral(" "), QStringLiteral(" ")}));
    EXPECT_EQ(PasteBoundaryPlanner::inlineSpaceEnvelope(value, TextRange{0, 3}),
              (E{TextRange{0, 4}, QString(), QStringLiteral(" ")}));
    EXPECT_FALSE(PasteBoundaryPlanner::inlineSpaceEnvelope(lines("a b~c d"), TextRange{2, 3}));
    EXPECT_FALSE(PasteBoundaryPlanner::inlineSpaceEnvelope(QStringLiteral("a    b"), TextRange{2, 2}));
    EXPECT_FALSE(PasteBoundaryPlanner::inlineSpaceEnvelope(QStringLiteral("a\tword\tb"), TextRange{2, 4}));
    EXPECT_FALSE(PasteBoundaryPlanner::inlineSpaceEnvelope(value, TextRange{10, 9}));
}

TEST(PasteBoundaryPlanner, SourceMarkdownReplacementFindsOneUnambiguousTarget) {
    const QString twice = QStringLiteral("Body text and Body text");
    EXPECT_FALSE(PasteBoundaryPlanner::sourceMarkdownReplacementPlan(twice, QStringLiteral("Body text"),
                                                                      QStringLiteral("New body"), std::nullopt, false));
    // A usable preferred range settles the ambiguity.
    const auto preferred = PasteBoundaryPlanner::sourceMarkdownReplacementPlan(
        twice, QStringLiteral("Body text"), QStringLiteral("New"), TextRange{14, 9}, false);
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->canonicalSourceAfter, QStringLiteral("Body text and New"));

    const QString source = QStringLiteral("# Title~~Body text~~End").replace(u'~', LF);
    const auto once = PasteBoundaryPlanner::sourceMarkdownReplacementPlan(source, QStringLiteral("Body text"),
                                                                          QStringLiteral("New body"), std::nullopt, false);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->targetRangeAfter, (TextRange{9, 8}));
    EXPECT_EQ(once->canonicalSourceAfter, QStringLiteral("# Title~~New body~~End").replace(u'~', LF));

    const auto keepsBreaks = PasteBoundaryPlanner::sourceMarkdownReplacementPlan(
        source, lines("~~Body text~~"), QStringLiteral("New body"), std::nullopt, true);
    ASSERT_TRUE(keepsBreaks);
    EXPECT_EQ(keepsBreaks->canonicalSourceAfter, source.left(7) + lines("~~New body~~") + QStringLiteral("End"));
    EXPECT_EQ(keepsBreaks->targetRangeAfter, (TextRange{9, 8}));
}

TEST(PasteBoundaryPlanner, AFreshTargetNeverSplitsASurrogatePair) {
    const QString source = QStringLiteral("a\U0001F600b");
    EXPECT_EQ(PasteBoundaryPlanner::freshSourceMarkdownTargetRange(source, source, TextRange{1, 2},
                                                                   QStringLiteral("\U0001F600")),
              (TextRange{1, 2}));
    EXPECT_FALSE(PasteBoundaryPlanner::freshSourceMarkdownTargetRange(source, source, TextRange{0, 2},
                                                                      source.left(2)));
    EXPECT_FALSE(PasteBoundaryPlanner::freshSourceMarkdownTargetRange(source, QStringLiteral("other"),
                                                                      TextRange{0, 1}, QStringLiteral("a")));
}

TEST(DictationInsertionPlanner, PlansFromTheSnapshotAndLeavesASelectionUnpadded) {
    EXPECT_EQ(DictationInsertionPlanner::insertionText(QStringLiteral("there"), caretSnapshot(QStringLiteral("Hello"), 5)),
              QStringLiteral(" there "));
    EXPECT_EQ(DictationInsertionPlanner::insertionText(QStringLiteral("there"), std::nullopt), QStringLiteral("there "));

    auto selected = caretSnapshot(QStringLiteral("say hello world"), 0);
    selected.caretRangeBefore.reset();
    selected.selectedRangeBefore = TextRange{4, 5};
    EXPECT_EQ(DictationInsertionPlanner::insertionPlan(QStringLiteral("hi"), selected, false),
              (P{QStringLiteral("hi"), {}, {}}));
    EXPECT_EQ(DictationInsertionPlanner::insertionPlan(QStringLiteral("hi"), selected, true),
              (P{QStringLiteral("hi"), {}, {}})); // spaces around the selection already
}

TEST(DictationInsertionPlanner, ASurfaceOrANativeDocumentCanSupplyTheBoundary) {
    // An empty composer rendered as U+FEFF and a line feed.
    auto composer = caretSnapshot(QStringLiteral("\uFEFF\n"), 1, QStringLiteral("com.hnc.Discord"));
    const CaretBoundarySourceResolver emptyComposer = [](const QString& bundle, const HostFieldSignature&,
                                                         const std::optional<QString>& value,
                                                         const std::optional<TextRange>& range, const QString&) {
        if (bundle == QStringLiteral("com.hnc.Discord") && value == QStringLiteral("\uFEFF\n")) {
            return CaretBoundarySource{QStringLiteral("\n"), TextRange{0, 0}};
        }
        return CaretBoundarySource{value, range};
    };
    EXPECT_EQ(DictationInsertionPlanner::insertionText(QStringLiteral("hi"), composer, emptyComposer),
              QStringLiteral("hi"));

    // A rendered editor whose native source holds a word before the caret.
    auto rendered = caretSnapshot(QStringLiteral("Title"), 5);
    rendered.nativeCaretBoundary =
        NativeCaretBoundaryObservation{QStringLiteral("Title"), TextRange{5, 0}, QStringLiteral("# Title "),
                                       TextRange{8, 0}, std::nullopt};
    EXPECT_TRUE(rendered.nativeCaretBoundary->matches(rendered));
    EXPECT_EQ(DictationInsertionPlanner::insertionText(QStringLiteral("two"), rendered), QStringLiteral("two "));

    auto withSelection = rendered;
    withSelection.selectedRangeBefore = TextRange{0, 1};
    EXPECT_FALSE(rendered.nativeCaretBoundary->matches(withSelection));
}

TEST(DictationPasteTargetPlanner, OneDecisionTable) {
    const QString a = QStringLiteral("com.example.a");
    const QString b = QStringLiteral("com.example.b");
    const auto snapshotA = caretSnapshot(QStringLiteral("x"), 1, a);
    using D = DictationPasteTargetDecision;
    struct Case {
        const char* name;
        bool orbEngaged;
        std::optional<PrePasteSnapshot> snapshot;
        std::optional<QString> fallback;
        bool focusedEditable;
        std::optional<QString> guarded;
        std::optional<QString> replay;
        D expected;
    };
    const Case cases[] = {
        {"an engaged orb keeps the text", true, snapshotA, a, true, a, b, D{}},
        {"the snapshot wins without a focused field", false, snapshotA, std::nullopt, false, std::nullopt,
         std::nullopt, D{a, snapshotA, std::nullopt, false}},
        {"a guarded blind paste", false, std::nullopt, a, false, a, std::nullopt, D{a, std::nullopt, std::nullopt, true}},
        {"a focused fallback", false, std::nullopt, a, true, b, std::nullopt, D{a, std::nullopt, std::nullopt, false}},
        {"a fallback without a focused field or guard", false, std::nullopt, a, false, b, std::nullopt, D{}},
        {"a replay from another application", false, snapshotA, std::nullopt, true, std::nullopt, b,
         D{std::nullopt, std::nullopt, DictationDeliveryOutcome::Reason::focusChanged, false}},
        {"a replay from the same application", false, snapshotA, std::nullopt, true, std::nullopt, a,
         D{a, snapshotA, std::nullopt, false}},
        {"a replay and no target", false, std::nullopt, std::nullopt, true, std::nullopt, b, D{}},
    };
    for (const auto& c : cases) {
        const auto decision = DictationPasteTargetPlanner::decision(c.orbEngaged, c.snapshot, c.fallback,
                                                                    c.focusedEditable, c.guarded, c.replay);
        EXPECT_EQ(decision, c.expected) << c.name;
        EXPECT_EQ(decision.shouldAttemptHostPaste(), c.expected.targetBundleID.has_value()) << c.name;
    }
}

TEST(DictationJoinRewritePlanner, JoinsOnlyWhenTheDirectiveIsProvenAtTheCaret) {
    using J = DictationJoinRewrite;
    const auto helloSpace = caretSnapshot(QStringLiteral("Hello "), 6);
    const auto hello = caretSnapshot(QStringLiteral("Hello"), 5);
    auto selectedCaret = helloSpace;
    selectedCaret.selectedRangeBefore = TextRange{6, 0};
    const QString space = QStringLiteral(" ");
    struct Case {
        const char* name;
        std::optional<QString> directive;
        QString text;
        std::optional<PrePasteSnapshot> snapshot;
        J expected;
    };
    const Case cases[] = {
        {"the space before the caret goes", space, QStringLiteral(", and then"), helloSpace,
         J{QStringLiteral(", and then "), 1}},
        {"no space before the caret", space, QStringLiteral(", and then"), hello, J{QStringLiteral("And then"), 0}},
        {"a full stop does not join", space, QStringLiteral(". Next"), helloSpace, J{QStringLiteral(". Next"), 0}},
        {"no directive", std::nullopt, QStringLiteral(", and"), helloSpace, J{QStringLiteral(", and"), 0}},
        {"a selection, even an empty one", space, QStringLiteral("; so"), selectedCaret, J{QStringLiteral("So"), 0}},
        {"no snapshot", space, QStringLiteral(": list"), std::nullopt, J{QStringLiteral("List"), 0}},
        {"deletions count characters, not units", QStringLiteral("\U0001F600 \t"), QStringLiteral(": yes"),
         caretSnapshot(QStringLiteral("ok \U0001F600 \t"), 7), J{QStringLiteral(": yes \t"), 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictationJoinRewritePlanner::plan(c.directive, c.text, c.snapshot), c.expected) << c.name;
    }
    EXPECT_EQ(DictationJoinRewritePlanner::standaloneFallback(QStringLiteral(", : hello")), QStringLiteral("Hello"));
    EXPECT_EQ(DictationJoinRewritePlanner::standaloneFallback(QStringLiteral(",;")), QStringLiteral(",;"));
    EXPECT_EQ(DictationJoinRewritePlanner::standaloneFallback(QStringLiteral(",\tword")), QStringLiteral("\tword"));
}

class JoinRewriteExecutorTest : public ::testing::Test {
protected:
    JoinRewriteExecutorTest() { clock.setAutoAdvance(true); }

    ManualClock clock;
    platform::sim::SimDesktop desktop{clock};
    PasteKeyCodes keyCodes{desktop.input()};
    KeyboardTyper typer{desktop.input(), clock, keyCodes};
};

TEST_F(JoinRewriteExecutorTest, DeletesWhileTheTargetStaysInFront) {
    auto& notes = desktop.launch(platform::sim::HostSpec::nativeApp(QStringLiteral("com.example.notes")));
    auto& body = notes.addTextArea(QStringLiteral("Hello   "));
    desktop.focus(body);
    clock.advance(0ms);

    // The executor sleeps on the clock: move time until it has finished.
    const auto start = clock.uptime();
    std::optional<bool> completed;
    auto run = DictationJoinRewriteExecutor::deleteBeforeCaret(3, QStringLiteral("com.example.notes"),
                                                               desktop.workspace(), typer, clock, {});
    auto observed = std::move(run).then([&completed](bool result) { completed = result; });
    for (int step = 0; step < 50 && !completed; ++step) {
        clock.advance(10ms);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(completed, true);
    EXPECT_EQ(clock.uptime() - start, 100ms); // 3 x 20 ms, then 40 ms
    EXPECT_EQ(body.text(), QStringLiteral("Hello"));
    std::size_t deletes = 0;
    for (const auto& posted : desktop.input().postedEvents()) {
        if (posted.event.keyCode == platform::keyCode::deleteBackward &&
            posted.event.type == platform::EventType::keyDown) {
            ++deletes;
            EXPECT_EQ(posted.location, platform::EventTapLocation::session);
            EXPECT_EQ(posted.event.flags, 0u);
        }
    }
    EXPECT_EQ(deletes, 3u);
}

TEST(JoinRewriteExecutor, StopsAsSoonAsAGuardFails) {
    int posts = 0;
    bool front = true;
    auto frontmost = [&front] { return front; };
    auto prepare = [&posts, &front]() -> DictationJoinRewriteExecutor::PostKey {
        return [&posts, &front] {
            if (++posts == 2) front = false; // another application comes forward
        };
    };
    auto sleep = [](Duration) -> QCoro::Task<void> { co_return; };
    auto run = DictationJoinRewriteExecutor::deleteBeforeCaret(3, frontmost, prepare, sleep, {});
    EXPECT_FALSE(test::runSync(std::move(run)));
    EXPECT_EQ(posts, 2);

    posts = 0;
    front = true;
    auto refuses = [] { throw PasterError(PasterError::Kind::targetFieldNotFocused); };
    auto refused = DictationJoinRewriteExecutor::deleteBeforeCaret(3, frontmost, prepare, sleep, refuses);
    EXPECT_FALSE(test::runSync(std::move(refused)));
    EXPECT_EQ(posts, 0);

    auto nothing = DictationJoinRewriteExecutor::deleteBeforeCaret(0, frontmost, prepare, sleep, refuses);
    EXPECT_TRUE(test::runSync(std::move(nothing)));
}

class FrontmostAppResolverTest : public ::testing::Test {
protected:
    ManualClock clock;
    platform::sim::SimDesktop desktop{clock};
    const QString own = desktop.options().ownBundleIdentifier;

    void activate(platform::sim::HostApp& host) {
        desktop.activate(host);
        clock.advance(0ms);
        QCoreApplication::processEvents();
        clock.advance(0ms);
    }
};

TEST_F(FrontmostAppResolverTest, FollowsTheLastExternalApplication) {
    auto& notes = desktop.launch(platform::sim::HostSpec::nativeApp(QStringLiteral("com.example.notes"),
                                                                    QStringLiteral("Notes")));
    auto& mail = desktop.launch(platform::sim::HostSpec::nativeApp(QStringLiteral("com.example.mail"),
                                                                   QStringLiteral("Mail")));
    activate(desktop.self());
    FrontmostAppResolver resolver(desktop.workspace(), own);
    EXPECT_FALSE(resolver.lastExternalApp());
    EXPECT_FALSE(resolver.current());

    std::vector<std::pair<QString, QString>> changes;
    resolver.setOnExternalAppChanged([&changes](const auto& previous, const auto& next) {
        changes.emplace_back(*previous.bundleIdentifier, *next.bundleIdentifier);
    });
    activate(notes);
    EXPECT_EQ(resolver.current(), (AppContextWire{QStringLiteral("Notes"), QStringLiteral("com.example.notes"),
                                                  std::nullopt}));
    EXPECT_TRUE(changes.empty()); // the first one is only recorded
    activate(desktop.self());
    EXPECT_EQ(resolver.current()->bundleID, QStringLiteral("com.example.notes"));
    activate(mail);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(QStringLiteral("com.example.notes"), QStringLiteral("com.example.mail")));

    // A relaunched instance of the same application is no change.
    platform::RunningApplication relaunched = mail.info();
    relaunched.pid += 1000;
    resolver.noteExternalApp(relaunched);
    EXPECT_EQ(resolver.lastExternalApp()->pid, relaunched.pid);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(FrontmostAppResolverTest, ApplicationsWithoutBundleIdentifiersDifferByProcess) {
    platform::RunningApplication first;
    first.pid = 501;
    platform::RunningApplication second;
    second.pid = 502;

    FrontmostAppResolver withOwn(desktop.workspace(), own);
    int changes = 0;
    withOwn.setOnExternalAppChanged([&changes](const auto&, const auto&) { ++changes; });
    withOwn.noteExternalApp(first);
    withOwn.noteExternalApp(second);
    EXPECT_EQ(changes, 1);

    FrontmostAppResolver withoutOwn(desktop.workspace(), std::nullopt);
    withoutOwn.noteExternalApp(first);
    EXPECT_FALSE(withoutOwn.lastExternalApp());
}

} // namespace
} // namespace vesk
