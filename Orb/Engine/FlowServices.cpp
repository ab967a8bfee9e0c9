#include "Orb/Engine/FlowServices.h"

#include "Orb/Core/DemoScript.h"

namespace vesk::app {

namespace {
const QString unavailableCode = QStringLiteral("VESK_SERVICE_UNAVAILABLE");
} // namespace

void UnavailableDictationService::begin(TakeKind, const TakeContext&, bool, DictationEventSink sink) {
    if (sink)
        sink(DictationEvent::Failure{TakeFailure::server(unavailableCode)});
}

void UnavailableEditService::applyEdit(const QString&, const EditInstruction&, EditSink sink) {
    if (sink)
        sink(EditFailure::server(unavailableCode));
}

void DemoDictationService::begin(TakeKind kind, const TakeContext&, bool renderActive, DictationEventSink sink) {
    m_sink = std::move(sink);
    m_activeKind = kind;
    m_audioReadyDue = m_lastNow + 100;
    m_pendingSegments.clear();
    m_finalDue.reset();
    if (kind == TakeKind::editInstruction) {
        m_speechStartDue.reset();
        return;
    }
    m_speechStartDue = m_lastNow + speechStartMs;
    if (kind == TakeKind::dictation && renderActive)
        scheduleSegments(m_lastNow);
}

void DemoDictationService::scheduleSegments(double from) {
    m_pendingSegments.clear();
    double offset = 1150;
    const QStringList& chunks = DemoScript::chunks();
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        m_pendingSegments.push_back({from + offset, static_cast<std::int64_t>(i), chunks[i]});
        offset += 1000 + 1800 * m_random();
    }
}

void DemoDictationService::send(const DictationEvent& event) {
    if (m_sink)
        m_sink(event);
}

void DemoDictationService::requestStop(const EndOfSpeechInfo&) {
    m_pendingSegments.clear();
    m_speechStartDue.reset();
    m_audioReadyDue.reset();
    if (m_activeKind == TakeKind::editInstruction) {
        m_activeKind.reset();
        TakeResult result;
        result.rawSegments = {QStringLiteral("make it crisper")};
        result.finalLines = result.rawSegments;
        send(DictationEvent::Final{result});
        return;
    }
    if (!m_activeKind)
        return;
    m_finalDue = m_lastNow + 2000;
}

void DemoDictationService::cancel() {
    m_pendingSegments.clear();
    m_finalDue.reset();
    m_speechStartDue.reset();
    m_audioReadyDue.reset();
    m_activeKind.reset();
}

void DemoDictationService::tick(double now) {
    m_lastNow = now;
    if (m_audioReadyDue && now >= *m_audioReadyDue) {
        m_audioReadyDue.reset();
        send(DictationEvent::AudioReady{});
    }
    if (m_speechStartDue && now >= *m_speechStartDue) {
        m_speechStartDue.reset();
        send(DictationEvent::SpeechStart{});
    }
    while (!m_pendingSegments.empty() && now >= m_pendingSegments.front().due) {
        PendingSegment segment = m_pendingSegments.front();
        m_pendingSegments.erase(m_pendingSegments.begin());
        send(DictationEvent::Segment{segment.index, segment.text});
    }
    if (m_finalDue && now >= *m_finalDue) {
        m_finalDue.reset();
        m_activeKind.reset();
        send(DictationEvent::Final{DemoScript::takeResult()});
    }
}

void DemoDictationService::resyncRender() {
    if (m_activeKind == TakeKind::dictation && !m_finalDue)
        scheduleSegments(m_lastNow);
}

void DemoEditService::applyEdit(const QString&, const EditInstruction& instruction, EditSink sink) {
    QString key;
    switch (instruction.kind()) {
    case EditInstruction::Kind::preset: key = instruction.text(); break;
    case EditInstruction::Kind::customStyle: key = QStringLiteral("polish"); break;
    case EditInstruction::Kind::spoken: key = QStringLiteral("custom"); break;
    }
    const auto& refined = DemoScript::refined();
    const QStringList lines = refined.value(key, refined.value(QStringLiteral("polish")));
    m_pending = Pending{m_lastNow + answerDelayMs, lines, std::move(sink)};
}

void DemoEditService::tick(double now) {
    m_lastNow = now;
    if (!m_pending || now < m_pending->due)
        return;
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    if (pending.sink)
        pending.sink(EditResult{pending.lines, std::nullopt, std::nullopt});
}

} // namespace vesk::app
