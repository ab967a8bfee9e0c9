#pragma once

#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Engine/FlowEngine.h"
#include "Orb/Engine/FlowServices.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vesk::app::test {

// A dictation service driven by the test: it records what the engine asked
// and hands the test the sink of the current take.
class ScriptedDictationService final : public DictationService {
public:
    void begin(TakeKind kind, const TakeContext&, bool renderActive, DictationEventSink sink) override {
        begins.push_back({kind, renderActive});
        this->sink = std::move(sink);
        if (failOnBegin)
            this->sink(DictationEvent::Failure{*failOnBegin});
    }
    void requestStop(const EndOfSpeechInfo& info) override { stops.push_back(info.source); }
    void cancel() override { cancels.push_back(std::nullopt); }
    void cancel(TakeCancelReason reason) override { cancels.push_back(reason); }
    void tick(double now) override { ticks.push_back(now); }
    void resyncRender() override {}
    bool canRetry() const override { return retryable; }
    std::optional<DictationLatencyTrace> activeLatencyTrace() const override { return trace; }
    std::optional<QUuid> retryTakeID() const override { return retryTake; }

    void send(const DictationEvent& event) const { sink(event); }

    struct Begin {
        TakeKind kind;
        bool renderActive;
    };
    std::vector<Begin> begins;
    std::vector<EndOfSpeechInfo::Source> stops;
    std::vector<std::optional<TakeCancelReason>> cancels;
    std::vector<double> ticks;
    DictationEventSink sink;
    std::optional<TakeFailure> failOnBegin;
    bool retryable = false;
    std::optional<DictationLatencyTrace> trace;
    std::optional<QUuid> retryTake;
};

inline DictationLatencyTrace traceFor(const QString& take) {
    DictationLatencyTrace::Params params;
    params.traceID = QStringLiteral("tr-") + take;
    params.clientTakeID = take;
    params.logicalTakeID = QStringLiteral("lt-") + take;
    return DictationLatencyTrace(params);
}

class RecordingEditService final : public EditService {
public:
    void applyEdit(const QString&, const EditInstruction&, EditSink) override { ++edits; }
    void cancelEdit() override { ++cancels; }
    void tick(double now) override { ticks.push_back(now); }
    int edits = 0;
    int cancels = 0;
    std::vector<double> ticks;
};

class FlowEngineTest : public ::testing::Test {
protected:
    void SetUp() override { OrbBoxV3::setOn(false); }
    void TearDown() override { OrbBoxV3::setOn(false); }

    std::unique_ptr<FlowEngine> makeEngine(std::shared_ptr<DictationService> dictation,
                                           std::shared_ptr<EditService> edit = {}, bool demo = false) {
        return std::make_unique<FlowEngine>(store, [] { return 0.5; }, demo, std::move(dictation), std::move(edit),
                                            &clock, &bus);
    }
    std::unique_ptr<FlowEngine> makeScripted() {
        dictation = std::make_shared<ScriptedDictationService>();
        edit = std::make_shared<RecordingEditService>();
        return makeEngine(dictation, edit);
    }

    // Steps the engine every 16 ms up to `t`.
    static FlowFrame runTo(FlowEngine& engine, double t) {
        FlowFrame frame;
        for (double at = engine.now() + 16; at < t; at += 16) frame = engine.step(at);
        return engine.step(t);
    }

    std::vector<AppEvent> events(const QString& label) const {
        std::vector<AppEvent> out;
        for (const auto& event : bus.recent(AppEventBus::ringCapacity))
            if (event.label == label)
                out.push_back(event);
        return out;
    }

    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore store;
    std::shared_ptr<ScriptedDictationService> dictation;
    std::shared_ptr<RecordingEditService> edit;
};

inline QString s(const char* text) { return QString::fromUtf8(text); }

} // namespace vesk::app::test
