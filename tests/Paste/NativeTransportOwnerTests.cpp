#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "VeskKit/Paste/NativeTransportOperationOwner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace vesk {
namespace {

using Owner = NativeTransportOperationOwner;
using Phase = Owner::Phase;
using StopReason = Owner::StopReason;
using Failure = Owner::Failure;
using Token = Owner::Token;
using Observation = Owner::SelectionObservation;
using platform::AXRange;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;

// What one caller saw: how often it was resumed and with what.
struct Outcome {
    int completions = 0;
    std::optional<int> value;
    std::optional<Failure> failure;
    bool cancellationError = false;
    bool otherError = false;
};

QCoro::Task<void> collect(QCoro::Task<int> task, Outcome* out) {
    try {
        out->value = co_await std::move(task);
    } catch (const Failure& failure) {
        out->failure = failure;
    } catch (const CancellationError&) {
        out->cancellationError = true;
    } catch (...) {
        out->otherError = true;
    }
    ++out->completions;
}

void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// A text area of a native host, seen as the owner's callers see it: the
// whole text and the selected text as UTF-8, positions in UTF-16 units.
class NativeTransportOwnerTest : public ::testing::Test {
protected:
    NativeTransportOwnerTest() {
        auto& host = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
        field = &host.addTextArea(QStringLiteral("Dear Ann, the report is late."));
        fieldID = Owner::FieldID{QStringLiteral("com.example.notes"), host.pid(), field->token(),
                                 field->window()->token()};
    }

    std::shared_ptr<Owner> makeOwner(Duration budget = 500ms, Owner::Finalizer finalizer = {}) {
        if (!finalizer) {
            finalizer = [this](Owner::CleanupPermit, CancellationToken) -> QCoro::Task<void> {
                ++finalizerRuns;
                co_return;
            };
        }
        return Owner::create(clock, budget, std::move(finalizer));
    }

    Observation observe() const {
        const QString text = field->text();
        const AXRange range = field->selection();
        return Observation{{fieldID, text.toUtf8()}, range.location, range.length,
                           text.mid(range.location, range.length).toUtf8()};
    }
    Owner::Observe observer() const {
        return [this] { return std::optional<Observation>(observe()); };
    }
    // The observation the field would give with `text` and `range`.
    Observation expected(const QString& text, AXRange range) const {
        return Observation{{fieldID, text.toUtf8()}, range.location, range.length,
                           text.mid(range.location, range.length).toUtf8()};
    }
    Owner::Post selecting(AXRange range) {
        return [this, range] {
            ++hostPosts;
            field->setSelection(range);
            return true;
        };
    }
    Owner::Post collapsingToEnd() {
        return [this] {
            ++hostPosts;
            const AXRange range = field->selection();
            field->setSelection({range.end(), 0});
            return true;
        };
    }
    Owner::Post replacingSelection(const QString& insertion) {
        return [this, insertion] {
            ++hostPosts;
            const QString text = field->text();
            const AXRange range = field->selection();
            field->setText(text.left(range.location) + insertion + text.mid(range.end()));
            field->setSelection({range.location + insertion.size(), 0});
            return true;
        };
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    platform::sim::TextArea* field = nullptr;
    Owner::FieldID fieldID;
    int finalizerRuns = 0;
    int hostPosts = 0;
    std::vector<QCoro::Task<void>> callers;
};

TEST(NativeTransportObservation, SelectionAndCaretPredicatesHoldTheirBounds) {
    struct Case {
        std::int64_t location;
        std::int64_t length;
        std::optional<QByteArray> marker;
        bool selection;
        bool caret;
    };
    const Case cases[] = {
        {40000, 0, QByteArray(""), false, true},    {39999, 1, QByteArray("x"), true, false},
        {40000, 1, QByteArray("x"), false, false},  {-1, 0, QByteArray(""), false, false},
        {-1, 2, QByteArray("xy"), false, false},    {3, 0, std::nullopt, false, false},
        {3, 2, std::nullopt, false, false},         {3, 2, QByteArray(""), false, false},
        {3, 0, QByteArray("x"), false, false},      {0, 40000, QByteArray("x"), true, false},
    };
    for (const auto& c : cases) {
        const Observation observation{{}, c.location, c.length, c.marker};
        EXPECT_EQ(observation.isSelection(), c.selection) << c.location << "+" << c.length;
        EXPECT_EQ(observation.isCaret(), c.caret) << c.location << "+" << c.length;
    }
}

TEST_F(NativeTransportOwnerTest, RootsRunOneAtATimeFirstComeFirstServedAndEveryCallerIsResumedOnce) {
    auto owner = makeOwner();
    std::vector<QString> started;
    auto operation = [&](QString name, int value) {
        return Owner::Operation<int>([&, name, value](Token token, CancellationToken) -> QCoro::Task<int> {
            started.push_back(name);
            EXPECT_EQ(token.operationID, token.scopeID);
            co_await clock.sleep(100ms);
            owner->checkpoint(token);
            co_return value;
        });
    };
    Outcome a, b, c;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, operation("a", 1)), &a));
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::readback, false, operation("b", 2)), &b));
    callers.push_back(collect(owner->withReadOnlyDiscovery<int>(false, operation("c", 3)), &c));
    settle();
    EXPECT_EQ(started, std::vector<QString>{"a"});
    EXPECT_EQ(owner->status(), (Owner::Status{true, 2, 1, false, false}));

    for (int round = 0; round < 3; ++round) {
        clock.advance(100ms);
        settle();
    }
    EXPECT_EQ(started, (std::vector<QString>{"a", "b", "c"}));
    for (const auto* outcome : {&a, &b, &c}) EXPECT_EQ(outcome->completions, 1);
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(c.value, 3);
    EXPECT_EQ(owner->status(), (Owner::Status{false, 0, 0, false, false}));
}

TEST_F(NativeTransportOwnerTest, SupersedingStopsTheRunningRootWithItsChildrenAndWaitsItsTurn) {
    auto owner = makeOwner();
    std::vector<QString> started;
    bool childCancelled = false;
    Owner::Operation<int> child = [&](Token, CancellationToken cancellation) -> QCoro::Task<int> {
        try {
            co_await clock.sleep(10s, cancellation);
        } catch (const CancellationError&) {
            childCancelled = true;
            throw;
        }
        co_return 0;
    };
    // The root's own work completes with a value; the stop still wins.
    Owner::Operation<int> root = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        started.push_back("a");
        try {
            co_await owner->withChild<int>(token, Phase::readback, child);
        } catch (const Failure&) {
        }
        co_return 1;
    };
    auto quick = [&](QString name) {
        return Owner::Operation<int>([&, name](Token, CancellationToken) -> QCoro::Task<int> {
            started.push_back(name);
            co_return 2;
        });
    };
    Outcome a, b, s;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, root), &a));
    settle();
    EXPECT_EQ(owner->status().scopeCount, 2);
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, quick("b")), &b));
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, true, quick("s")), &s));
    settle();

    EXPECT_TRUE(childCancelled);
    EXPECT_EQ(a.failure, Failure::cancelled());
    EXPECT_FALSE(a.value);
    EXPECT_EQ(started, (std::vector<QString>{"a", "b", "s"}));
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(s.value, 2);
    for (const auto* outcome : {&a, &b, &s}) EXPECT_EQ(outcome->completions, 1);
}

TEST_F(NativeTransportOwnerTest, HardStopReasonsOverrideSoftOnes) {
    struct Case {
        StopReason first;
        StopReason second;
        Failure seen;
    };
    const Case cases[] = {
        {StopReason::superseded, StopReason::permissionRevoked, Failure::closed(StopReason::permissionRevoked)},
        {StopReason::superseded, StopReason::callerCancelled, Failure::cancelled()},
        {StopReason::hardStop, StopReason::accountRevoked, Failure::closed(StopReason::accountRevoked)},
        {StopReason::hardStop, StopReason::superseded, Failure::closed(StopReason::hardStop)},
    };
    for (const auto& c : cases) {
        auto owner = makeOwner();
        // Work that does not look at its cancellation and ends with a value.
        Owner::Operation<int> stubborn = [&](Token, CancellationToken) -> QCoro::Task<int> {
            co_await clock.sleep(50ms);
            co_return 7;
        };
        Outcome outcome;
        callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, stubborn), &outcome));
        settle();
        auto firstDrain = owner->cancelAndDrain(c.first);
        auto secondDrain = owner->cancelAndDrain(c.second);
        clock.advance(50ms);
        settle();
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.failure, c.seen) << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
        EXPECT_TRUE(firstDrain.isReady());
        EXPECT_TRUE(secondDrain.isReady());
    }
}

TEST_F(NativeTransportOwnerTest, CancellingACallerEndsItOnceWhetherWaitingOrRunning) {
    auto owner = makeOwner();
    bool runningSawCancellation = false;
    Owner::Operation<int> running = [&](Token, CancellationToken cancellation) -> QCoro::Task<int> {
        try {
            co_await clock.sleep(10s, cancellation);
        } catch (const CancellationError&) {
            runningSawCancellation = true;
        }
        co_return 1;
    };
    Owner::Operation<int> never = [&](Token, CancellationToken) -> QCoro::Task<int> {
        ADD_FAILURE() << "a cancelled request was admitted";
        co_return 0;
    };
    CancellationSource runningCaller, waitingCaller;
    Outcome first, second;
    callers.push_back(
        collect(owner->withOperation<int>(fieldID, Phase::commit, false, running, runningCaller.token()), &first));
    callers.push_back(
        collect(owner->withOperation<int>(fieldID, Phase::commit, false, never, waitingCaller.token()), &second));
    settle();
    EXPECT_EQ(owner->status().queuedCount, 1);

    waitingCaller.cancel();
    settle();
    EXPECT_EQ(second.failure, Failure::cancelled());
    EXPECT_EQ(owner->status().queuedCount, 0);

    runningCaller.cancel();
    settle();
    EXPECT_TRUE(runningSawCancellation);
    EXPECT_TRUE(first.cancellationError);
    EXPECT_EQ(owner->status(), (Owner::Status{false, 0, 0, false, false}));
    for (const auto* outcome : {&first, &second}) EXPECT_EQ(outcome->completions, 1);

    // A caller cancelled before it asks registers nothing.
    Outcome late;
    callers.push_back(
        collect(owner->withOperation<int>(fieldID, Phase::commit, false, never, waitingCaller.token()), &late));
    settle();
    EXPECT_TRUE(late.cancellationError);
}

TEST_F(NativeTransportOwnerTest, TokensScopesAndPhasesAreProvedBeforeEveryAction) {
    auto owner = makeOwner();
    auto other = makeOwner();
    std::optional<Token> finishedRoot;
    std::optional<Token> endedChild;
    std::vector<std::pair<QString, std::optional<Failure>>> seen;
    auto expectFailure = [&](const QString& what, const std::function<void()>& step) {
        try {
            step();
            seen.emplace_back(what, std::nullopt);
        } catch (const Failure& failure) {
            seen.emplace_back(what, failure);
        }
    };

    Owner::Operation<int> first = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        finishedRoot = token;
        Owner::Operation<int> child = [&](Token childToken, CancellationToken) -> QCoro::Task<int> {
            endedChild = childToken;
            expectFailure("restore action in a readback scope", [&] {
                owner->perform(childToken, Phase::clipboardRestore, [] { return 0; });
            });
            Owner::Operation<int> nested = [](Token, CancellationToken) -> QCoro::Task<int> { co_return 0; };
            try {
                co_await owner->withChild<int>(token, Phase::readback, nested);
                seen.emplace_back("second child", std::nullopt);
            } catch (const Failure& failure) {
                seen.emplace_back("second child", failure);
            }
            expectFailure("action on a parent with a child", [&] {
                owner->perform(token, Phase::commit, [] { return 0; });
            });
            co_return owner->perform(childToken, Phase::readback, [] { return 5; });
        };
        Owner::Operation<int> restore = [&](Token restoreToken, CancellationToken) -> QCoro::Task<int> {
            expectFailure("readback action in a restore scope", [&] {
                owner->perform(restoreToken, Phase::readback, [] { return 0; });
            });
            co_return owner->perform(restoreToken, Phase::clipboardRestore, [] { return 6; });
        };
        const int readback = co_await owner->withChild<int>(token, Phase::readback, child);
        const int restored = co_await owner->withChild<int>(token, Phase::clipboardRestore, restore);
        expectFailure("token of an ended child", [&] { owner->checkpoint(*endedChild); });
        expectFailure("token of another owner", [&] { other->checkpoint(token); });
        co_return readback + restored;
    };
    Outcome outcome;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, first), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 11);

    Owner::Operation<int> discovery = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        expectFailure("token of a finished root", [&] { owner->checkpoint(*finishedRoot); });
        expectFailure("write action in discovery", [&] { owner->perform(token, Phase::commit, [] { return 0; }); });
        Owner::Operation<int> child = [](Token, CancellationToken) -> QCoro::Task<int> { co_return 0; };
        try {
            co_await owner->withChild<int>(token, Phase::observationOnly, child);
            seen.emplace_back("child of a discovery root", std::nullopt);
        } catch (const Failure& failure) {
            seen.emplace_back("child of a discovery root", failure);
        }
        co_return 0;
    };
    callers.push_back(collect(owner->withReadOnlyDiscovery<int>(false, discovery), &outcome));
    settle();

    Owner::Operation<int> unused = [](Token, CancellationToken) -> QCoro::Task<int> { co_return 0; };
    Outcome restoreRoot;
    callers.push_back(
        collect(owner->withOperation<int>(fieldID, Phase::clipboardRestore, false, unused), &restoreRoot));
    settle();
    EXPECT_EQ(restoreRoot.failure, Failure::invalidToken());

    const std::vector<std::pair<QString, std::optional<Failure>>> expectedSeen{
        {"restore action in a readback scope", Failure::invalidToken()},
        {"second child", Failure::scopeBusy()},
        {"action on a parent with a child", Failure::scopeBusy()},
        {"readback action in a restore scope", Failure::invalidToken()},
        {"token of an ended child", Failure::invalidToken()},
        {"token of another owner", Failure::invalidToken()},
        {"token of a finished root", Failure::invalidToken()},
        {"write action in discovery", Failure::unresolvedSelection()},
        {"child of a discovery root", Failure::invalidToken()},
    };
    EXPECT_EQ(seen, expectedSeen);

    // A closed owner answers `closed` before any other test.
    auto drain = owner->cancelAndDrain(StopReason::hardStop);
    expectFailure("closed", [&] { owner->checkpoint(*finishedRoot); });
    EXPECT_EQ(seen.back().second, Failure::closed(StopReason::hardStop));
}

TEST_F(NativeTransportOwnerTest, ADiscoveryBindsTheFieldItObservesOnceAndOnlyAUsableOne) {
    auto owner = makeOwner();
    field->setSelection({4, 0});
    std::vector<std::pair<QString, std::optional<Failure>>> seen;
    auto attempt = [&](const QString& what, const std::function<void()>& step) {
        try {
            step();
            seen.emplace_back(what, std::nullopt);
        } catch (const Failure& failure) {
            seen.emplace_back(what, failure);
        }
    };
    Owner::Operation<int> discovery = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        attempt("restore phase", [&] { owner->bindObservedField(token, Phase::clipboardRestore, observer()); });
        auto windowless = observe();
        windowless.baseline.field.window = 0;
        EXPECT_FALSE(owner->bindObservedField(token, Phase::commit, [&] { return std::optional(windowless); }));
        owner->checkpoint(token); // unchanged
        const auto binding = owner->bindObservedField(token, Phase::commit, observer());
        EXPECT_TRUE(binding);
        if (!binding) co_return 0;
        EXPECT_EQ(binding->token.field, fieldID);
        attempt("old token", [&] { owner->checkpoint(token); });
        attempt("bound twice", [&] { owner->bindObservedField(binding->token, Phase::commit, observer()); });
        // The bound scope may now write.
        co_return owner->perform(binding->token, Phase::commit, [] { return 1; });
    };
    Outcome outcome;
    callers.push_back(collect(owner->withReadOnlyDiscovery<int>(false, discovery), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 1);
    const std::vector<std::pair<QString, std::optional<Failure>>> expectedSeen{
        {"restore phase", Failure::invalidToken()},
        {"old token", Failure::invalidToken()},
        {"bound twice", Failure::invalidToken()},
    };
    EXPECT_EQ(seen, expectedSeen);
}

TEST_F(NativeTransportOwnerTest, ASelectionIsPostedProvedReleasedAndVerifiedThroughTheOwner) {
    auto owner = makeOwner();
    const QString text = field->text();
    field->setSelection({text.size(), 0});
    const Observation report = expected(text, {10, 6});
    std::vector<QString> steps;
    Owner::Operation<int> operation = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        const Owner::SelectionBaseline baseline{fieldID, text.toUtf8()};
        EXPECT_TRUE(owner->postSelection(token, baseline, report, selecting({10, 6})));
        // A second post while one is recorded is refused.
        try {
            owner->postSelection(token, baseline, report, selecting({0, 4}));
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
            steps.push_back("second post refused");
        }
        // A witness elsewhere than the expected selection is no proof.
        try {
            owner->provePostedSelection(token, expected(text, {0, 4}));
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
            steps.push_back("wrong witness refused");
        }
        EXPECT_FALSE(owner->releaseSelectionIfExact(token, observer(), collapsingToEnd())); // unproved
        owner->provePostedSelection(token, observe());
        steps.push_back("proved");
        const auto receipt = owner->releaseSelectionIfExact(token, observer(), collapsingToEnd());
        EXPECT_TRUE(receipt);
        if (!receipt) co_return 0;
        // A caret at the start of the former selection is not its release.
        auto atStart = observe();
        atStart.location = 10;
        EXPECT_FALSE(owner->verifySelectionReleased(token, *receipt, [&] { return std::optional(atStart); }));
        EXPECT_TRUE(owner->verifySelectionReleased(token, *receipt, observer()));
        steps.push_back("released");
        co_return 1;
    };
    Outcome outcome;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, operation), &outcome));
    settle();

    EXPECT_EQ(outcome.value, 1);
    EXPECT_EQ(steps, (std::vector<QString>{"second post refused", "wrong witness refused", "proved", "released"}));
    EXPECT_EQ(field->selection(), (AXRange{16, 0}));
    EXPECT_EQ(field->text(), text);
    EXPECT_EQ(hostPosts, 2);
    EXPECT_EQ(finalizerRuns, 0);
    EXPECT_FALSE(owner->unresolvedSelection(fieldID));
}

TEST_F(NativeTransportOwnerTest, ContentIsPostedOncePerOperationAndVerifiedFromAReadbackChild) {
    auto owner = makeOwner();
    const QString text = field->text();
    field->setSelection({14, 6}); // the user's own selection: "report"
    const QString after = QStringLiteral("Dear Ann, the summary is late.");
    const Observation expectedAfter = expected(after, {21, 0});
    std::optional<Owner::ContentPostReceipt> kept;
    Owner::Operation<int> operation = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        const auto admission = owner->admitPristineSelection(token, observe(), observer());
        EXPECT_TRUE(admission);
        if (!admission) co_return 0;
        // The plain content post is closed once an admission was issued.
        try {
            owner->postContent(token, observe(), expectedAfter, observer(), replacingSelection("x"));
            ADD_FAILURE() << "content posted beside an admission";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
        }
        const auto receipt = owner->postFreshSelection(*admission, expectedAfter, observer(),
                                                       replacingSelection(QStringLiteral("summary")));
        EXPECT_TRUE(receipt);
        if (!receipt) co_return 0;
        kept = receipt;
        EXPECT_FALSE(receipt->selectionID);
        try {
            owner->postFreshSelection(*admission, expectedAfter, observer(), replacingSelection("x"));
            ADD_FAILURE() << "an admission was spent twice";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
        }
        // Write phases are closed until the post is verified.
        try {
            owner->perform(token, Phase::commit, [] { return 0; });
            ADD_FAILURE() << "a write action after content was posted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::unresolvedSelection());
        }
        Owner::Operation<int> readback = [&](Token child, CancellationToken) -> QCoro::Task<int> {
            auto selected = observe();
            selected.length = 1;
            selected.markerBytes = QByteArray(".");
            EXPECT_FALSE(owner->verifyContentPost(child, *receipt, [&] { return std::optional(selected); }));
            co_return owner->verifyContentPost(child, *receipt, observer()) ? 1 : 0;
        };
        const int verified = co_await owner->withChild<int>(token, Phase::readback, readback);
        try {
            owner->postContent(token, observe(), std::nullopt, observer(), replacingSelection("x"));
            ADD_FAILURE() << "a second content post";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
        }
        co_return verified;
    };
    Outcome outcome;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, operation), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 1);
    EXPECT_EQ(field->text(), after);
    EXPECT_EQ(hostPosts, 1);

    // A receipt of an earlier operation proves nothing in a new one.
    Owner::Operation<int> later = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        co_return owner->verifyContentPost(token, *kept, observer()) ? 1 : 0;
    };
    Outcome second;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, later), &second));
    settle();
    EXPECT_EQ(second.value, 0);
}

TEST_F(NativeTransportOwnerTest, APostThatChangesNothingOrAHostThatRefusesIsNeverProved) {
    auto owner = makeOwner();
    const QString text = field->text();
    field->setSelection({4, 0});
    Owner::Operation<int> operation = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        const Observation before = observe();
        // Same bytes before and after: the post cannot be proved.
        const auto receipt = owner->postContent(token, before, expected(text, {4, 0}), observer(), [] { return true; });
        EXPECT_TRUE(receipt);
        if (!receipt) co_return 0;
        co_return owner->verifyContentPost(token, *receipt, observer()) ? 1 : 2;
    };
    Outcome outcome;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, operation), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 2);

    Owner::Operation<int> refused = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        EXPECT_FALSE(owner->postContent(token, observe(), std::nullopt, observer(), [] { return false; }));
        try {
            owner->postContent(token, observe(), std::nullopt, observer(), [] { return true; });
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::invalidSelection());
            co_return 1;
        }
        co_return 0;
    };
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, refused), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 1);
}

// A root that proves its selection and then stops leaves the cleanup to the
// finalizer; the register keeps what the finalizer could not prove released.
TEST_F(NativeTransportOwnerTest, TheFinalizerReleasesALeftSelectionOrTheFieldIsHeldForObservationOnly) {
    const QString text = field->text();
    const Observation report = expected(text, {10, 6});
    auto leaveSelection = [&](std::shared_ptr<Owner> owner) {
        return Owner::Operation<int>([&, owner](Token token, CancellationToken) -> QCoro::Task<int> {
            owner->postSelection(token, {fieldID, text.toUtf8()}, report, selecting({10, 6}));
            co_return 1;
        });
    };

    // A finalizer that proves, releases and verifies within its permit.
    int cleanupSteps = 0;
    auto cleaning = makeOwner(500ms, [&](Owner::CleanupPermit permit, CancellationToken) -> QCoro::Task<void> {
        const Owner::Observe observe = observer();
        const Owner::Post release = collapsingToEnd();
        cleanupSteps += co_await permit.verifyReleased(observe) ? 100 : 0; // out of order
        cleanupSteps += co_await permit.provePostedSelection(observe) ? 1 : 0;
        cleanupSteps += co_await permit.releaseIfExact(observe, release) ? 1 : 0;
        cleanupSteps += co_await permit.verifyReleased(observe) ? 1 : 0;
    });
    Outcome outcome;
    callers.push_back(
        collect(cleaning->withOperation<int>(fieldID, Phase::commit, false, leaveSelection(cleaning)), &outcome));
    settle();
    EXPECT_EQ(outcome.value, 1);
    EXPECT_EQ(cleanupSteps, 3);
    EXPECT_EQ(field->selection(), (AXRange{16, 0}));
    EXPECT_FALSE(cleaning->unresolvedSelection(fieldID));

    // A finalizer that does nothing: the field is held with the proved
    // witness.
    auto idle = makeOwner();
    Owner::Operation<int> leaveProved = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        idle->postSelection(token, {fieldID, text.toUtf8()}, report, selecting({10, 6}));
        idle->provePostedSelection(token, observe());
        co_return 1;
    };
    callers.push_back(collect(idle->withOperation<int>(fieldID, Phase::commit, false, leaveProved), &outcome));
    settle();
    EXPECT_EQ(finalizerRuns, 1);
    const auto entry = idle->unresolvedSelection(fieldID);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->witness, report);
    EXPECT_FALSE(entry->contentWasPosted);

    Owner::Operation<int> write = [](Token, CancellationToken) -> QCoro::Task<int> { co_return 1; };
    Outcome refused;
    callers.push_back(collect(idle->withOperation<int>(fieldID, Phase::commit, false, write), &refused));
    settle();
    EXPECT_EQ(refused.failure, Failure::unresolvedSelection());

    // A discovery may look at the field but not bind it for writing, and an
    // observation-only root may open no writing child.
    Owner::Operation<int> bindForWrite = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        try {
            idle->bindObservedField(token, Phase::commit, observer());
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::unresolvedSelection());
            co_return idle->bindObservedField(token, Phase::observationOnly, observer()) ? 1 : 0;
        }
        co_return 0;
    };
    Outcome bound;
    callers.push_back(collect(idle->withReadOnlyDiscovery<int>(false, bindForWrite), &bound));
    settle();
    EXPECT_EQ(bound.value, 1);
    Owner::Operation<int> writingChild = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        try {
            co_await idle->withChild<int>(token, Phase::commit, write);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::unresolvedSelection());
            co_return 1;
        }
        co_return 0;
    };
    Outcome child;
    callers.push_back(collect(idle->withOperation<int>(fieldID, Phase::observationOnly, false, writingChild), &child));
    settle();
    EXPECT_EQ(child.value, 1);

    // An observation-only operation resolves it once the selection is seen
    // gone, not while it is still there.
    Owner::Operation<int> resolve = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        int resolved = idle->resolveUnresolved(token, *entry, observer()) ? 1 : 0;
        field->setSelection({3, 0});
        resolved += idle->resolveUnresolved(token, *entry, observer()) ? 10 : 0;
        co_return resolved;
    };
    Outcome resolved;
    callers.push_back(collect(idle->withOperation<int>(fieldID, Phase::observationOnly, false, resolve), &resolved));
    settle();
    EXPECT_EQ(resolved.value, 10);
    EXPECT_FALSE(idle->unresolvedSelection(fieldID));
    callers.push_back(collect(idle->withOperation<int>(fieldID, Phase::commit, false, write), &refused));
    settle();
    EXPECT_EQ(refused.value, 1);
}

TEST_F(NativeTransportOwnerTest, AFinalizerThatIgnoresCancellationCannotHoldTheOwnerPastItsBudget) {
    const QString text = field->text();
    CancellationToken finalizerCancellation;
    std::optional<Owner::CleanupPermit> lapsed;
    bool finalizerReturned = false;
    auto owner = makeOwner(500ms, [&](Owner::CleanupPermit permit, CancellationToken cancellation) -> QCoro::Task<void> {
        finalizerCancellation = cancellation;
        lapsed = permit;
        co_await clock.sleep(1h); // deaf to its cancellation
        finalizerReturned = true;
    });
    Owner::Operation<int> leave = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        owner->postSelection(token, {fieldID, text.toUtf8()}, std::nullopt, selecting({10, 6}));
        co_return 1;
    };
    std::vector<QString> started;
    Owner::Operation<int> next = [&](Token, CancellationToken) -> QCoro::Task<int> {
        started.push_back("next");
        co_return 2;
    };
    Outcome first, second;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, leave), &first));
    settle();
    callers.push_back(collect(owner->withReadOnlyDiscovery<int>(false, next), &second));
    settle();
    EXPECT_EQ(owner->status(), (Owner::Status{true, 1, 1, true, false}));
    EXPECT_EQ(first.completions, 0);

    clock.advance(499ms);
    settle();
    EXPECT_TRUE(started.empty());
    clock.advance(1ms);
    settle();
    EXPECT_TRUE(finalizerCancellation.isCancelled());
    EXPECT_FALSE(finalizerReturned);
    EXPECT_EQ(first.value, 1);
    EXPECT_EQ(started, std::vector<QString>{"next"});
    EXPECT_EQ(second.value, 2);
    EXPECT_TRUE(owner->unresolvedSelection(fieldID));

    // Its permit has lapsed: nothing it does now reaches the field.
    ASSERT_TRUE(lapsed);
    EXPECT_FALSE(test::runSync(lapsed->releaseIfExact(observer(), collapsingToEnd())));
    EXPECT_EQ(hostPosts, 1);

    lapsed.reset();
    clock.advance(1h); // let the stray finalizer end
    settle();
    EXPECT_TRUE(finalizerReturned);
}

TEST_F(NativeTransportOwnerTest, ClosingTheOwnerEndsACleanupAtOnceAndKeepsTheFieldHeld) {
    const QString text = field->text();
    bool finalizerCancelled = false;
    auto owner = makeOwner(10s, [&](Owner::CleanupPermit, CancellationToken cancellation) -> QCoro::Task<void> {
        try {
            co_await clock.sleep(1h, cancellation);
        } catch (const CancellationError&) {
            finalizerCancelled = true;
        }
    });
    Owner::Operation<int> leave = [&](Token token, CancellationToken) -> QCoro::Task<int> {
        owner->postSelection(token, {fieldID, text.toUtf8()}, std::nullopt, selecting({10, 6}));
        co_return 1;
    };
    Outcome outcome;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, leave), &outcome));
    settle();
    EXPECT_TRUE(owner->status().finalizing);

    auto drain = owner->cancelAndDrain(StopReason::permissionRevoked);
    settle();
    EXPECT_TRUE(drain.isReady());
    EXPECT_TRUE(finalizerCancelled);
    EXPECT_EQ(outcome.failure, Failure::closed(StopReason::permissionRevoked));
    EXPECT_TRUE(owner->unresolvedSelection(fieldID));
    EXPECT_EQ(owner->status(), (Owner::Status{false, 0, 0, false, true}));
}

TEST_F(NativeTransportOwnerTest, AHardStopClosesTheOwnerForGoodAndFailsEveryWaitingRequest) {
    auto owner = makeOwner();
    Owner::Operation<int> hold = [&](Token, CancellationToken cancellation) -> QCoro::Task<int> {
        co_await clock.sleep(10s, cancellation);
        co_return 1;
    };
    Outcome running, waiting;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, hold), &running));
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, hold), &waiting));
    settle();

    // A soft reason with nothing running leaves the owner open.
    auto idleOwner = makeOwner();
    test::runSync(idleOwner->cancelAndDrain(StopReason::callerCancelled));
    EXPECT_FALSE(idleOwner->status().closed);

    auto drain = owner->cancelAndDrain(StopReason::hardStop);
    settle();
    EXPECT_TRUE(drain.isReady());
    EXPECT_EQ(running.failure, Failure::closed(StopReason::hardStop));
    EXPECT_EQ(waiting.failure, Failure::closed(StopReason::hardStop));
    test::runSync(owner->cancelAndDrain(StopReason::accountRevoked));

    Outcome late;
    callers.push_back(collect(owner->withOperation<int>(fieldID, Phase::commit, false, hold), &late));
    settle();
    EXPECT_EQ(late.failure, Failure::closed(StopReason::accountRevoked));
    EXPECT_EQ(owner->status(), (Owner::Status{false, 0, 0, false, true}));
    for (const auto* outcome : {&running, &waiting, &late}) EXPECT_EQ(outcome->completions, 1);
}

} // namespace
} // namespace vesk
