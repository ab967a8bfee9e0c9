#include "Orb/Core/DemoScript.h"
#include "Orb/Core/FlowStore.h"
#include "Orb/Core/TranscriptModel.h"

#include <gtest/gtest.h>

using namespace vesk::app;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

TxTokenRow row(std::initializer_list<std::pair<TxTokenKind, const char*>> tokens) {
    TxTokenRow out;
    for (const auto& [kind, text] : tokens) out.emplace_back(kind, s(text));
    return out;
}

QStringList texts(const std::vector<TxLine>& lines) {
    QStringList out;
    for (const auto& line : lines) out << TranscriptModel::plainTextOf(line);
    return out;
}

// A store that counts what reaches it.
class CountingStore final : public FlowStore {
public:
    FlowSettings loadSettings() const override { return {}; }
    void saveSettings(const FlowSettings&) override {}
    std::vector<TxSnapshot> loadPlayback() const override { return saved; }
    void savePlayback(const std::vector<TxSnapshot>& playback) override {
        saved = playback;
        ++saves;
    }
    std::vector<TxSnapshot> saved;
    int saves = 0;
};

TakeSource diffSource() {
    using K = TxTokenKind;
    return {{s("Umm hello there")},
            {s("Hello there!")},
            std::vector<TxTokenRow>{row({{K::del, "Umm "}, {K::same, "hello"}, {K::ins, "Hello"}, {K::same, " there"}, {K::ins, "!"}})}};
}

} // namespace

TEST(TranscriptModel, StartsFromTheDemoTake) {
    const TranscriptModel model;
    EXPECT_EQ(model.stage, TxStage::idle);
    EXPECT_EQ(model.frame, 2);
    EXPECT_EQ(model.source, DemoScript::takeSource());
    EXPECT_EQ(model.source.raw.size(), 4);
    EXPECT_EQ(model.source.final_.front(), s("Arre haan, so I was thinking we should meet this weekend, yaar."));
    EXPECT_TRUE(model.source.final_.back().endsWith(s("we can figure out Sunday too. No problem!")));
}

TEST(TranscriptModel, LinesEncodeCompactWithSortedKeys) {
    EXPECT_EQ(TranscriptModel::encodeLines({TxLine::plain(s("Hi"))}), s(R"([{"role":"plain","text":"Hi"}])"));
    EXPECT_EQ(TranscriptModel::encodeLines({}), s("[]"));
    const TxLine tokens{TxLineRole::tokenRow(row({{TxTokenKind::same, "a"}, {TxTokenKind::del, "b"}})), s("ignored"), 5.0};
    EXPECT_EQ(TranscriptModel::encodeLines({tokens}),
              s(R"([{"role":"tokens","text":"","tokens":[["same","a"],["del","b"]]}])"));
    TranscriptModel model;
    EXPECT_EQ(model.snapshot(), (TxSnapshot{s("stage-idle"), s("[]")}));
}

TEST(TranscriptModel, RestoreReadsWhatItCanAndKeepsTheRest) {
    struct Case {
        const char* stage;
        const char* payload;
        TxStage expectedStage;
        std::vector<TxLine> expected;
    };
    using K = TxLineRole::Kind;
    const Case cases[] = {
        {"stage-typed", R"([{"role":"dim","text":"a"},{"role":"plain","text":"b"},{"role":"odd","text":"c"}])",
         TxStage::typed,
         {{TxLineRole::of(K::dim), s("a"), std::nullopt}, TxLine::plain(s("b")), TxLine::plain(s("c"))}},
        {"stage-nope", R"([{"role":"final","text":"x"}])", TxStage::idle, {{TxLineRole::of(K::final_), s("x"), std::nullopt}}},
        {"stage-done", R"({"role":"plain","text":"x"})", TxStage::done, {}},
        {"stage-done", R"([{"role":"plain"}])", TxStage::done, {}},
        {"stage-done", "not json", TxStage::done, {}},
        {"stage-done", R"([{"role":"tokens","text":"","tokens":[["same",1]]}])", TxStage::done, {}},
        {"stage-done", R"([{"role":"plain","text":"x","tokens":null}])", TxStage::done, {TxLine::plain(s("x"))}},
        {"stage-done", R"([{"role":"tokens","text":"","tokens":[["same","a"],["del"],["bad","x"],["ins","b","c"],["ins","c"]]}])",
         TxStage::done,
         {{TxLineRole::tokenRow(row({{TxTokenKind::same, "a"}, {TxTokenKind::ins, "c"}})), QString(), std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        TranscriptModel model;
        model.dotsStartedAt = 3;
        model.startMorph(1, {});
        model.notice = s("kept");
        model.restore({s(c.stage), s(c.payload)});
        EXPECT_EQ(model.stage, c.expectedStage);
        EXPECT_EQ(model.lines, c.expected);
        EXPECT_FALSE(model.dotsStartedAt.has_value());
        EXPECT_FALSE(model.morph.has_value());
        EXPECT_EQ(model.notice, s("kept"));
    }
}

TEST(TranscriptModel, FramesShowRawDiffFinalAndRefined) {
    TranscriptModel model;
    model.source = diffSource();
    model.showFrame(0);
    EXPECT_EQ(texts(model.lines), QStringList{s("Umm hello there")});
    model.showFrame(1);
    ASSERT_EQ(model.lines.size(), 1u);
    EXPECT_EQ(model.lines[0].role.kind, TxLineRole::Kind::tokens);
    EXPECT_FALSE(model.editableContent()); // deletions still show
    model.showFrame(2);
    EXPECT_EQ(texts(model.lines), QStringList{s("Hello there!")});
    EXPECT_TRUE(model.editableContent());
    model.showFrame(3); // no refine lines: the final text
    EXPECT_EQ(texts(model.lines), QStringList{s("Hello there!")});

    model.source.final_.clear(); // falls back to the diff without deletions
    model.showFrame(2);
    EXPECT_EQ(texts(model.lines), QStringList{s("helloHello there!")});

    model.source = {{s("raw")}, {s("fin")}, std::nullopt};
    model.showFrame(1);
    EXPECT_EQ(texts(model.lines), QStringList{s("fin")});
    EXPECT_EQ(model.stage, TxStage::done);

    model.stepShow(7);
    EXPECT_EQ(model.frame, 2);
    model.refineLines = QStringList{s("refined")};
    model.stepShow(7);
    EXPECT_EQ(model.frame, 3);
    EXPECT_EQ(texts(model.lines), QStringList{s("refined")});
    EXPECT_EQ(model.finalText(), s("refined"));
    model.stepShow(-2);
    EXPECT_EQ(model.frame, 0);
}

TEST(TranscriptModel, EditReviewFramesPageAndClamp) {
    TranscriptModel model;
    model.applyFreshResult({s("before")});
    EXPECT_EQ(model.frame, 0);
    EXPECT_EQ(model.step, 1);
    model.captureBasePending();
    ASSERT_TRUE(model.basePending.has_value());
    EXPECT_EQ(model.currentPlainFinal(), std::vector<TxLine>{TxLine::plain(s("before"))});

    model.applyEditResult({s("first")});
    ASSERT_TRUE(model.baseFrames.has_value());
    EXPECT_EQ(model.baseFrames->size(), 2u);
    EXPECT_EQ(model.frame, 1);
    EXPECT_FALSE(model.basePending.has_value());
    model.applyEditResult({s("second")});
    EXPECT_EQ(model.baseFrames->size(), 3u);
    EXPECT_EQ(model.frame, 2);
    EXPECT_EQ(model.finalText(), s("second"));

    model.stepShow(-5);
    EXPECT_EQ(model.frame, 0);
    EXPECT_EQ(texts(model.lines), QStringList{s("before")});
    model.stepShow(99);
    EXPECT_EQ(model.frame, 2);
    EXPECT_EQ(texts(model.lines), QStringList{s("second")});

    model.basePending = model.snapshot();
    model.captureBasePending(); // during review frames it clears
    EXPECT_FALSE(model.basePending.has_value());

    model.presentHeyVeskMessage(s("said"));
    EXPECT_EQ(model.frame, 2);
    EXPECT_EQ(model.baseFrames->size(), 3u);

    model.applyFreshResult({s("new")});
    EXPECT_FALSE(model.baseFrames.has_value());
    EXPECT_FALSE(model.prev.has_value());
}

TEST(TranscriptModel, EditWithoutBaseGoesToTheRefinedFrame) {
    TranscriptModel model;
    model.stage = TxStage::listen;
    model.captureBasePending();
    EXPECT_FALSE(model.basePending.has_value());
    model.applyEditResult({s("refined")});
    EXPECT_EQ(model.frame, 3);
    EXPECT_EQ(model.step, 4);
    EXPECT_EQ(model.finalText(), s("refined"));
}

TEST(TranscriptModel, PrevMorphAndManualCopy) {
    TranscriptModel model;
    EXPECT_FALSE(model.restorePrev());
    model.applyFreshResult({s("a")});
    model.snapshotPrev();
    model.stage = TxStage::editWave;
    model.lines.clear();
    EXPECT_TRUE(model.restorePrev());
    EXPECT_EQ(model.stage, TxStage::done);
    EXPECT_EQ(texts(model.lines), QStringList{s("a")});
    EXPECT_TRUE(model.prev.has_value());

    model.startMorph(1000, {});
    model.tickMorph(1499.9);
    EXPECT_TRUE(model.morph.has_value());
    EXPECT_FALSE(model.editableContent());
    model.tickMorph(1500);
    EXPECT_FALSE(model.morph.has_value());

    model.restoreManualCopyFinal(s("one\n\nthree"));
    EXPECT_EQ(texts(model.lines), (QStringList{s("one"), s(""), s("three")}));
    EXPECT_EQ(model.finalText(), s("one\n\nthree"));
    EXPECT_EQ(model.frame, 2);
}

TEST(TranscriptModel, StageDecidesTextsAndEditing) {
    struct Row {
        TxStage stage;
        bool editable;
        bool seedEmpty;
        bool readsShownLines;
    };
    const Row rows[] = {
        {TxStage::idle, true, true, false},      {TxStage::listen, false, false, false},
        {TxStage::wave, false, false, false},    {TxStage::editPlain, false, false, false},
        {TxStage::editWave, false, false, false}, {TxStage::done, true, false, false},
        {TxStage::typed, true, false, true},     {TxStage::pasted, true, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(rawValue(r.stage).toStdString());
        TranscriptModel model;
        model.source = {{s("raw")}, {s("final")}, std::nullopt};
        model.lines = {TxLine::plain(s("shown"))};
        model.stage = r.stage;
        EXPECT_EQ(model.editableContent(), r.editable);
        EXPECT_EQ(model.editorSeed().isEmpty(), r.seedEmpty);
        EXPECT_EQ(model.finalText(), r.readsShownLines ? s("shown") : s("final"));
        EXPECT_EQ(texts(model.currentPlainFinal()), QStringList{r.readsShownLines ? s("shown") : s("final")});
        model.browsing = true;
        EXPECT_EQ(model.finalText(), s("shown"));
    }
}

TEST(TranscriptHistory, RecordsTrimmedDistinctTextsAndKeeps24) {
    TranscriptModel model;
    CountingStore store;
    model.recordHistory(s("hello"), store);
    model.recordHistory(s("hello"), store);
    EXPECT_EQ(model.history.size(), 1u);
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(model.history[0], (TxSnapshot{s("stage-done"), s(R"([{"role":"plain","text":"hello"}])")}));

    model.recordHistory(s(" \n\t "), store);
    EXPECT_EQ(store.saves, 1);
    model.recordHistory(s(" hi \n"), store);
    EXPECT_EQ(model.latestHistoryText(), s("hi"));
    model.recordHistory(s("hello"), store); // not consecutive: kept
    EXPECT_EQ(model.history.size(), 3u);

    for (int i = 0; i < 30; ++i) model.recordHistory(QString::number(i), store);
    EXPECT_EQ(model.history.size(), 24u);
    EXPECT_EQ(store.saved.size(), 24u);
    EXPECT_EQ(TranscriptModel::payloadPlainText(model.history.front().payload), s("6"));
    EXPECT_EQ(model.latestHistoryText(), s("29"));

    model.history = {{s("stage-done"), s("[]")}};
    EXPECT_FALSE(model.latestHistoryText().has_value());
    // The plain text keeps tokens of any kind but deletions.
    EXPECT_EQ(TranscriptModel::payloadPlainText(
                  s(R"([{"role":"tokens","text":"","tokens":[["same","a"],["del","b"],["odd","c"],["ins"]]},{"role":"dim","text":" d "}])")),
              s("ac\n d"));
}

TEST(TranscriptHistory, SnapRecordsFinishedTakesOnly) {
    CountingStore store;
    TranscriptModel model;
    model.source = diffSource();
    model.showFrame(1); // a token diff shows
    model.snapHistory(store);
    EXPECT_EQ(model.latestHistoryText(), s("helloHello there!")); // without its deleted words

    model.stage = TxStage::listen;
    model.lines = {TxLine::plain(s("in flight"))};
    model.snapHistory(store);
    EXPECT_EQ(model.latestHistoryText(), s("helloHello there!"));

    model.stage = TxStage::typed;
    model.browsing = true;
    model.snapHistory(store);
    EXPECT_EQ(model.history.size(), 1u);
    model.browsing = false;
    model.snapHistory(store);
    EXPECT_EQ(model.latestHistoryText(), s("in flight"));

    // An edited take is recorded as its latest edit result.
    model.applyFreshResult({s("base")});
    model.captureBasePending();
    model.applyEditResult({s("edited")});
    model.stepShow(0);
    model.snapHistory(store);
    EXPECT_EQ(model.latestHistoryText(), s("edited"));
}

TEST(TranscriptHistory, RecallAndSessionPaging) {
    TranscriptModel model;
    const auto untouched = model;
    model.recallLast();
    EXPECT_EQ(model, untouched);
    model.loadSession({s(" "), s("\n")});
    EXPECT_EQ(model, untouched);

    model.loadSession({s(""), s("one"), s("two")});
    EXPECT_EQ(model.recallFrameCount(), 2);
    EXPECT_EQ(model.historyAt, 1);
    EXPECT_TRUE(model.browsing);
    EXPECT_EQ(model.plainText(), s("two"));
    model.historyStep(-1);
    EXPECT_EQ(model.plainText(), s("one"));
    model.historyStep(-1);
    EXPECT_EQ(model.historyAt, 0);
    model.historyStep(5);
    EXPECT_EQ(model.plainText(), s("two"));
    model.historyStep(-9); // clamps to the first
    EXPECT_EQ(model.historyAt, 0);

    CountingStore store;
    model.recordHistory(s("last"), store);
    model.baseFrames = std::vector<TxSnapshot>{model.snapshot()};
    model.recallLast();
    EXPECT_EQ(model.recallFrameCount(), 1);
    EXPECT_FALSE(model.baseFrames.has_value());
    EXPECT_EQ(model.stage, TxStage::done);
    EXPECT_EQ(model.plainText(), s("last"));
}
