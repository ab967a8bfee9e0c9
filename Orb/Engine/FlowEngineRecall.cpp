// Undo offers of Hey Vesk changes and the text the box can bring back.
#include "Orb/Engine/FlowEngine.h"

#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Core/OrbWords.h"

namespace vesk::app {

namespace {

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

} // namespace

void FlowEngine::setHeyVeskConversation(std::optional<HeyVeskConversationPresentation> conversation, bool presented) {
    m_heyVeskConversation = std::move(conversation);
    m_heyVeskConversationPresented = presented;
}

void FlowEngine::offerHeyVeskUndo(const QString& requestID, const QString& stepID, const QString& appName,
                                  const QString& original) {
    if (!OrbBoxV3::isOn())
        return;
    m_heyVeskUndo = OrbUndoOffer{requestID, stepID, appName, original, OrbUndoOffer::Ready{}, false};
}

void FlowEngine::withdrawHeyVeskUndo() {
    if (m_heyVeskUndo && std::holds_alternative<OrbUndoOffer::Ready>(m_heyVeskUndo->state))
        m_heyVeskUndo.reset();
}

std::optional<OrbUndoOffer> FlowEngine::latestChangeUndo() const {
    if (!m_heyVeskUndo || !m_heyVeskConversationPresented || !m_heyVeskConversation)
        return std::nullopt;
    const auto& turns = m_heyVeskConversation->turns;
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
        if (!turn->author)
            continue;
        if (turn->author->requestID == m_heyVeskUndo->requestID && turn->author->stepID == m_heyVeskUndo->stepID)
            return m_heyVeskUndo;
        return std::nullopt;
    }
    return std::nullopt;
}

void FlowEngine::undoHeyVeskChangeClick() {
    const std::optional<OrbUndoOffer> offer = latestChangeUndo();
    if (!offer || !std::holds_alternative<OrbUndoOffer::Ready>(offer->state) || flowPhase::isRecording(m_phase))
        return;
    m_heyVeskUndo = *offer;
    m_heyVeskUndo->state = OrbUndoOffer::Working{};
    m_undoLetGoAt = 0;
    if (onUndoHeyVeskChange)
        onUndoHeyVeskChange(*m_heyVeskUndo);
}

void FlowEngine::heyVeskUndoFinished(bool putBack, const std::optional<QString>& reason) {
    if (!m_heyVeskUndo || !std::holds_alternative<OrbUndoOffer::Working>(m_heyVeskUndo->state))
        return;
    const QString why = reason.value_or(QStringLiteral("Vesk couldn\u2019t confirm your text went back into ")
                                        + m_heyVeskUndo->appName + QStringLiteral("."));
    if (putBack)
        m_heyVeskUndo->state = OrbUndoOffer::PutBack{};
    else
        m_heyVeskUndo->state = OrbUndoOffer::LeftAlone{why};
    if (m_expanded)
        m_undoLetGoAt = m_now + 5000;
    announce(putBack ? QStringLiteral("Put back in ") + m_heyVeskUndo->appName
                     : OrbVoiceOver::said(why, QStringLiteral("Copy original is in Vesk\u2019s box")),
             OrbAnnouncePriority::medium, true);
}

std::optional<QString> FlowEngine::undoCopyOriginalClick() {
    if (!m_heyVeskUndo)
        return std::nullopt;
    m_copyFlashUntil = m_now + 1100;
    announce(OrbWords::copied, OrbAnnouncePriority::medium, true);
    return m_heyVeskUndo->original;
}

void FlowEngine::stepUndoOffer() {
    const bool talking = m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen
                         || m_phase == FlowPhase::actListen;
    if (m_heyVeskUndo && !std::holds_alternative<OrbUndoOffer::Working>(m_heyVeskUndo->state) && talking) {
        m_heyVeskUndo.reset();
        m_undoLetGoAt = 0;
        return;
    }
    if (m_undoLetGoAt <= 0 || m_now < m_undoLetGoAt)
        return;
    if (m_lastHoverTarget || m_boxEditorFocused) {
        m_undoLetGoAt = m_now + 600;
        return;
    }
    m_undoLetGoAt = 0;
    if (latestChangeUndo()) {
        m_heyVeskConversationPresented = false;
        if (m_expanded) {
            setExpanded(false);
            if (m_phase == FlowPhase::rest || m_phase == FlowPhase::idle)
                m_holdUntil = m_now + 350;
        }
    }
}

std::optional<QString> FlowEngine::latestRecallableText() const {
    if (m_lastSessionEventText && !isBlank(*m_lastSessionEventText))
        return m_lastSessionEventText->trimmed();
    if (onRecallLatestHistory) {
        if (const std::optional<QStringList> lines = onRecallLatestHistory()) {
            for (auto line = lines->rbegin(); line != lines->rend(); ++line) {
                if (!isBlank(*line))
                    return line->trimmed();
            }
        }
    }
    if (m_lastCommittedText && !isBlank(*m_lastCommittedText))
        return m_lastCommittedText->trimmed();
    return std::nullopt;
}

void FlowEngine::restoreLastTakeForReopenedBox() {
    if ((m_phase != FlowPhase::rest && m_phase != FlowPhase::idle) || m_tx.notice)
        return;
    if (m_tx.stage == TxStage::done && !m_tx.lines.empty()) {
        m_boxCopyMode = true;
        return;
    }
    if (const std::optional<QString> text = latestRecallableText()) {
        ++m_txSession;
        m_holdTimerDue.reset();
        m_tx.morph.reset();
        m_tx.loadSession({*text});
    } else {
        if (!isIncognito())
            m_tx.snapHistory(m_store);
        if (m_tx.history.empty())
            return;
        ++m_txSession;
        m_holdTimerDue.reset();
        m_tx.morph.reset();
        m_tx.recallLast();
    }
    if (!m_settledTextAppBundleID && onRecallLatestHistoryApp)
        m_settledTextAppBundleID = onRecallLatestHistoryApp();
    m_boxCopyMode = true;
    m_canEdit = true;
    m_editAvailableBeforeTalk = true;
    m_takeRatable = false;
}

std::optional<QString> FlowEngine::originalTextForCopy() const {
    if (m_heyVeskConversation)
        return std::nullopt;
    const QString raw = m_tx.source.raw.join(QLatin1Char('\n')).trimmed();
    const QString final_ = m_tx.finalText().trimmed();
    if (!m_tx.browsing && !m_tx.lines.empty() && !raw.isEmpty() && !final_.isEmpty() && raw != final_)
        return raw;
    return std::nullopt;
}

std::optional<QString> FlowEngine::copyOriginalClick() {
    const std::optional<QString> text = originalTextForCopy();
    if (!text)
        return std::nullopt;
    m_copyFlashUntil = m_now + 1100;
    if (onStateTransition)
        onStateTransition(CueEvent{CueEventKind::copied, m_phase, m_phase, false});
    announce(OrbWords::copied, OrbAnnouncePriority::medium, true);
    return text;
}

} // namespace vesk::app
