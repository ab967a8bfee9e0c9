#include "Orb/Core/DemoScript.h"
#include "Orb/Engine/FlowServices.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vesk;
using namespace vesk::app;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// What the demo service sent, one short label per event.
struct Recorder {
    std::vector<QString> labels;
    std::vector<TakeResult> finals;
    DictationEventSink sink() {
        return [this](const DictationEvent& event) {
            if (event.as<DictationEvent::AudioReady>())
                labels.push_back(s("audioReady"));
            else if (event.as<DictationEvent::SpeechStart>())
                labels.push_back(s("speechStart"));
            else if (const auto* segment = event.as<DictationEvent::Segment>())
                labels.push_back(s("segment") + QString::number(segment->index));
            else if (const auto* final_ = event.as<DictationEvent::Final>()) {
                labels.push_back(s("final"));
                finals.push_back(final_->result);
            }
        };
    }
};

} // namespace

TEST(DemoDictationService, ScriptedTimings) {
    DemoDictationService service([] { return 0.5; });
    Recorder recorder;
    service.tick(0);
    service.begin(TakeKind::dictation, {}, true, recorder.sink());
    struct Step {
        double at;
        std::vector<const char*> expected;
    };
    const std::vector<Step> steps = {
        {99, {}},         {100, {"audioReady"}}, {249, {}},         {250, {"speechStart"}},
        {1149, {}},       {1150, {"segment0"}},  {3049, {}},        {3050, {"segment1"}},
        {4950, {"segment2"}}, {6849, {}},        {6850, {"segment3"}},
    };
    for (const auto& step : steps) {
        recorder.labels.clear();
        service.tick(step.at);
        std::vector<QString> expected;
        for (const char* label : step.expected) expected.push_back(s(label));
        EXPECT_EQ(recorder.labels, expected) << step.at;
    }
}

TEST(DemoDictationService, OneLongTickSendsEverythingInOrder) {
    DemoDictationService service([] { return 0.5; });
    Recorder recorder;
    service.begin(TakeKind::dictation, {}, true, recorder.sink());
    service.tick(10000);
    EXPECT_EQ(recorder.labels, (std::vector<QString>{s("audioReady"), s("speechStart"), s("segment0"), s("segment1"),
                                                     s("segment2"), s("segment3")}));
}

TEST(DemoDictationService, StopDeliversTheFinalTwoSecondsLater) {
    DemoDictationService service([] { return 0.5; });
    Recorder recorder;
    service.begin(TakeKind::dictation, {}, true, recorder.sink());
    service.tick(4000);
    service.requestStop({});
    recorder.labels.clear();
    service.tick(5999);
    EXPECT_TRUE(recorder.labels.empty());
    service.tick(6000);
    EXPECT_EQ(recorder.labels, std::vector<QString>{s("final")});
    EXPECT_FALSE(service.activeKind());
    ASSERT_EQ(recorder.finals.size(), 1u);
    const TakeResult& result = recorder.finals[0];
    EXPECT_EQ(result.rawSegments, DemoScript::chunks());
    EXPECT_EQ(result.finalLines, DemoScript::finalLines());
    EXPECT_EQ(result.finalLines.front(), s("Arre haan, so I was thinking we should meet this weekend, yaar."));
    ASSERT_TRUE(result.diffLines);
    EXPECT_EQ(result.diffLines->size(), 4);
    EXPECT_EQ((*result.diffLines)[1][0].kind, TxTokenKindLite::del);
    service.tick(20000);
    EXPECT_EQ(recorder.finals.size(), 1u);

    // A stop with no take schedules nothing.
    service.requestStop({});
    service.tick(30000);
    EXPECT_EQ(recorder.finals.size(), 1u);
}

TEST(DemoDictationService, EditInstructionsAndResync) {
    DemoDictationService service([] { return 0.0; });
    Recorder recorder;
    service.begin(TakeKind::editInstruction, {}, true, recorder.sink());
    service.tick(5000);
    EXPECT_EQ(recorder.labels, std::vector<QString>{s("audioReady")});
    service.requestStop({});
    ASSERT_EQ(recorder.finals.size(), 1u);
    EXPECT_EQ(recorder.finals[0].finalLines, QStringList{s("make it crisper")});

    Recorder resync;
    service.begin(TakeKind::dictation, {}, false, resync.sink());
    service.tick(6000);
    EXPECT_EQ(resync.labels, (std::vector<QString>{s("audioReady"), s("speechStart")}));
    service.resyncRender();
    resync.labels.clear();
    service.tick(7150);
    EXPECT_EQ(resync.labels, std::vector<QString>{s("segment0")});
    service.cancel();
    service.tick(60000);
    EXPECT_EQ(resync.labels, std::vector<QString>{s("segment0")});
}

TEST(DemoEditService, AnswersByKeyAfterTheDelay) {
    struct Case {
        EditInstruction instruction;
        QString expectedFirst;
        int lines;
    };
    const auto& refined = DemoScript::refined();
    const std::vector<Case> cases = {
        {EditInstruction::preset(s("formal")), refined[s("formal")].front(), 4},
        {EditInstruction::preset(s("unknown")), refined[s("polish")].front(), 4},
        {EditInstruction::customStyle(s("house")), refined[s("polish")].front(), 4},
        {EditInstruction::spoken(s("shorter please")), refined[s("custom")].front(), 1},
    };
    for (const auto& c : cases) {
        DemoEditService service;
        std::optional<EditResponse> answer;
        service.tick(500);
        service.applyEdit(s("text"), c.instruction, [&](const EditResponse& response) { answer = response; });
        service.tick(2199);
        EXPECT_FALSE(answer);
        service.tick(2200);
        ASSERT_TRUE(answer);
        const auto* result = std::get_if<EditResult>(&*answer);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->lines.size(), c.lines);
        EXPECT_EQ(result->lines.front(), c.expectedFirst);
    }

    DemoEditService service;
    int first = 0;
    int second = 0;
    service.applyEdit(s("a"), EditInstruction::preset(s("polish")), [&](const EditResponse&) { ++first; });
    service.tick(100);
    service.applyEdit(s("b"), EditInstruction::preset(s("polish")), [&](const EditResponse&) { ++second; });
    service.tick(1799);
    EXPECT_EQ(second, 0);
    service.tick(1800);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    service.applyEdit(s("c"), EditInstruction::preset(s("polish")), [&](const EditResponse&) { ++first; });
    service.cancelEdit();
    service.tick(100000);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(refined[s("polish")][1], s("Maybe Saturday evening, around 6–7, at the new cafe in Indiranagar."));
}
