#include "Platform/Clock.h"
#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Sim/SimPasteboard.h"
#include "VeskKit/Clipboard/ClipboardHistoryService.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

using namespace std::chrono_literals;

namespace vesk {
namespace {

using platform::PasteboardItem;
using platform::sim::SimPasteboard;
using Source = ClipboardEntry::Source;
using Entries = ClipboardHistoryService::Entries;
using test::runSync;

const QString kString = QString::fromLatin1(platform::pasteboardType::string);
const QString kHTML = QString::fromLatin1(platform::pasteboardType::html);
const QString kPNG = QString::fromLatin1(platform::pasteboardType::png);
const QString kConcealed = ClipboardHistoryService::concealedType;

// A copy by another application: the text (when any) and marker types.
void copy(SimPasteboard& board, const std::optional<QString>& text, const QStringList& markers = {}) {
    PasteboardItem item;
    if (text) item.setData(kString, text->toUtf8());
    for (const auto& marker : markers) item.setData(marker, QByteArray());
    if (!text && markers.isEmpty()) item.setData(kPNG, QByteArray("\x89PNG", 4));
    board.publish({item});
}

class ClipboardHistoryServiceTest : public ::testing::Test {
protected:
    ~ClipboardHistoryServiceTest() override {
        while (PasteboardAccess::isTransientProbeActive()) PasteboardAccess::endTransientProbe();
    }

    std::shared_ptr<ClipboardHistoryService> makeService() {
        return ClipboardHistoryService::create(general, nullptr, clock, persistence);
    }
    QStringList texts() {
        QStringList result;
        for (const auto& entry : runSync(service->entries())) result << entry.text;
        return result;
    }
    // Moves time one poll on and waits for that poll to have run.
    void poll() {
        clock.advance(1s);
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            runSync(service->entries()); // queued behind a tick in flight
        }
    }

    ManualClock clock;
    SimPasteboard board;
    GeneralPasteboard general{board};
    PrivateTemporaryDirectory folder;
    ClipboardPersistence persistence{folder.path()};
    std::shared_ptr<ClipboardHistoryService> service = makeService();
};

TEST_F(ClipboardHistoryServiceTest, RecordsPlainTextCopiesAndLeavesOutTransientConcealedAndNonTextOnes) {
    struct Case {
        std::optional<QString> text;
        QStringList markers;
        std::optional<Source> recorded;
    };
    const Case cases[] = {
        {QStringLiteral("alpha"), {}, Source::general},
        {QStringLiteral("secret"), {kConcealed}, std::nullopt},
        {QStringLiteral("probe"), {ClipboardHistoryService::transientType}, std::nullopt},
        {QStringLiteral("dictated"), {VeskPasteboardType::voiceNote}, Source::vesk},
        {QStringLiteral("older"), {VeskPasteboardType::legacyVoiceNote}, Source::vesk},
        {QStringLiteral("restored"), {VeskPasteboardType::restored}, Source::general},
        {std::nullopt, {}, std::nullopt}, // an image
        {QString(), {}, std::nullopt},
        {QStringLiteral("beta"), {}, Source::general},
    };
    for (const auto& c : cases) {
        const auto before = runSync(service->entries());
        copy(board, c.text, c.markers);
        runSync(service->tick());
        const auto after = runSync(service->entries());
        if (!c.recorded) {
            EXPECT_EQ(after, before) << c.text.value_or("image").toStdString();
            continue;
        }
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after.front().text, *c.text);
        EXPECT_EQ(after.front().source, *c.recorded);
        EXPECT_EQ(after.front().createdAt, clock.now());
    }
    EXPECT_EQ(persistence.load(), runSync(service->entries()));

    copy(board, QString(25000, QLatin1Char('x')));
    runSync(service->tick());
    EXPECT_EQ(texts().front().size(), 20000);
}

TEST_F(ClipboardHistoryServiceTest, PollsOnceASecondWhileRecordingAndARepeatRewritesNothing) {
    copy(board, QStringLiteral("there before"));
    runSync(service->start());
    EXPECT_EQ(texts(), QStringList{"there before"});

    copy(board, QStringLiteral("one"));
    clock.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(texts().size(), 1);
    poll();
    EXPECT_EQ(texts(), (QStringList{"one", "there before"}));

    // The same text again: the change is seen, the model drops it and the
    // file is not written.
    QFile::remove(persistence.filePath());
    copy(board, QStringLiteral("one"));
    poll();
    EXPECT_EQ(texts().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(persistence.filePath()));

    runSync(service->stop());
    copy(board, QStringLiteral("after stop"));
    poll();
    poll();
    EXPECT_EQ(texts().size(), 2);
}

TEST_F(ClipboardHistoryServiceTest, ChangesDuringACopyProbeAreRecordedOnceAfterItCloses) {
    copy(board, QStringLiteral("user"));
    PasteboardAccess::beginTransientProbe();
    runSync(service->start()); // what a probe shows is not captured
    EXPECT_TRUE(texts().isEmpty());
    copy(board, QStringLiteral("probe one"));
    runSync(service->tick());
    copy(board, QStringLiteral("probe two"));
    runSync(service->tick());
    EXPECT_TRUE(texts().isEmpty());

    PasteboardAccess::endTransientProbe();
    runSync(service->tick());
    runSync(service->tick());
    EXPECT_EQ(texts(), QStringList{"probe two"});
}

TEST_F(ClipboardHistoryServiceTest, OwnWritesAreNeverRecordedButAUserCopyBeforeThemIs) {
    runSync(service->start());
    copy(board, QStringLiteral("user copy"));
    const auto count = runSync(service->write(QStringLiteral("dictated"), {VeskPasteboardType::voiceNote}));
    EXPECT_EQ(count, board.changeCount());
    EXPECT_EQ(board.string(), QStringLiteral("dictated"));
    runSync(service->tick());
    EXPECT_EQ(texts(), QStringList{"user copy"});

    auto payload = PastePayload::plain(QStringLiteral("rich"));
    payload.html = QStringLiteral("<b>rich</b>");
    const auto payloadCount = runSync(service->writePayload(payload));
    EXPECT_EQ(payloadCount, board.changeCount());
    EXPECT_EQ(board.types(), (QStringList{kString, kHTML, ClipboardHistoryService::transientType,
                                          VeskPasteboardType::voiceNote}));
    runSync(service->tick());
    EXPECT_EQ(texts(), QStringList{"user copy"});

    // One change of our own acknowledged: nothing; with a user copy after it,
    // the user's copy is recorded.
    runSync(service->noteOwnWrite()); // nothing changed since: counts nothing
    PasteboardAccess::writeString(QStringLiteral("restored"), {}, board);
    runSync(service->noteOwnWrite());
    runSync(service->tick());
    EXPECT_EQ(texts(), QStringList{"user copy"});
    PasteboardAccess::writeString(QStringLiteral("restored again"), {}, board);
    copy(board, QStringLiteral("second user copy"));
    runSync(service->noteOwnWrite());
    runSync(service->tick());
    EXPECT_EQ(texts(), (QStringList{"second user copy", "user copy"}));
}

// A pasteboard that can only be read.
class ReadOnlyBoard final : public PasteboardReading {
public:
    std::int64_t changeCount() override { return 3; }
    std::optional<QString> readString() override { return QStringLiteral("text"); }
    bool hasType(const QString&) override { return false; }
};

TEST_F(ClipboardHistoryServiceTest, WithoutAWriterNothingIsWritten) {
    ReadOnlyBoard readOnly;
    auto reader = ClipboardHistoryService::create(readOnly, nullptr, clock, std::nullopt);
    EXPECT_FALSE(runSync(reader->write(QStringLiteral("x"), {})));
    EXPECT_FALSE(runSync(reader->writePayload(PastePayload::plain(QStringLiteral("x")))));
}

TEST_F(ClipboardHistoryServiceTest, PauseResumeStopAndStartFollowTheStateTable) {
    runSync(service->resume()); // no pause: nothing
    runSync(service->start());
    runSync(service->pause());
    runSync(service->pause());
    copy(board, QStringLiteral("while paused"));
    poll();
    EXPECT_TRUE(texts().isEmpty());
    runSync(service->resume()); // checks at once
    EXPECT_EQ(texts(), QStringList{"while paused"});
    copy(board, QStringLiteral("polled again"));
    poll();
    EXPECT_EQ(texts().size(), 2);

    // Stopped and started again: the list stays, the file is not read again,
    // the current text is captured.
    runSync(service->stop());
    ClipboardPersistence(folder.path()).save({});
    copy(board, QStringLiteral("current"));
    runSync(service->start());
    EXPECT_EQ(texts(), (QStringList{"current", "polled again", "while paused"}));

    // Recording off: nothing of our own is recorded either.
    runSync(service->stop());
    runSync(service->recordVesk(QStringLiteral("off")));
    EXPECT_EQ(texts().size(), 3);
}

TEST_F(ClipboardHistoryServiceTest, StartPublishesTheFirstHundredStoredEntriesThenTheCurrentText) {
    // Another writer left 120 entries.
    nlohmann::json stored = nlohmann::json::array();
    for (int i = 0; i < 120; ++i) {
        stored.push_back({{"id", uuidString(QUuid::createUuid()).toStdString()},
                          {"text", QString::number(i).toStdString()},
                          {"source", "general"},
                          {"createdAt", toReferenceSeconds(clock.now().addSecs(-i))}});
    }
    ClipboardPersistence::writeOwnerOnlyAtomically(encodeJson(stored), persistence.filePath());

    auto stream = runSync(service->observe());
    EXPECT_EQ(stream.tryNext(), Entries{});
    copy(board, QStringLiteral("0")); // repeats the newest stored entry
    runSync(service->start());
    const auto published = stream.tryNext();
    ASSERT_TRUE(published);
    ASSERT_EQ(published->size(), 100u);
    EXPECT_EQ(published->front().text, "0");
    EXPECT_EQ(published->back().text, "99");
    EXPECT_FALSE(stream.tryNext()); // the repeat published nothing

    copy(board, QStringLiteral("new"));
    poll();
    const auto next = stream.tryNext();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->front().text, "new");
    EXPECT_EQ(next->size(), 100u);
    EXPECT_EQ(persistence.load().size(), 50u);
}

TEST_F(ClipboardHistoryServiceTest, AnAccountBoundaryClearsEverythingAndBlocksRecordingUntilRearmed) {
    runSync(service->start());
    runSync(service->recordVesk(QStringLiteral("mine")));
    auto stream = runSync(service->observe());
    const auto first = stream.tryNext();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);

    // The file cannot go: a folder stands in its place.
    QFile::remove(persistence.filePath());
    ASSERT_TRUE(QDir(folder.path()).mkpath(ClipboardPersistence::fileName + "/inside"));
    EXPECT_FALSE(runSync(service->clearHistoryForAccountBoundary()));
    EXPECT_TRUE(texts().isEmpty());
    const auto cleared = stream.tryNext();
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->empty());

    runSync(service->start()); // recording, but everything is dropped
    runSync(service->recordVesk(QStringLiteral("dropped")));
    copy(board, QStringLiteral("also dropped"));
    poll();
    EXPECT_TRUE(texts().isEmpty());
    runSync(service->stop());

    copy(board, QStringLiteral("before rearm"));
    runSync(service->rearmAfterAccountBoundary(true));
    poll();
    EXPECT_TRUE(texts().isEmpty());
    copy(board, QStringLiteral("after rearm"));
    poll();
    EXPECT_EQ(texts(), QStringList{"after rearm"});
    EXPECT_EQ(stream.tryNext()->size(), 1u);
}

TEST_F(ClipboardHistoryServiceTest, AReleasedServiceEndsItsPollingAndItsSubscribersStreams) {
    runSync(service->start());
    auto stream = runSync(service->observe());
    EXPECT_TRUE(stream.tryNext());
    const std::weak_ptr<ClipboardHistoryService> weak = service;
    service.reset(); // the polling loop holds it only weakly
    EXPECT_TRUE(weak.expired());
    copy(board, QStringLiteral("after release"));
    clock.advance(2s);
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    EXPECT_FALSE(stream.tryNext());
    EXPECT_TRUE(stream.isAtEnd());
}

TEST(GeneralPasteboard, ThePlatformPasteboardReportsAPasswordManagerCopyAsConcealed) {
    auto* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    platform::QtPasteboard qt;
    GeneralPasteboard general(qt);

    auto* secret = new QMimeData;
    secret->setText(QStringLiteral("hunter2"));
    secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    clipboard->setMimeData(secret);
    EXPECT_TRUE(general.hasType(ClipboardHistoryService::concealedType));

    auto* plain = new QMimeData;
    plain->setText(QStringLiteral("hello"));
    clipboard->setMimeData(plain);
    EXPECT_FALSE(general.hasType(ClipboardHistoryService::concealedType));
    EXPECT_EQ(general.readString(), QStringLiteral("hello"));
}

} // namespace
} // namespace vesk
