#include "VeskKit/Paste/PasteTransaction.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const QString kNotes = QStringLiteral("com.example.notes");
constexpr std::int32_t kPid = 42;

PrePasteSnapshot selection(const QString& value = QStringLiteral("Dear Ann"), TextRange range = {0, 4}) {
    PrePasteSnapshot snapshot;
    snapshot.fieldSignature.appBundleID = kNotes;
    snapshot.fieldSignature.role = QStringLiteral("AXTextArea");
    snapshot.fieldSignature.pid = kPid;
    snapshot.elementIdentity = 7;
    snapshot.windowIdentity = 9;
    snapshot.fullValueBefore = value;
    snapshot.selectedRangeBefore = range;
    snapshot.selectedTextBefore = value.mid(range.location, range.length);
    return snapshot;
}

PasteTransaction::Spec spec(std::optional<PrePasteSnapshot> adopted = std::nullopt) {
    PasteTransaction::Spec result{};
    result.transactionID = QUuid::createUuid();
    result.requestKind = PasteTransactionRequestKind::wholeField;
    result.targetBinding = PasteTransactionTargetBinding::make(kNotes, kPid);
    result.requiredProofTier = PasteProofTier::none;
    result.actualProofTier = PasteProofTier::none;
    result.hostWriteBudget = 1;
    result.selectionCleanupSnapshot = std::move(adopted);
    return result;
}

void admitWrite(PasteTransaction& transaction) {
    ASSERT_TRUE(transaction.arm(PasteProofTier::none));
    transaction.recordHostWrite(kNotes, std::nullopt);
}

QCoro::Task<bool> answer(bool value) {
    co_return value;
}

TEST(SelectionCleanup, APreparedSelectionIsRegisteredOnceAndReleasedOnlyForTheSameSelection) {
    PasteTransaction transaction(spec());
    ASSERT_TRUE(transaction.arm(PasteProofTier::none));
    EXPECT_FALSE(transaction.recordSelectionPreparedForCleanup(selection())); // no admitted write yet
    transaction.recordHostWrite(kNotes, std::nullopt);

    auto empty = selection();
    empty.selectedRangeBefore = TextRange{2, 0};
    EXPECT_FALSE(transaction.recordSelectionPreparedForCleanup(empty));
    EXPECT_TRUE(transaction.recordSelectionPreparedForCleanup(selection()));
    EXPECT_FALSE(transaction.recordSelectionPreparedForCleanup(selection()));
    EXPECT_TRUE(transaction.unwrittenSelectionCleanupPostUptime().has_value());

    // The same characters in another normalization are another selection.
    const QString composed = QStringLiteral("Caf\u00e9 au lait");
    const QString decomposed = QStringLiteral("Cafe\u0301 au lait");
    PasteTransaction accented(spec());
    admitWrite(accented);
    ASSERT_TRUE(accented.recordSelectionPreparedForCleanup(selection(composed, {0, 4})));
    auto other = selection(composed, {0, 4});
    other.selectedTextBefore = decomposed.left(5);
    EXPECT_FALSE(accented.recordSelectionReleasedForCleanup(other));

    EXPECT_TRUE(transaction.recordSelectionReleasedForCleanup(selection()));
    EXPECT_FALSE(transaction.unwrittenSelectionCleanupSnapshot());
    EXPECT_FALSE(transaction.recordSelectionPreparedForCleanup(selection())); // consumed for good
    EXPECT_FALSE(test::runSync(transaction.settleUnwrittenSelectionOnce([](PrePasteSnapshot, std::optional<double>) {
        ADD_FAILURE() << "settled a released selection";
        return answer(true);
    })));
}

TEST(SelectionCleanup, ARangeBeyondTheValueNeedsNativeMarkerCoordinates) {
    auto beyond = selection(QStringLiteral("Dear"), {2, 9});
    EXPECT_FALSE(PasteTransaction::selectionSnapshotMatchesBinding(beyond, spec().targetBinding));

    NativeEditableFieldReference reference;
    reference.element = platform::AXElement::make(101, kPid);
    reference.window = platform::AXElement::make(102, kPid);
    reference.appBundleID = kNotes;
    reference.appPID = kPid;
    NativeSelectionReleaseWitness witness;
    witness.fullValue = QStringLiteral("Dear");
    witness.nativeRange = TextRange{2, 9};
    witness.coordinateSource = NativeSelectionReleaseWitness::CoordinateSource::nativeMarker;
    reference.selectionReleaseWitness = witness;
    beyond.nativeFieldReference = reference;
    beyond.elementIdentity = reference.element.hash();
    beyond.windowIdentity = reference.window.hash();
    EXPECT_TRUE(PasteTransaction::selectionSnapshotMatchesBinding(beyond, spec().targetBinding));

    beyond.nativeFieldReference->selectionReleaseWitness->coordinateSource =
        NativeSelectionReleaseWitness::CoordinateSource::numericAX;
    EXPECT_FALSE(PasteTransaction::selectionSnapshotMatchesBinding(beyond, spec().targetBinding));
}

TEST(SelectionCleanup, SettlementRunsOnceForEveryCallerAndNeverAfterAPost) {
    PasteTransaction transaction(spec());
    admitWrite(transaction);
    ASSERT_TRUE(transaction.recordSelectionPreparedForCleanup(selection()));
    int runs = 0;
    auto settle = [&runs](PrePasteSnapshot snapshot, std::optional<double> uptime) {
        ++runs;
        EXPECT_EQ(snapshot, selection());
        EXPECT_TRUE(uptime.has_value());
        return answer(true);
    };
    EXPECT_EQ(test::runSync(transaction.settleUnwrittenSelectionOnce(settle)), std::optional<bool>(true));
    transaction.recordHostPost();
    EXPECT_FALSE(transaction.unwrittenSelectionCleanupSnapshot());
    EXPECT_FALSE(transaction.unwrittenSelectionCleanupPostUptime());
    EXPECT_EQ(test::runSync(transaction.settleUnwrittenSelectionOnce(settle)), std::optional<bool>(true));
    EXPECT_EQ(runs, 1);

    // A post before any settlement leaves nothing to settle.
    PasteTransaction posted(spec());
    admitWrite(posted);
    ASSERT_TRUE(posted.recordSelectionPreparedForCleanup(selection()));
    posted.recordHostPost();
    EXPECT_FALSE(test::runSync(posted.settleUnwrittenSelectionOnce(settle)));
    EXPECT_EQ(runs, 1);

    // An adopted snapshot is settled with no uptime and cannot be re-registered.
    PasteTransaction adopted(spec(selection()));
    admitWrite(adopted);
    EXPECT_FALSE(adopted.recordSelectionPreparedForCleanup(selection()));
    EXPECT_FALSE(adopted.recordSelectionReleasedForCleanup(selection()));
    std::optional<double> seenUptime = 1.0;
    auto record = [&seenUptime](PrePasteSnapshot, std::optional<double> uptime) {
        seenUptime = uptime;
        return answer(false);
    };
    EXPECT_EQ(test::runSync(adopted.settleUnwrittenSelectionOnce(record)), std::optional<bool>(false));
    EXPECT_FALSE(seenUptime);
}

} // namespace
} // namespace vesk
