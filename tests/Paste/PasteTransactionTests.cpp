#include "Platform/Cancellation.h"
#include "VeskKit/Paste/PasteTransaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vesk {
namespace {

using K = PasteTransactionRequestKind;
using O = PasteTransactionOutcome;
using S = PasteTransactionState;
using R = PasteTransactionRejection::Reason;

PasteTransaction::Spec spec(K kind, PasteProofTier required = PasteProofTier::none, int hostWriteBudget = 1,
                            int retryBudget = 0, PasteTransactionTargetBinding binding = {}) {
    return PasteTransaction::Spec{QUuid::createUuid(), kind, std::move(binding), required, PasteProofTier::none,
                                  hostWriteBudget,     retryBudget, std::nullopt, false, {}, {}, {}, {}, {}};
}

std::optional<R> rejectionOf(PasteTransaction& transaction, const std::optional<QString>& bundle = std::nullopt,
                             const std::optional<HostFieldSignature>& signature = std::nullopt) {
    try {
        transaction.recordHostWrite(bundle, signature);
        return std::nullopt;
    } catch (const PasteTransactionRejection& rejection) {
        return rejection.reason();
    }
}

HostFieldSignature signature(const QString& bundle, const QString& role, std::optional<QString> identifier = {}) {
    HostFieldSignature result;
    result.appBundleID = bundle;
    result.role = role;
    result.identifier = std::move(identifier);
    return result;
}

TEST(PasteTransaction, ArmingBelowTheRequiredTierEndsAtOnceAndLaterWritesKeepTheOutcome) {
    PasteTransaction transaction(spec(K::selectedEdit, PasteProofTier::exact));
    EXPECT_FALSE(transaction.arm(PasteProofTier::strong));
    EXPECT_EQ(transaction.state(), S::consumed);
    EXPECT_EQ(transaction.outcome(), O::abortedProof);
    EXPECT_EQ(rejectionOf(transaction), R::consumed);
    EXPECT_EQ(transaction.outcome(), O::abortedProof);
}

TEST(PasteTransaction, ArmsOnceWithATierAtLeastTheRequiredOne) {
    PasteTransaction transaction(spec(K::dictation, PasteProofTier::strong));
    EXPECT_TRUE(transaction.arm(PasteProofTier::exact));
    EXPECT_EQ(transaction.actualProofTier(), PasteProofTier::exact);
    EXPECT_FALSE(transaction.arm(PasteProofTier::exact));
    EXPECT_EQ(transaction.state(), S::armed);
    EXPECT_FALSE(transaction.outcome());
}

TEST(PasteTransaction, AWriteBeforeArmingIsRefusedButTheRealOutcomeStillWins) {
    PasteTransaction transaction(spec(K::wholeField));
    EXPECT_EQ(rejectionOf(transaction), R::notArmed);
    EXPECT_EQ(transaction.state(), S::minted);
    EXPECT_EQ(transaction.outcome(), O::doubleWriteSuppressed);
    EXPECT_TRUE(transaction.arm(PasteProofTier::none));
    EXPECT_EQ(rejectionOf(transaction), std::nullopt);
    transaction.completeVerified();
    EXPECT_EQ(transaction.outcome(), O::verified);
    EXPECT_EQ(transaction.state(), S::consumed);
}

TEST(PasteTransaction, WriteBudgetsFollowTheRequestKindAndTheGuard) {
    struct Case {
        const char* name;
        K kind;
        int budget;
        int retries;
        bool guarded;
        int expectedBudget;
        int expectedRetries;
    };
    const Case cases[] = {
        {"dictation keeps its budget", K::dictation, 2, 1, false, 2, 1},
        {"a guarded dictation writes once", K::dictation, 3, 2, true, 1, 0},
        {"a negative dictation budget is zero", K::dictation, -1, 0, false, 0, 0},
        {"an orb route never writes", K::orbRoute, 5, 0, false, 0, 0},
        {"other kinds write at most once", K::selectedEdit, 4, 0, false, 1, 0},
        {"other kinds with no budget", K::heyVeskAuthor, 0, -3, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto s = spec(c.kind, PasteProofTier::none, c.budget, c.retries);
        if (c.guarded) s.validateGuardedDictationTarget = [] {};
        PasteTransaction transaction(std::move(s));
        EXPECT_EQ(transaction.hostWriteBudget, c.expectedBudget) << c.name;
        EXPECT_EQ(transaction.retryBudget, c.expectedRetries) << c.name;
    }
}

TEST(PasteTransaction, OnlyADictationMayWriteAgainWithinItsBudget) {
    PasteTransaction edit(spec(K::selectedEdit));
    edit.arm(PasteProofTier::none);
    EXPECT_EQ(rejectionOf(edit), std::nullopt);
    EXPECT_EQ(rejectionOf(edit), R::notArmed);
    EXPECT_EQ(edit.state(), S::written);
    EXPECT_EQ(edit.outcome(), O::doubleWriteSuppressed);

    PasteTransaction dictation(spec(K::dictation, PasteProofTier::none, 2));
    dictation.arm(PasteProofTier::none);
    EXPECT_EQ(rejectionOf(dictation), std::nullopt);
    EXPECT_EQ(rejectionOf(dictation), std::nullopt);
    EXPECT_EQ(dictation.state(), S::written);
    EXPECT_EQ(rejectionOf(dictation), R::notArmed);
}

TEST(PasteTransaction, AnOrbRouteSpendsItsEmptyBudgetOnTheFirstWrite) {
    PasteTransaction transaction(spec(K::orbRoute));
    transaction.arm(PasteProofTier::none);
    EXPECT_EQ(rejectionOf(transaction), R::writeBudgetExceeded);
    EXPECT_EQ(transaction.outcome(), O::doubleWriteSuppressed);
    EXPECT_EQ(transaction.state(), S::consumed);
}

TEST(PasteTransaction, TargetMatchComparesBundleRoleAndIdentifierOnly) {
    const auto boundTo = [](PasteTransactionTargetBinding binding) {
        auto t = std::make_unique<PasteTransaction>(spec(K::dictation, PasteProofTier::none, 1, 0, std::move(binding)));
        t->arm(PasteProofTier::none);
        return t;
    };
    const auto notes = PasteTransactionTargetBinding::make(QStringLiteral("com.example.notes"), 42);
    const auto field = PasteTransactionTargetBinding::fromFieldSignature(
        signature(QStringLiteral("com.example.notes"), QStringLiteral("AXTextArea"), QStringLiteral("body")),
        std::nullopt, std::nullopt);

    struct Case {
        const char* name;
        PasteTransactionTargetBinding binding;
        std::optional<QString> bundle;
        std::optional<HostFieldSignature> signature;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {"bundle argument matches", notes, QStringLiteral("com.example.notes"), std::nullopt, std::nullopt},
        {"no bundle to compare", notes, std::nullopt, std::nullopt, R::targetMismatch},
        {"another application", notes, QStringLiteral("com.example.mail"), std::nullopt, R::targetMismatch},
        {"the signature's bundle wins over the argument", notes, QStringLiteral("com.example.mail"),
         signature(QStringLiteral("com.example.notes"), QStringLiteral("AXTextField")), std::nullopt},
        {"another role", field, std::nullopt, signature(QStringLiteral("com.example.notes"), QStringLiteral("AXTextField")),
         R::targetMismatch},
        {"another identifier", field, std::nullopt,
         signature(QStringLiteral("com.example.notes"), QStringLiteral("AXTextArea"), QStringLiteral("title")),
         R::targetMismatch},
        {"no identifier on the signature", field, std::nullopt,
         signature(QStringLiteral("com.example.notes"), QStringLiteral("AXTextArea")), std::nullopt},
        {"an empty binding matches anything", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto transaction = boundTo(c.binding);
        EXPECT_EQ(rejectionOf(*transaction, c.bundle, c.signature), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(transaction->outcome(), O::abortedFocus) << c.name;
        }
    }
}

TEST(PasteTransaction, BindingsDropBlankTextsAndKeepOthersUntrimmed) {
    const auto blank = PasteTransactionTargetBinding::make(QStringLiteral(" \n"), std::nullopt, QStringLiteral("\t"),
                                                           QStringLiteral(""), QStringLiteral("  "));
    EXPECT_EQ(blank, PasteTransactionTargetBinding{});
    const auto padded = PasteTransactionTargetBinding::make(QStringLiteral(" com.example.notes "), 7);
    EXPECT_EQ(padded.appBundleID, QStringLiteral(" com.example.notes "));

    const auto json = padded.toJson();
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(PasteTransactionTargetBinding::fromJson(json), padded);
    EXPECT_EQ(PasteTransactionTargetBinding::fromJson(nlohmann::json::object()), PasteTransactionTargetBinding{});
    EXPECT_THROW(PasteTransactionTargetBinding::fromJson({{"processID", 1LL << 40}}), JsonDecodeError);
}

TEST(PasteTransaction, AbortAfterAHostPostReportsPostedUnverified) {
    PasteTransaction transaction(spec(K::dictation));
    transaction.arm(PasteProofTier::none);
    EXPECT_FALSE(transaction.hostWriteAuthorized());
    transaction.recordHostWrite(std::nullopt, std::nullopt);
    EXPECT_TRUE(transaction.hostWriteAuthorized());
    transaction.recordHostPost();
    transaction.abort(O::abortedClipboard);
    EXPECT_EQ(transaction.outcome(), O::postedUnverified);
    transaction.completeVerified();
    EXPECT_EQ(transaction.outcome(), O::postedUnverified);
    EXPECT_TRUE(transaction.hostWriteAuthorized());
}

TEST(PasteTransaction, APreparatoryMutationIsTheHostPostOutsideAnAssistantPlacement) {
    for (const bool placement : {true, false}) {
        std::atomic<int> posted{0};
        auto s = spec(K::heyVeskAuthor);
        s.isHeyVeskPlacementOwned = placement;
        s.onHostWritePosted = [&posted] { ++posted; };
        PasteTransaction transaction(std::move(s));
        transaction.recordPreparatoryHostMutationPosted(); // not yet written: ignored
        EXPECT_FALSE(transaction.preparatoryHostMutationObserved());
        transaction.arm(PasteProofTier::none);
        transaction.recordHostWrite(std::nullopt, std::nullopt);
        transaction.recordPreparatoryHostMutationPosted();
        EXPECT_TRUE(transaction.preparatoryHostMutationObserved());
        EXPECT_EQ(transaction.hostPostObserved(), !placement);
        EXPECT_EQ(posted.load(), 1);
        transaction.abort(O::abortedFocus);
        EXPECT_EQ(transaction.outcome(), placement ? O::preparationInterrupted : O::postedUnverified);
    }
}

TEST(PasteTransaction, ARetryIsArmedOnlyWithBudgetAndAllThreeProofs) {
    PasteTransaction transaction(spec(K::selectedEdit, PasteProofTier::none, 1, 1));
    transaction.arm(PasteProofTier::none);
    transaction.recordHostWrite(std::nullopt, std::nullopt);
    EXPECT_FALSE(transaction.armRetry(true, false, true));
    EXPECT_TRUE(transaction.armRetry(true, true, true));
    EXPECT_EQ(transaction.state(), S::retryArmed);
    EXPECT_EQ(rejectionOf(transaction), std::nullopt);
    EXPECT_FALSE(transaction.armRetry(true, true, true)); // the retry is spent
}

TEST(PasteTransaction, ValidationsRunTheirCallbacksAndHonourCancellation) {
    int contentChecks = 0;
    auto s = spec(K::selectedEdit);
    s.validateContentBeforeHostMutation = [&contentChecks] { ++contentChecks; };
    s.validateImmediatelyBeforePaste = [] { throw PasteTransactionRejection(R::targetMismatch); };
    PasteTransaction transaction(std::move(s));
    transaction.validateContentBeforeHostMutation();
    EXPECT_EQ(contentChecks, 1);
    EXPECT_THROW(transaction.validateImmediatelyBeforePaste({}), PasteTransactionRejection);

    CancellationSource source;
    source.cancel();
    EXPECT_THROW(transaction.validateImmediatelyBeforePaste(source.token()), CancellationError);

    transaction.arm(PasteProofTier::none);
    transaction.recordHostWrite(std::nullopt, std::nullopt);
    transaction.recordHostPost();
    transaction.validateContentBeforeHostMutation(); // after the post the content check is over
    EXPECT_EQ(contentChecks, 1);
}

} // namespace
} // namespace vesk
