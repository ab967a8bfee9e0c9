#pragma once

#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Contracts/EditContracts.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::app {

// A dictation service without audio or network: it records every call, keeps
// the sink it is handed and delivers only what its owner emits. Main thread.
class ScriptedDictationService final : public DictationService {
public:
    struct EmittedSegment {
        std::int64_t index = 0;
        QString text;
        bool operator==(const EmittedSegment&) const = default;
    };

    void begin(TakeKind kind, const TakeContext& context, bool renderActive, DictationEventSink sink) override;
    void requestStop(const EndOfSpeechInfo& info) override;
    void cancel() override;
    void cancel(TakeCancelReason reason) override;
    void tick(double now) override;
    void resyncRender() override;
    bool beginRetry(DictationEventSink sink) override;
    bool canRetry() const override { return canRetryScripted; }
    std::optional<QUuid> retryTakeID() const override { return scriptedRetryTakeID; }
    std::optional<DictationLatencyTrace> activeLatencyTrace() const override { return scriptedLatencyTrace; }

    // (`send` rather than `emit`, which Qt reserves.) Records a segment for a
    // later replay, then hands the event to the sink.
    void send(const DictationEvent& event);

    std::optional<QUuid> scriptedRetryTakeID;
    std::optional<DictationLatencyTrace> scriptedLatencyTrace;
    int beginCount = 0;
    std::optional<TakeKind> lastKind;
    std::optional<bool> lastRenderActive;
    int stopCount = 0;
    int cancelCount = 0;
    std::optional<TakeCancelReason> lastCancelReason;
    std::vector<TakeCancelReason> cancelReasons;
    int resyncCount = 0;
    double lastTickNow = 0;
    int beginRetryCount = 0;
    bool canRetryScripted = false;
    bool retryStarts = false;
    bool resyncReplaysSegments = true;
    DictationEventSink sink;
    std::vector<EmittedSegment> emittedSegments;
};

// An edit service that records every request and answers only when its owner
// emits; every sink stays, so an older request can still be answered.
class ScriptedEditService final : public EditService {
public:
    void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) override;
    void cancelEdit() override { ++cancelCount; }
    void tick(double now) override { lastTickNow = now; }

    // To the newest request.
    void send(const EditResponse& response);
    // To the request with this 0-based number; nothing when there is none.
    void send(const EditResponse& response, int viaCall);

    int applyCount = 0;
    std::optional<QString> lastText;
    std::optional<EditInstruction> lastInstruction;
    int cancelCount = 0;
    double lastTickNow = 0;
    std::vector<EditSink> sinks;
};

} // namespace vesk::app
