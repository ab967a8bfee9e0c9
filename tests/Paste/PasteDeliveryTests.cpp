#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Clipboard/ClipboardHistoryService.h"
#include "VeskKit/Clipboard/PasteboardWriting.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Outcome = Paster::ClipboardRestorationOutcome;
using RestoreResult = PasteboardSnapshot::ConditionalRestoreResult;

const QString kNotes = QStringLiteral("com.example.notes");
const QString kMail = QStringLiteral("com.example.mail");
const QString kPlain = QString::fromLatin1(platform::pasteboardType::string);

struct Finished {
    bool done = false;
    std::exception_ptr error;
};

QCoro::Task<void> track(QCoro::Task<void> task, Finished& finished) {
    try {
        co_await std::move(task);
    } catch (...) {
        finished.error = std::current_exception();
    }
    finished.done = true;
}

// Runs a paste to its end: pumps the event loop and moves the clock to the
// paste's own short waits (never as far as a restoration's 600 ms).
void drive(ManualClock& clock, QCoro::Task<void> task) {
    Finished finished;
    auto tracker = track(std::move(task), finished);
    for (int round = 0; !finished.done && round < 20000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (finished.done) break;
        QThread::usleep(200);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const auto next = clock.nextDeadline();
        if (!finished.done && next && *next - clock.uptime() <= Duration(100ms)) clock.advanceToNextTimer();
    }
    ASSERT_TRUE(finished.done) << "the paste never finished";
    if (finished.error) std::rethrow_exception(finished.error);
}

QCoro::Task<void> noWait() {
    co_return;
}

Outcome awaitRestorations(ManualClock& clock, Paster& paster) {
    const auto handles = paster.clipboardRestorationDrainSnapshot();
    EXPECT_EQ(handles.size(), 1u);
    if (handles.empty()) return Outcome::publicationUnproven;
    clock.advance(600ms);
    return test::runSync(handles.front().value());
}

PasteTransaction::Spec transactionSpec(PasteTransactionRequestKind kind, const QString& bundle) {
    PasteTransaction::Spec spec{};
    spec.transactionID = QUuid::createUuid();
    spec.requestKind = kind;
    spec.targetBinding = PasteTransactionTargetBinding::make(bundle, std::nullopt);
    spec.requiredProofTier = PasteProofTier::none;
    spec.actualProofTier = PasteProofTier::none;
    spec.hostWriteBudget = 1;
    spec.retryBudget = 0;
    spec.isHeyVeskPlacementOwned = false;
    return spec;
}

class PasteDeliveryTest : public ::testing::Test {
protected:
    PasteDeliveryTest() {
        clock.setAutoAdvance(true);
        keyCodes.install();
        notesField = &notes.addTextArea(QStringLiteral("Dear Ann, "));
        desktop.focus(*notesField);
        userCopy(QStringLiteral("the user's own copy"));
    }
    ~PasteDeliveryTest() override { PastePolicy::resetForTesting(); }

    void userCopy(const QString& text) {
        auto& board = desktop.pasteboard();
        board.clearContents();
        board.setString(text);
    }

    Paster::Delivery delivery() {
        Paster::Delivery result;
        result.general = &desktop.pasteboard();
        result.input = &desktop.input();
        result.keyCodes = &keyCodes;
        return result;
    }

    std::vector<platform::InputEvent> postedKeys() {
        std::vector<platform::InputEvent> keys;
        for (const auto& posted : desktop.input().postedEvents()) {
            if (posted.event.isKey()) keys.push_back(posted.event);
        }
        return keys;
    }

    Paster::PasteOptions toNotes() {
        Paster::PasteOptions options;
        options.targetBundleID = kNotes;
        return options;
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    PasteKeyCodes keyCodes{desktop.input()};
    platform::sim::HostApp& notes = desktop.launch(HostSpec::nativeApp(kNotes, QStringLiteral("Notes")));
    platform::sim::FieldElement* notesField = nullptr;
    Paster paster{Paster::defaultProviders(desktop.accessibility(), desktop.workspace(), desktop.input()), clock,
                  delivery()};
};

TEST_F(PasteDeliveryTest, ATextPasteLandsUnderItsTransactionAndTheUserCopyComesBack) {
    PasteTransaction transaction(transactionSpec(PasteTransactionRequestKind::selectedEdit, kNotes));
    ASSERT_TRUE(transaction.arm(PasteProofTier::none));
    int posted = 0;
    auto options = toNotes();
    options.transaction = &transaction;
    options.onPosted = [&posted] { ++posted; };
    const auto before = desktop.pasteboard().changeCount();

    drive(clock, paster.paste(QStringLiteral("see you at noon"), options));
    clock.advance(0ms);

    EXPECT_EQ(notesField->text(), QStringLiteral("Dear Ann, see you at noon"));
    EXPECT_TRUE(transaction.hostPostObserved());
    EXPECT_EQ(posted, 1);
    const auto keys = postedKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, EventType::keyDown);
    EXPECT_EQ(keys[0].keyCode, platform::keyCode::v);
    EXPECT_EQ(keys[0].flags & platform::eventFlags::modifiers, platform::eventFlags::command);
    EXPECT_EQ(keys[1].type, EventType::keyUp);

    // Until the restoration the pasteboard holds this system's transient item.
    EXPECT_GT(desktop.pasteboard().changeCount(), before);
    EXPECT_TRUE(desktop.pasteboard().types().contains(VeskPasteboardType::transient));

    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::restored);
    EXPECT_EQ(desktop.pasteboard().string(kPlain), QStringLiteral("the user's own copy"));
    EXPECT_TRUE(desktop.pasteboard().types().contains(VeskPasteboardType::restored));
    EXPECT_TRUE(paster.clipboardRestorationDrainSnapshot().empty());
}

TEST_F(PasteDeliveryTest, EveryPreflightRefusalComesBeforeAnythingIsWritten) {
    const auto composerOf = [](const QString& bundle) {
        return [bundle](Paster::PasteOptions& o) {
            o.targetBundleID = bundle;
            HostFieldSignature field;
            field.appBundleID = bundle;
            field.role = QStringLiteral("AXTextArea");
            o.expectedFieldSignature = field;
        };
    };
    struct Case {
        const char* name;
        std::function<void(Paster::PasteOptions&)> arrange;
        QString text;
        PasterError::Kind expected;
    };
    const std::vector<Case> cases{
        {"untrusted", [this](Paster::PasteOptions&) { desktop.setAccessibilityGranted(false); }, QStringLiteral("hi"),
         PasterError::Kind::permissionDenied},
        {"other app in front", [](Paster::PasteOptions& o) { o.targetBundleID = kMail; }, QStringLiteral("hi"),
         PasterError::Kind::targetAppNotFocused},
        {"discord attachment", composerOf(QStringLiteral("com.hnc.Discord")), QString(2001, u'x'),
         PasterError::Kind::payloadWouldBecomeAttachment},
        {"claude attachment", composerOf(QStringLiteral("com.anthropic.claudefordesktop")), QString(4096, u'x'),
         PasterError::Kind::payloadWouldBecomeAttachment},
        {"missing transaction", [](Paster::PasteOptions& o) { o.requiresTransaction = true; }, QStringLiteral("hi"),
         PasterError::Kind::transactionRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.setAccessibilityGranted(true);
        auto options = toNotes();
        c.arrange(options);
        const auto count = desktop.pasteboard().changeCount();
        try {
            drive(clock, paster.paste(c.text, options));
            ADD_FAILURE() << "pasted";
        } catch (const PasterError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
        EXPECT_EQ(desktop.pasteboard().changeCount(), count);
        EXPECT_TRUE(postedKeys().empty());
        EXPECT_TRUE(paster.clipboardRestorationDrainSnapshot().empty());
    }
    // A dictation is not held to the transport limit.
    PasteTransaction dictation(transactionSpec(PasteTransactionRequestKind::dictation, kNotes));
    ASSERT_TRUE(dictation.arm(PasteProofTier::none));
    auto options = toNotes();
    options.transaction = &dictation;
    drive(clock, paster.paste(QString(2001, u'x'), options));
    EXPECT_EQ(postedKeys().size(), 2u);
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::restored);
}

TEST_F(PasteDeliveryTest, ACancelledPasteAfterPublicationPostsNothingAndRestoresOnce) {
    CancellationSource source;
    PasteTransaction::Spec spec = transactionSpec(PasteTransactionRequestKind::selectedEdit, kNotes);
    spec.onClipboardPublished = [&source] { source.cancel(); };
    PasteTransaction cancelling(std::move(spec));
    ASSERT_TRUE(cancelling.arm(PasteProofTier::none));
    auto options = toNotes();
    options.transaction = &cancelling;
    options.cancellation = source.token();
    EXPECT_THROW(drive(clock, paster.paste(QStringLiteral("never"), options)), CancellationError);
    EXPECT_TRUE(postedKeys().empty());
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::restored);
    EXPECT_EQ(desktop.pasteboard().string(kPlain), QStringLiteral("the user's own copy"));
}

TEST_F(PasteDeliveryTest, TheRestorationLeavesAPasteboardThatSomeoneElseWrote) {
    drive(clock, paster.paste(QStringLiteral("hello"), toNotes()));
    clock.advance(200ms);
    userCopy(QStringLiteral("copied meanwhile"));
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::ownershipChanged);
    EXPECT_EQ(desktop.pasteboard().string(kPlain), QStringLiteral("copied meanwhile"));
}

TEST_F(PasteDeliveryTest, AFailedRestoringWriteEndsAsWriteFailedWithTheBoardCleared) {
    drive(clock, paster.paste(QStringLiteral("hello"), toNotes()));
    clock.advance(0ms);
    EXPECT_EQ(notesField->text(), QStringLiteral("Dear Ann, hello"));
    desktop.pasteboard().setWritesFail(true);
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::writeFailed);
    // Restoring clears before it writes: the publication is gone either way.
    EXPECT_TRUE(desktop.pasteboard().items().empty());
}

TEST_F(PasteDeliveryTest, APayloadIsPublishedThroughTheInstalledWriterAndProven) {
    GeneralPasteboard writer(desktop.pasteboard());
    installPublicationHandlers(paster, writer);
    PastePayload payload = PastePayload::plain(QStringLiteral("bold move"));
    payload.html = QStringLiteral("<b>bold move</b>");
    const auto receipt = test::runSync(paster.publishTransientClipboard(payload));
    ASSERT_TRUE(receipt);
    const auto item = desktop.pasteboard().items().at(0);
    const QStringList expected{kPlain, QStringLiteral("public.html"), VeskPasteboardType::transient,
                               VeskPasteboardType::voiceNote};
    EXPECT_EQ(item.types(), expected);
    userCopy(QStringLiteral("the user's own copy"));

    drive(clock, paster.paste(payload, toNotes()));
    clock.advance(0ms);
    EXPECT_TRUE(notesField->text().startsWith(QStringLiteral("Dear Ann, bold move")));
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::restored);
    EXPECT_EQ(desktop.pasteboard().string(kPlain), QStringLiteral("the user's own copy"));
}

TEST_F(PasteDeliveryTest, APastePublishedThroughTheClipboardHistoryLeavesNoTraceInIt) {
    GeneralPasteboard general(desktop.pasteboard());
    auto history = ClipboardHistoryService::create(general, nullptr, clock, std::nullopt);
    test::runSync(history->start()); // records the user's own copy
    test::runSync(history->pause()); // no polling: the test says when to look
    test::runSync(history->recordVesk(QStringLiteral("see you at noon")));
    installPublicationHandlers(paster, history);

    drive(clock, paster.paste(QStringLiteral("see you at noon"), toNotes()));
    clock.advance(0ms);
    EXPECT_EQ(notesField->text(), QStringLiteral("Dear Ann, see you at noon"));
    test::runSync(history->tick());
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::restored);
    EXPECT_EQ(desktop.pasteboard().string(kPlain), QStringLiteral("the user's own copy"));

    // Neither the publication nor the restored copy becomes an entry.
    test::runSync(history->tick());
    QStringList texts;
    for (const auto& entry : test::runSync(history->entries())) texts << entry.text;
    EXPECT_EQ(texts, (QStringList{"see you at noon", "the user's own copy"}));
}

TEST_F(PasteDeliveryTest, AChangedPublicationHoldsBackEveryPostButADictations) {
    // The publication is taken over between the 30 ms wait and the post.
    PasteTransaction::Spec spec = transactionSpec(PasteTransactionRequestKind::selectedEdit, kNotes);
    spec.validateImmediatelyBeforePaste = [this] { userCopy(QStringLiteral("sneaky")); };
    PasteTransaction edit(std::move(spec));
    ASSERT_TRUE(edit.arm(PasteProofTier::none));
    auto options = toNotes();
    options.transaction = &edit;
    try {
        drive(clock, paster.paste(QStringLiteral("edit"), options));
        ADD_FAILURE() << "posted over a changed pasteboard";
    } catch (const PasterError& error) {
        EXPECT_EQ(error.kind(), PasterError::Kind::clipboardPublicationUnverified);
    }
    EXPECT_TRUE(postedKeys().empty());
    EXPECT_EQ(awaitRestorations(clock, paster), Outcome::ownershipChanged);

    EXPECT_FALSE(Paster::publicationGuardBeforeCommandV(PasteboardSnapshot::TransientPublicationReceipt{},
                                                        PasteTransactionRequestKind::dictation));
    EXPECT_TRUE(Paster::publicationGuardBeforeCommandV(PasteboardSnapshot::TransientPublicationReceipt{},
                                                       std::nullopt));
}

TEST(PasteNativeTransport, OnlyThePlainFlavourOmissionEverChanges) {
    PastePayload payload = PastePayload::plain(QString(2001, u'x'));
    payload.html = QStringLiteral("<p>x</p>");
    payload.canonicalMarkdown = QStringLiteral("x");
    payload.omitsTransientPlainText = true;
    const auto notes = Paster::payloadForNativeTransport(payload, kNotes, std::nullopt, true);
    EXPECT_FALSE(notes.omitsTransientPlainText);
    PastePayload expected = payload;
    expected.omitsTransientPlainText = false;
    EXPECT_EQ(notes, expected);

    HostFieldSignature discord;
    discord.appBundleID = QStringLiteral("com.hnc.Discord");
    discord.role = QStringLiteral("AXTextArea");
    EXPECT_THROW(Paster::payloadForNativeTransport(payload, std::nullopt, discord, true), PasterError);
    // A dictation is not held to the limit.
    EXPECT_EQ(Paster::payloadForNativeTransport(payload, std::nullopt, discord, false), expected);
}

TEST(PasteRestorationScheduling, RetriesWhileAProbeRunsAndSchedulesNothingUnproven) {
    ManualClock clock;
    Paster paster(Paster::Providers{}, clock);
    int delays = 0;
    int attempts = 0;
    Paster::RestorationDelay delay = [&delays](Duration) {
        ++delays;
        return noWait();
    };
    Paster::RestoreAttempt alwaysProbing = [&attempts](const PasteboardSnapshot::TransientPublicationReceipt&) {
        ++attempts;
        return RestoreResult::deferredForProbe;
    };
    const auto unproven = paster.scheduleClipboardRestoration(std::nullopt, delay, alwaysProbing, {}, {});
    ASSERT_TRUE(std::holds_alternative<Outcome>(unproven));
    EXPECT_EQ(std::get<Outcome>(unproven), Outcome::publicationUnproven);
    EXPECT_TRUE(paster.clipboardRestorationDrainSnapshot().empty());

    const auto scheduled = paster.scheduleClipboardRestoration(PasteboardSnapshot::TransientPublicationReceipt{}, delay,
                                                               alwaysProbing, {}, {});
    ASSERT_TRUE(std::holds_alternative<Paster::ClipboardRestorationHandle>(scheduled));
    EXPECT_EQ(test::runSync(std::get<Paster::ClipboardRestorationHandle>(scheduled).value()),
              Outcome::probeStillActive);
    EXPECT_EQ(attempts, 100);
    EXPECT_EQ(delays, 101);
    EXPECT_TRUE(paster.clipboardRestorationDrainSnapshot().empty());

    // A dictation restores without a receipt.
    bool restored = false;
    Paster::RestoreCompleted completed = [&restored]() -> QCoro::Task<void> {
        restored = true;
        return noWait();
    };
    const auto dictation = paster.scheduleClipboardRestoration(
        std::nullopt, delay, alwaysProbing, [] { return RestoreResult::restored; }, completed);
    ASSERT_TRUE(std::holds_alternative<Paster::ClipboardRestorationHandle>(dictation));
    EXPECT_EQ(test::runSync(std::get<Paster::ClipboardRestorationHandle>(dictation).value()), Outcome::restored);
    EXPECT_TRUE(restored);
}

} // namespace
} // namespace vesk
