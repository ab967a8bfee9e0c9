#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Engine/FlowEngine.h"

namespace vesk::app {

namespace {

constexpr double holdTimerMs = 8000;

bool hasRole(const TxLine& line, TxLineRole::Kind kind) { return line.role.kind == kind; }

} // namespace

void FlowEngine::scrollToBottom() {
    if (m_userScrolledInTake)
        return;
    ++m_scrollSerial;
    m_pendingScroll = ScrollCommand{m_scrollSerial, ScrollCommand::Bottom{}};
}

void FlowEngine::showChunkLine(const QString& text) {
    if (text.trimmed().isEmpty())
        return;
    auto& lines = m_tx.lines;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (hasRole(*it, TxLineRole::Kind::waiting)) {
            lines.erase(std::next(it).base());
            break;
        }
        if (hasRole(*it, TxLineRole::Kind::speaking)) {
            it->role = TxLineRole::of(TxLineRole::Kind::final_);
            break;
        }
    }
    for (auto& line : lines)
        if (hasRole(line, TxLineRole::Kind::final_))
            line.role = TxLineRole::of(TxLineRole::Kind::dim);
    lines.push_back(TxLine{TxLineRole::of(TxLineRole::Kind::speaking), text, m_now});
    scrollToBottom();
    m_holdTimerDue = m_now + holdTimerMs;
    m_holdTimerSession = m_txSession;
}

void FlowEngine::txResumeDotsOnLastChunk() {
    auto& lines = m_tx.lines;
    const auto waiting = std::find_if(lines.rbegin(), lines.rend(),
                                      [](const TxLine& line) { return hasRole(line, TxLineRole::Kind::waiting); });
    m_tx.dotsStartedAt = m_now;
    m_holdTimerDue = m_now + holdTimerMs;
    if (waiting == lines.rend())
        return;
    lines.erase(std::next(waiting).base());
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const TxLine& line) {
        return hasRole(line, TxLineRole::Kind::final_) || hasRole(line, TxLineRole::Kind::dim);
    });
    if (last != lines.rend())
        last->role = TxLineRole::of(TxLineRole::Kind::speaking);
    scrollToBottom();
}

void FlowEngine::finalizeAndWait() {
    auto& lines = m_tx.lines;
    const auto speaking = std::find_if(lines.rbegin(), lines.rend(),
                                       [](const TxLine& line) { return hasRole(line, TxLineRole::Kind::speaking); });
    if (speaking != lines.rend())
        speaking->role = TxLineRole::of(TxLineRole::Kind::final_);
    lines.push_back(TxLine{TxLineRole::of(TxLineRole::Kind::waiting), QString(), std::nullopt});
    scrollToBottom();
}

void FlowEngine::catchUpBoxToPhase() {
    switch (m_phase) {
    case FlowPhase::listening:
    case FlowPhase::editListen:
        m_userScrolledInTake = false;
        txStartListen();
        m_dictation->resyncRender();
        return;
    case FlowPhase::processing: {
        txStartListen();
        const auto segments = m_takeSegments;
        for (const auto& segment : segments)
            if (!segment.isEmpty())
                showChunkLine(segment);
        txToProcessing();
        return;
    }
    case FlowPhase::editProcess:
        // The edit side's wave belongs to the voice edit flow; nothing to redraw here yet.
        return;
    case FlowPhase::done:
    case FlowPhase::editDone:
        txDiff();
        return;
    default:
        break;
    }
    const bool keepsResult = m_manualCopyRetainUntil > m_now || OrbBoxV3::isOn();
    if (keepsResult && m_tx.stage == TxStage::done && !m_tx.lines.empty()) {
        if (m_manualCopyParkedBanner)
            setBannerFresh(*m_manualCopyParkedBanner);
        return;
    }
    txIdle();
}

void FlowEngine::setUserScrollGestureActive(bool active, bool viewportNearBottom) {
    if (active == m_userScrollGestureActive)
        return;
    m_userScrollGestureActive = active;
    if (active)
        return;
    if (m_gestureDeferredFit) {
        m_gestureDeferredFit = false;
        applyBoxTargets();
    }
    const bool activePhase = m_phase == FlowPhase::listening || m_phase == FlowPhase::processing
                             || m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess;
    if (viewportNearBottom && activePhase)
        m_userScrolledInTake = false;
}

} // namespace vesk::app
