#include "Orb/Runtime/ScriptedServices.h"

namespace vesk::app {

void ScriptedDictationService::begin(TakeKind kind, const TakeContext&, bool renderActive, DictationEventSink newSink) {
    ++beginCount;
    lastKind = kind;
    lastRenderActive = renderActive;
    emittedSegments.clear();
    sink = std::move(newSink);
}

void ScriptedDictationService::requestStop(const EndOfSpeechInfo&) {
    ++stopCount;
}

void ScriptedDictationService::cancel() {
    ++cancelCount;
}

void ScriptedDictationService::cancel(TakeCancelReason reason) {
    lastCancelReason = reason;
    cancelReasons.push_back(reason);
    ++cancelCount;
}

void ScriptedDictationService::tick(double now) {
    lastTickNow = now;
}

void ScriptedDictationService::resyncRender() {
    ++resyncCount;
    if (!resyncReplaysSegments || !sink)
        return;
    // A copy: the sink may emit again.
    const std::vector<EmittedSegment> segments = emittedSegments;
    for (const EmittedSegment& segment : segments)
        sink(DictationEvent::Segment{segment.index, segment.text});
}

bool ScriptedDictationService::beginRetry(DictationEventSink newSink) {
    ++beginRetryCount;
    if (retryStarts)
        sink = std::move(newSink);
    return retryStarts;
}

void ScriptedDictationService::send(const DictationEvent& event) {
    if (const auto* segment = event.as<DictationEvent::Segment>())
        emittedSegments.push_back({segment->index, segment->text});
    if (sink)
        sink(event);
}

void ScriptedEditService::applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) {
    ++applyCount;
    lastText = text;
    lastInstruction = instruction;
    sinks.push_back(std::move(sink));
}

void ScriptedEditService::send(const EditResponse& response) {
    if (!sinks.empty() && sinks.back())
        sinks.back()(response);
}

void ScriptedEditService::send(const EditResponse& response, int viaCall) {
    if (viaCall < 0 || static_cast<std::size_t>(viaCall) >= sinks.size() || !sinks[viaCall])
        return;
    sinks[viaCall](response);
}

} // namespace vesk::app
