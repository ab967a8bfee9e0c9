#include "Platform/Sim/SimPasteboard.h"
#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Clipboard/PasteboardWriting.h"
#include "VeskKit/Paste/ClipboardOwnershipSession.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/PasteboardSnapshot.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using platform::PasteboardItem;
using platform::sim::SimPasteboard;
using Result = PasteboardSnapshot::ConditionalRestoreResult;

const QString kString = QString::fromLatin1(platform::pasteboardType::string);
const QString kHTML = QString::fromLatin1(platform::pasteboardType::html);
const QString kRTF = QString::fromLatin1(platform::pasteboardType::rtf);
const QString kUTF16 = QString::fromLatin1(platform::pasteboardType::utf16ExternalPlainText);

PasteboardItem item(std::initializer_list<std::pair<const char*, QByteArray>> representations) {
    PasteboardItem result;
    for (const auto& [type, data] : representations) result.setData(QString::fromLatin1(type), data);
    return result;
}

// A copy by another application (or the user) onto the board.
void userCopies(SimPasteboard& board, const QString& text) {
    board.publish({item({{platform::pasteboardType::string, text.toUtf8()}, {"com.example.private", "\x01\x02"}})});
}

// Our transient publication: clear, then write the item.
std::int64_t publish(SimPasteboard& board, const PastePayload& payload) {
    std::lock_guard guard(PasteboardAccess::lock());
    board.clearContents();
    board.writeItems({VeskPasteboardWriter::transientPayloadItem(payload)});
    return board.changeCount();
}

class ProbeGuard {
public:
    ProbeGuard() { PasteboardAccess::beginTransientProbe(); }
    ~ProbeGuard() { PasteboardAccess::endTransientProbe(); }
};

TEST(PasteboardAccess, ProbeDepthNestsAndNeverGoesBelowZero) {
    PasteboardAccess::endTransientProbe();
    EXPECT_FALSE(PasteboardAccess::isTransientProbeActive());
    PasteboardAccess::beginTransientProbe();
    PasteboardAccess::beginTransientProbe();
    PasteboardAccess::endTransientProbe();
    EXPECT_TRUE(PasteboardAccess::isTransientProbeActive());
    PasteboardAccess::endTransientProbe();
    EXPECT_FALSE(PasteboardAccess::isTransientProbeActive());
}

TEST(PasteboardAccess, WritesClearTheBoardFirstAndReportTheNewChangeCount) {
    SimPasteboard board;
    userCopies(board, QStringLiteral("mine"));
    const auto count = PasteboardAccess::writeString(QString(), VeskPasteboardWriter::transientVoiceNoteTypes(), board);
    EXPECT_EQ(count, board.changeCount());
    const auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(),
              (QStringList{VeskPasteboardType::transient, VeskPasteboardType::voiceNote, kString}));
    EXPECT_EQ(board.string(), QString());

    GeneralPasteboard writer(board);
    EXPECT_FALSE(VeskPasteboardWriter::writeTransientVoiceNote(QString(), writer));
    EXPECT_EQ(board.changeCount(), count);
    const auto voiceNote = VeskPasteboardWriter::writeTransientVoiceNote(QStringLiteral("hi"), writer);
    EXPECT_EQ(voiceNote, board.changeCount());

    auto rich = PastePayload::plain(QStringLiteral("Hello"));
    rich.html = QStringLiteral("<b>Hello</b>");
    PasteboardAccess::writePayload(rich, board);
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_FALSE(board.types().contains(VeskPasteboardType::transient));
    EXPECT_EQ(board.data(kHTML), QByteArray("<b>Hello</b>"));
}

TEST(VeskPasteboardWriter, ItemsCarryFlavoursInOrderAndMarkersLast) {
    auto payload = PastePayload::plain(QStringLiteral("Hi"));
    payload.html = QStringLiteral("<p>Hi</p>");
    payload.rtfData = QByteArray("{\\rtf1 Hi}");
    payload.chromiumWebCustomData = std::map<QString, QString>{{QStringLiteral("slack/texty"), QStringLiteral("{}")}};
    EXPECT_EQ(VeskPasteboardWriter::transientPayloadItem(payload).types(),
              (QStringList{kString, kHTML, kRTF, QString::fromLatin1(ChromiumWebCustomData::pasteboardType),
                           VeskPasteboardType::transient, VeskPasteboardType::voiceNote}));

    payload.omitsTransientPlainText = true;
    const auto transient = VeskPasteboardWriter::transientPayloadItem(payload);
    EXPECT_FALSE(transient.hasType(kString));
    EXPECT_TRUE(transient.hasType(VeskPasteboardType::voiceNote));
    EXPECT_TRUE(VeskPasteboardWriter::userPayloadItem(payload).hasType(kString));
    EXPECT_FALSE(VeskPasteboardWriter::userPayloadItem(payload).hasType(VeskPasteboardType::transient));
}

TEST(PasteboardSnapshot, CapturesByteForByteAndRestoresWithTheRestoredMarker) {
    SimPasteboard board;
    board.publish({item({{"public.utf8-plain-text", "one"}, {"com.example.blob", QByteArray("\x00\xFF", 2)}}),
                   item({{"public.png", "PNG"}})});
    board.setUnreadableTypes({QStringLiteral("public.png")});
    const auto snapshot = PasteboardSnapshot::capture(board);
    EXPECT_EQ(snapshot.changeCount, board.changeCount());
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_EQ(snapshot.items[0].dataByType.at(QStringLiteral("com.example.blob")), QByteArray("\x00\xFF", 2));
    EXPECT_TRUE(snapshot.items[1].dataByType.empty()); // unreadable types are left out
    board.setUnreadableTypes({});

    userCopies(board, QStringLiteral("later"));
    ASSERT_TRUE(snapshot.restore(board));
    EXPECT_NE(board.changeCount(), snapshot.changeCount);
    const auto items = board.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].data(QStringLiteral("com.example.blob")), QByteArray("\x00\xFF", 2));
    EXPECT_EQ(items[0].data(VeskPasteboardType::restored), QByteArray());
    EXPECT_TRUE(items[1].hasType(VeskPasteboardType::restored));

    SimPasteboard empty;
    const auto nothing = PasteboardSnapshot::capture(empty);
    userCopies(empty, QStringLiteral("x"));
    EXPECT_TRUE(nothing.restore(empty));
    EXPECT_TRUE(empty.items().empty());
}

TEST(PasteboardSnapshot, CompleteRepresentationsIgnoreDeclarationOrderButNotItemBoundaries) {
    const auto ab = PasteboardSnapshot::completeRepresentations({item({{"b", "2"}, {"a", "1"}})});
    const auto ba = PasteboardSnapshot::completeRepresentations({item({{"a", "1"}, {"b", "2"}})});
    const auto split = PasteboardSnapshot::completeRepresentations({item({{"a", "1"}}), item({{"b", "2"}})});
    ASSERT_TRUE(ab && ba && split);
    EXPECT_EQ(*ab, *ba);
    EXPECT_NE(*ab, *split);
    EXPECT_EQ(PasteboardSnapshot::completeRepresentations({}), PasteboardSnapshot::Representations{});
    EXPECT_FALSE(PasteboardSnapshot::completeRepresentations({PasteboardItem{}}));
    PasteboardItem unreadable;
    unreadable.representations.push_back({QStringLiteral("a"), std::nullopt});
    EXPECT_FALSE(PasteboardSnapshot::completeRepresentations({unreadable}));
    // A proper prefix sorts first, bytes compare unsigned.
    const auto sorted = PasteboardSnapshot::completeRepresentations({item({{"\xC3\xA9", ""}, {"ab", ""}, {"a", ""}})});
    ASSERT_TRUE(sorted);
    EXPECT_EQ((*sorted)[0][0].typeName, QByteArray("a"));
    EXPECT_EQ((*sorted)[0][1].typeName, QByteArray("ab"));
}

TEST(PasteboardSnapshot, TheLookAlikeTestNeedsBothMarkersAndIdenticalBytes) {
    SimPasteboard board;
    const QString composed = QStringLiteral("caf\u00E9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    PasteboardAccess::writeString(composed, VeskPasteboardWriter::transientVoiceNoteTypes(), board);
    EXPECT_TRUE(PasteboardSnapshot::currentLooksLikeVeskTransientPayload(composed, board));
    EXPECT_FALSE(PasteboardSnapshot::currentLooksLikeVeskTransientPayload(decomposed, board));
    PasteboardAccess::writeString(composed, {VeskPasteboardType::voiceNote}, board);
    EXPECT_FALSE(PasteboardSnapshot::currentLooksLikeVeskTransientPayload(composed, board));
}

TEST(PasteboardSnapshot, AReceiptProvesOurPublicationUntilAnyoneWritesAgain) {
    SimPasteboard board;
    userCopies(board, QStringLiteral("the user's text"));
    const auto user = PasteboardSnapshot::capture(board);
    const PastePayload payload = PastePayload::plain(QStringLiteral("dictated"));
    const auto written = publish(board, payload);

    const auto receipt = PasteboardSnapshot::captureTransientPublication(payload, written, board);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->boardName, board.name().toUtf8());
    EXPECT_TRUE(PasteboardSnapshot::isCurrentTransientPublication(*receipt, board));
    EXPECT_FALSE(PasteboardSnapshot::captureTransientPublication(payload, written - 1, board));
    EXPECT_FALSE(PasteboardSnapshot::captureTransientPublication(PastePayload::plain(QStringLiteral("other")),
                                                                 written, board));

    {
        ProbeGuard probe;
        EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(*receipt, board), Result::deferredForProbe);
        EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(payload.plainText, board), Result::deferredForProbe);
    }
    EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(*receipt, board), Result::restored);
    EXPECT_EQ(board.string(), QStringLiteral("the user's text"));
    // Our own restore ends the receipt for good.
    EXPECT_FALSE(PasteboardSnapshot::isCurrentTransientPublication(*receipt, board));
    EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(*receipt, board), Result::notOwned);
}

TEST(PasteboardSnapshot, AnotherWriterAfterThePublicationKeepsItsContents) {
    SimPasteboard board;
    const auto user = PasteboardSnapshot::capture(board);
    const PastePayload payload = PastePayload::plain(QStringLiteral("dictated"));
    const auto receipt = PasteboardSnapshot::captureTransientPublication(payload, publish(board, payload), board);
    ASSERT_TRUE(receipt);
    userCopies(board, QStringLiteral("copied meanwhile"));
    EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(*receipt, board), Result::notOwned);
    EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(payload.plainText, board), Result::notOwned);
    EXPECT_EQ(board.string(), QStringLiteral("copied meanwhile"));
}

TEST(PasteboardSnapshot, AFailedRestoreWriteIsReported) {
    SimPasteboard board;
    userCopies(board, QStringLiteral("mine"));
    const auto user = PasteboardSnapshot::capture(board);
    PasteboardAccess::writeString(QStringLiteral("ours"), VeskPasteboardWriter::transientVoiceNoteTypes(), board);
    board.setWritesFail(true);
    EXPECT_EQ(user.restoreTransientPayloadWhenUncontested(QStringLiteral("ours"), board), Result::failed);
}

TEST(PasteboardSnapshot, ADerivedUTF16PlainTextIsToleratedOnlyBesideRTF) {
    const QString text = QStringLiteral("h\u00E9\U0001F600");
    const QByteArray le = QByteArray("\xFF\xFE", 2) +
                          QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray be("\xFE\xFF", 2);
    for (const QChar unit : text) be.append(char(unit.unicode() >> 8)).append(char(unit.unicode() & 0xFF));
    EXPECT_TRUE(PasteboardSnapshot::derivedUTF16MatchesPlainText(le, text));
    EXPECT_TRUE(PasteboardSnapshot::derivedUTF16MatchesPlainText(be, text));
    EXPECT_FALSE(PasteboardSnapshot::derivedUTF16MatchesPlainText(le.mid(2), text));
    EXPECT_TRUE(PasteboardSnapshot::derivedUTF16MatchesPlainText(QByteArray("\xFE\xFF", 2), QString()));

    // The platform adds the UTF-16 text to the published RTF item.
    SimPasteboard board;
    board.setDerivesUTF16FromRTF(false);
    const auto publishWithDerivedText = [&board, &le](const PastePayload& payload) {
        std::lock_guard guard(PasteboardAccess::lock());
        board.clearContents();
        auto published = VeskPasteboardWriter::transientPayloadItem(payload);
        published.setData(kUTF16, le);
        board.writeItems({published});
        return board.changeCount();
    };
    auto rtf = PastePayload::plain(text);
    rtf.rtfData = QByteArray("{\\rtf1 x}");
    EXPECT_TRUE(PasteboardSnapshot::captureTransientPublication(rtf, publishWithDerivedText(rtf), board));
    const auto plain = PastePayload::plain(text);
    EXPECT_FALSE(PasteboardSnapshot::captureTransientPublication(plain, publishWithDerivedText(plain), board));
}

TEST(ClipboardOwnershipSession, RestoresOnceAndOnlyWhileOurWriteIsCurrent) {
    SimPasteboard board;
    userCopies(board, QStringLiteral("the user's text"));

    ClipboardOwnershipSession unnoted(board);
    PasteboardAccess::writeString(QStringLiteral("probe"), {}, board);
    EXPECT_FALSE(unnoted.restoreNowIfSafe());

    ClipboardOwnershipSession session(board);
    PasteboardAccess::writeString(QStringLiteral("measurement"), {}, board);
    session.noteSyntheticWrite();
    EXPECT_TRUE(session.restoreNowIfSafe());
    EXPECT_FALSE(session.restoreNowIfSafe());
    EXPECT_EQ(board.string(), QStringLiteral("probe")); // what the board held when the session opened
    EXPECT_TRUE(board.types().contains(VeskPasteboardType::restored));

    ClipboardOwnershipSession contested(board);
    PasteboardAccess::writeString(QStringLiteral("measurement"), {}, board);
    contested.noteSyntheticWrite();
    userCopies(board, QStringLiteral("copied meanwhile"));
    EXPECT_FALSE(contested.restoreNowIfSafe());
    EXPECT_EQ(board.string(), QStringLiteral("copied meanwhile"));

    SimPasteboard empty;
    ClipboardOwnershipSession fromEmpty(empty);
    PasteboardAccess::writeString(QStringLiteral("measurement"), {}, empty);
    fromEmpty.noteSyntheticWrite();
    EXPECT_TRUE(fromEmpty.restoreNowIfSafe());
    EXPECT_TRUE(empty.items().empty());
}

} // namespace
} // namespace vesk
