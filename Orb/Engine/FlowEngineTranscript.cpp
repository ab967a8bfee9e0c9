// The last stage of a tick: the transcript, the band and pager above the
// box, take identity, copy feedback, menus and the box's shake.
#include "Orb/Engine/FlowEngine.h"

#include "Orb/Core/OrbBoxV3.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

double easeInOut(double x) {
    return x < 0.5 ? 2 * x * x : 1 - (2 - 2 * x) * (2 - 2 * x) / 2;
}

} // namespace

void FlowEngine::fillTranscript(FlowFrame& frame) {
    const bool v3 = OrbBoxV3::isOn();
    frame.txStage = m_tx.stage;
    if (m_tx.morph) {
        frame.txLines.clear();
        for (const TxTokenRow& row : m_tx.morph->lines)
            frame.txLines.push_back(TxLine{TxLineRole::tokenRow(row), QString(), std::nullopt});
    } else {
        frame.txLines = m_tx.lines;
    }
    frame.txAwaitingSpeech = m_tx.awaitingSpeech;

    frame.txBannerFresh = m_tx.banner && m_bannerFreshText == m_tx.banner && m_bannerFreshUntil > m_now;
    frame.micLive = m_micLiveAt.has_value();
    frame.txNotice = m_tx.notice;
    frame.txBanner = m_tx.banner;
    frame.txBannerQuiet = manualCopyBannerIsQuiet(m_tx.banner);
    frame.txBannerAction.reset();
    if (v3) {
        if (frame.txNotice)
            frame.txNotice = OrbWords::v3(*frame.txNotice, hotkeyLabel).text;
        if (frame.txBanner) {
            const OrbSaid said = OrbWords::v3(*frame.txBanner, hotkeyLabel);
            frame.txBanner = said.text;
            if (said.action != OrbNoteAction::retry)
                frame.txBannerAction = said.action;
        }
    }

    const bool listening = m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen;
    frame.linkReconnecting = frame.linkReconnectExhausted = m_linkLostDuringTake && listening;
    frame.lateFinalChecking = m_lateFinalCheckInProgress && m_phase == FlowPhase::processing;

    frame.txEditable = m_tx.editableContent() && !flowPhase::isRecording(m_phase);
    frame.txEditorSeed = m_tx.editorSeed();
    frame.hoveredTarget = m_lastHoverTarget;

    if (m_tx.dotsStartedAt) {
        const auto n = static_cast<std::int64_t>(std::floor((m_now - *m_tx.dotsStartedAt) / 600));
        frame.txDots = QString(static_cast<qsizetype>(((n % 3) + 3) % 3 + 1), QLatin1Char('.'));
        frame.txDotsStartedAt = m_tx.dotsStartedAt;
    }

    if (m_tx.morph) {
        const double elapsed = m_now - m_tx.morph->startedAt;
        const double landing = std::clamp(elapsed / 150, 0.0, 1.0);
        frame.diffProgress =
            DiffProgress{landing, easeInOut(landing), easeInOut(std::clamp((elapsed - 250) / 250, 0.0, 1.0))};
    }

    frame.scrollRevision = m_scrollSerial;
    frame.scrollCommand = m_pendingScroll;

    const bool boxShown = m_expanded || m_boxHostCount >= 1;
    if (boxShown && m_tx.stage == TxStage::idle) {
        frame.bandHistOn = !m_tx.browsing;
        frame.bandHistDim = !m_tx.browsing && m_tx.history.empty();
    } else {
        frame.bandHistOn = frame.bandHistDim = false;
    }
    frame.bandHistShake = m_histShakeUntil > m_now;

    // The conversation (its selection and the edits that use it come later).
    frame.heyVeskConversation = m_heyVeskConversationPresented ? m_heyVeskConversation : std::nullopt;
    const bool conversation = frame.heyVeskConversation.has_value();
    frame.heyVeskUndo = conversation ? latestChangeUndo() : std::nullopt;
    frame.heyVeskInvocationActive = conversation;

    const bool takeRunning = m_phase == FlowPhase::listening || m_phase == FlowPhase::processing
                             || m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess;
    const bool single = m_singleEventReview && m_tx.stage == TxStage::done && !m_tx.baseFrames;
    const bool chain = !m_freshDictationPending && m_tx.baseFrames.has_value();
    const bool settledStage =
        m_tx.stage == TxStage::idle || m_tx.stage == TxStage::typed || m_tx.stage == TxStage::pasted;
    frame.bandNoSteps = settledStage && !m_tx.browsing;
    frame.bandStepsDim = true;
    frame.bandCanPrev = frame.bandCanNext = false;
    frame.txPagerIndex = frame.txPagerCount = 0;
    if (conversation) {
        frame.bandNoSteps = true;
        frame.txPagerCount = static_cast<std::int64_t>(frame.heyVeskConversation->turns.size());
    } else if (takeRunning) {
        // the defaults
    } else if (m_tx.browsing) {
        const int recall = m_tx.recallFrameCount();
        frame.bandStepsDim = recall < 2;
        frame.bandCanPrev = m_tx.historyAt > 0;
        frame.bandCanNext = m_tx.historyAt < recall - 1;
        frame.txPagerIndex = m_tx.historyAt;
        frame.txPagerCount = recall;
    } else if (chain) {
        const int frames = static_cast<int>(m_tx.baseFrames->size());
        frame.bandStepsDim = false;
        frame.bandCanPrev = m_tx.frame > 0;
        frame.bandCanNext = m_tx.frame < frames - 1;
        frame.txPagerIndex = m_tx.frame;
        frame.txPagerCount = frames;
    } else if (m_tx.stage == TxStage::done && !single && !m_freshDictationPending) {
        frame.bandStepsDim = false;
        if (m_lastSettledTurn == SettledTurn::dictation) {
            frame.bandCanPrev = m_tx.frame != 0;
            frame.bandCanNext = m_tx.frame == 0;
            frame.txPagerIndex = m_tx.frame != 0 ? 1 : 0;
            frame.txPagerCount = 2;
        } else {
            frame.bandCanPrev = m_tx.frame > 0;
            frame.bandCanNext = m_tx.frame < m_tx.maxFrame();
            frame.txPagerIndex = m_tx.frame;
            frame.txPagerCount = m_tx.maxFrame() + 1;
        }
    } else if (single && !m_freshDictationPending) {
        frame.txPagerCount = 1;
    }

    frame.boxAppBundleID = m_takeHostAppBundleID && (m_tx.stage != TxStage::done || m_tx.lines.empty())
                               ? m_takeHostAppBundleID
                               : m_settledTextAppBundleID;
    frame.takeHostAppBundleID = m_takeHostAppBundleID;
    frame.retryOffered = m_retryableFailurePresented;
    frame.takeRating = m_takeRating;
    frame.takeRatable = m_takeRatable;
    frame.hasEditChain = !conversation && chain;

    frame.editContextKind.reset();
    frame.editContextPreview.reset();
    const bool editPhase =
        m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess || m_phase == FlowPhase::editDone;
    if (!conversation && (editPhase || (chain && m_tx.stage == TxStage::done))) {
        const QString base = m_externalEditBaseText   ? *m_externalEditBaseText
                             : m_pendingSpokenEditBase ? *m_pendingSpokenEditBase
                                                       : m_editBaseText;
        if (const auto card =
                editContextCard(m_activeContextCardKind, m_lastEditHint, m_activeOwnBoxContextKind, base, m_boxMaxi)) {
            frame.editContextKind = card->kind;
            frame.editContextPreview = card->preview;
        }
    }

    frame.copyFlash = m_now < m_copyFlashUntil;
    const bool active = m_phase != FlowPhase::rest && m_phase != FlowPhase::idle;
    if (active && !m_panelMenuSawActiveTake) {
        m_boxMenuItems.clear();
        m_orbMenuItems.clear();
    }
    m_panelMenuSawActiveTake = active;
    frame.boxMenuItems = m_boxMenuItems;
    frame.orbMenuItems = m_orbMenuItems;
    frame.orbMenuCenterX = m_orbMenuCenterX;
    frame.orbMenuTop = m_orbMenuTop;
    frame.copyHint = m_now < m_copyHintUntil;
    frame.boxCopyMode = m_boxCopyMode;
    frame.boxCopyAck = m_now < m_copyAckUntil;

    const double d = m_boxShakeUntil - m_now;
    frame.boxShakeX = d > 0 ? 2.5 * std::sin(d / 22) * std::min(1.0, d / 300) : 0;
    frame.toastText.clear();
    frame.toastVisible = false;
}

std::optional<FlowEngine::EditContextCard> FlowEngine::editContextCard(const std::optional<QString>& activeKind,
                                                                      const std::optional<QString>& lastEditHint,
                                                                      const std::optional<QString>& ownBoxKind,
                                                                      const QString& base, bool boxMaxi) {
    const bool generic = !lastEditHint || *lastEditHint == QStringLiteral("Editing Vesk text");
    std::optional<QString> kind = activeKind ? activeKind : contextKind(lastEditHint);
    if (!kind) {
        if (generic && !ownBoxKind)
            return std::nullopt;
        kind = generic ? *ownBoxKind : QStringLiteral("your text");
    }
    const QString text = base.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype limit = boxMaxi ? 600 : 140;
    return EditContextCard{*kind, text.size() > limit ? text.left(limit) + QStringLiteral("\u2026") : text};
}

} // namespace vesk::app
