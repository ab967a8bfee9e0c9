// The satellites around the orb and the edit pane, filled each tick after
// the hints.
#include "Orb/Engine/FlowEngine.h"

#include "VeskKit/Flags/PastePolicy.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

bool isEditPhase(FlowPhase phase) {
    return phase == FlowPhase::editListen || phase == FlowPhase::editProcess || phase == FlowPhase::editDone;
}

std::int64_t wordCount(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts).size();
}

} // namespace

bool FlowEngine::boxHasSomethingToShow() const {
    const auto blank = [](const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); };
    return !m_tx.lines.empty() || m_tx.notice || m_tx.banner || m_heyVeskConversation || m_retryableFailurePresented
           || !m_tx.history.empty() || !blank(m_lastSessionEventText) || !blank(m_lastCommittedText);
}

void FlowEngine::fillSatellites(FlowFrame& frame) {
    const bool reduceMotion = m_settings.reduceMotion;
    const bool pill = m_settings.orbSize == OrbSize::pill;
    const bool recording = flowPhase::isRecording(m_phase);
    const bool visible = m_open > 0.5 || pill;
    double satVis = std::clamp(2 * (m_open - 0.5), 0.0, 1.0);
    if (pill)
        satVis = std::max(satVis, m_pillPop);
    const bool retryHot = m_retryPending && m_now < m_retryHotUntil;
    const bool quietCopy = pill && m_now < m_manualCopyRetainUntil && m_now >= m_manualCopySatUntil
                           && m_now >= m_manualCopyHoverRevealUntil && !m_hovered;
    const bool restPhase = (m_phase == FlowPhase::idle || m_phase == FlowPhase::rest) && visible;
    const bool donePhase = m_phase == FlowPhase::done || m_phase == FlowPhase::editDone;
    const bool showWindow = m_now < m_botHideAt;

    double settingsTarget = 0;
    if (!visible)
        settingsTarget = 0;
    else if (m_satSettingsHover)
        settingsTarget = 1;
    else if (recording)
        settingsTarget = 0.32;
    else if (retryHot)
        settingsTarget = 1;
    else if (showWindow && !quietCopy)
        settingsTarget = 1;
    else if (m_retryPending)
        settingsTarget = 0.42;
    else if (restPhase && !quietCopy)
        settingsTarget = 0.42;

    double expandTarget = 0;
    if (!visible)
        expandTarget = 0;
    else if (m_satExpandHover)
        expandTarget = 1;
    else if (recording)
        expandTarget = 0.32;
    else if (showWindow && !quietCopy)
        expandTarget = 1;
    else if (restPhase && !quietCopy)
        expandTarget = 0.42;
    else if (donePhase && m_now < m_expFaintUntil)
        expandTarget = 0.42;

    ease(m_setFade, settingsTarget, 0.84, 0.0008, false);
    ease(m_expFade, expandTarget, 0.84, 0.0008, false);
    frame.satSettingsOpacity = m_setFade * satVis;
    frame.satExpandOpacity = m_expanded ? 0 : m_expFade * satVis;
    frame.satSettingsScale = 0.4 + 0.6 * std::min(1.0, frame.satSettingsOpacity / 0.6);
    frame.satExpandScale = 0.4 + 0.6 * std::min(1.0, m_expFade * satVis / 0.6);

    if (m_phase != FlowPhase::rest && m_phase != FlowPhase::idle) {
        ease(m_activeChromeReveal, m_hovered ? 1 : 0, 0.84, 0.0008, reduceMotion);
        frame.satExpandVisualOpacity = m_expanded ? 0 : m_activeChromeReveal * satVis;
    } else {
        m_activeChromeReveal = 0;
        frame.satExpandVisualOpacity.reset();
    }
    if (OrbBoxV3::isOn()) {
        frame.satExpandVisualOpacity = 0;
        if (m_expanded || (!boxHasSomethingToShow() && !m_retryPending)
            || (frame.hintNote && frame.hintNoteAction == OrbNoteAction::retry))
            frame.satSettingsOpacity = 0;
    }
    frame.satBottomInteractive = pill || m_open > 0.6;

    // The edit satellite.
    const bool popped = pill && m_pillPop > 0.3;
    const bool seen = m_open > 0.5 || popped;
    double editTarget = 0;
    bool shown = false;
    bool looks = false;
    if (isEditPhase(m_phase)) {
        editTarget = seen ? 1 : 0;
        shown = seen;
        looks = seen;
    } else if (recording && m_takeHostAppBundleID) {
        editTarget = seen ? 1 : 0;
        looks = seen;
    } else if (!recording && seen
               && (m_canEdit || m_phase == FlowPhase::idle || m_phase == FlowPhase::rest
                   || m_phase == FlowPhase::done)) {
        shown = true;
        looks = true;
        editTarget = !m_satEditHover && m_now >= m_editHideAt && m_now >= m_botHideAt ? 0.15 : 1;
    }
    ease(m_ref, editTarget, 0.88, 0.0008, false);
    frame.satEditShown = shown;
    frame.satEditAppBundleID = recording ? m_takeHostAppBundleID : std::nullopt;

    if (m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess) {
        QString base;
        if (m_externalEditBaseText)
            base = *m_externalEditBaseText;
        else if (m_pendingSpokenEditBase)
            base = *m_pendingSpokenEditBase;
        else if (m_phase == FlowPhase::editProcess && !m_editBaseText.isEmpty())
            base = m_editBaseText;
        else
            base = m_tx.plainText();
        frame.txWordCount = wordCount(base);
    } else {
        frame.txWordCount = 0;
    }

    const double breath = frame.breath;
    if (looks) {
        frame.satEditOpacity = pill ? m_ref * satVis : m_ref;
        frame.satEditScale = 0.96 + 0.05 * breath;
        const double d = m_shakeUntil - m_now;
        frame.satEditShakeX = d > 0 ? std::min(1.0, d / 420) * 2.6 * std::sin(d / 24) : 0;
        const double radius = 3 + 6 * breath;
        const double alpha = 0.2 + 0.22 * breath;
        const auto whole = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
        if (m_phase == FlowPhase::editListen)
            frame.satEditTint = SatTint::green(whole(70 * breath + 40), whole(82 * breath + 78), whole(34 * breath + 26),
                                               radius, alpha);
        else if (m_phase == FlowPhase::editProcess)
            frame.satEditTint = SatTint::blue(whole(40 * breath + 80), whole(40 * breath + 100),
                                              whole(55 * breath + 200), radius, alpha);
        else
            frame.satEditTint = SatTint::none();
    } else {
        frame.satEditOpacity = 0;
        frame.satEditScale = 0.4;
        frame.satEditTint = SatTint::none();
    }

    ease(m_eo, m_editOpen && m_canEdit ? 1 : 0, 0.72, 0.0008, false);
    frame.paneOpacity = m_eo;
    frame.paneScale = 0.92 + 0.08 * m_eo;
    frame.paneShiftX = 8 * (1 - m_eo);

    // Hovering keeps the manual-copy key at least a second past the pointer's last tick on it.
    if (m_lastHoverTarget == HoverTarget::satCancel && m_now < m_manualCopySatUntil) {
        m_manualCopySatUntil = std::max(m_manualCopySatUntil, m_now + 1000);
        m_manualCopyRetainUntil = std::max(m_manualCopyRetainUntil, m_manualCopySatUntil);
    } else if (pill && m_lastHoverTarget == HoverTarget::orb) {
        if (m_now < m_manualCopySatUntil) {
            m_manualCopySatUntil = std::max(m_manualCopySatUntil, m_now + 1000);
            m_manualCopyRetainUntil = std::max(m_manualCopyRetainUntil, m_manualCopySatUntil);
        } else if (m_now < m_manualCopyHoverRevealUntil) {
            m_manualCopyHoverRevealUntil = std::max(m_manualCopyHoverRevealUntil, m_now + 1000);
            m_manualCopyRetainUntil = std::max(m_manualCopyRetainUntil, m_manualCopyHoverRevealUntil);
        }
    }
    frame.satManualCopyHot = m_now < m_manualCopyYellowUntil;
    frame.satManualCopy = m_now < m_manualCopySatUntil || m_now < m_manualCopyHoverRevealUntil;

    const bool pipeline = PastePolicy::v2Enabled();
    const bool cancelShown = pipeline ? (recording && visible) || frame.satManualCopy
                                      : (recording || frame.satManualCopy) && visible;
    double cancelTarget = 0;
    if (cancelShown)
        cancelTarget = m_satCancelHover || m_cancelHideAt > m_now || frame.satManualCopy ? 1 : 0.18;
    ease(m_cxf, cancelTarget, 0.84, 0.0008, false);

    if (frame.satManualCopy) {
        m_copyKeyGhost = true;
    } else if (m_copyKeyGhost && (m_cxf < 0.03 || recording || frame.satSettingsOpacity > 0.05)) {
        m_copyKeyGhost = false;
    }
    frame.satCopyKeyVisual = frame.satManualCopy || m_copyKeyGhost;

    frame.satCancelOpacity = m_cxf;
    frame.satCancelScale = 0.4 + 0.6 * std::min(1.0, m_cxf / 0.6);
    frame.satCancelInteractive = pipeline ? (recording ? (m_open > 0.6 || pill) || frame.satManualCopy
                                                       : frame.satManualCopy)
                                          : (recording || frame.satManualCopy) && (m_open > 0.6 || pill);

    if (m_retryPending && !recording) {
        frame.satRetry = !frame.satManualCopy;
        frame.satRetryHot = !frame.satManualCopy && m_retryFlashUntil > m_now;
    } else {
        frame.satRetry = false;
        frame.satRetryHot = false;
    }
}

// After the pill sign, which may join the copy key to the pill.
void FlowEngine::fillSatelliteOverrides(FlowFrame& frame) {
    if (frame.copyJoined) {
        frame.satCancelInteractive = false;
        frame.satCancelOpacity = 0;
    }
    if (orbShowcase) {
        frame.satEditOpacity = frame.satSettingsOpacity = frame.satExpandOpacity = frame.satCancelOpacity = 0;
        frame.satBottomInteractive = frame.satEditShown = frame.satCancelInteractive = false;
        frame.hintOpacity = 0;
        frame.hintInteractive = false;
    }
    if (lockEdit) {
        frame.satEditLocked = frame.satEditShown = true;
        frame.satEditOpacity = 0.5;
        frame.satEditScale = 0.96 + 0.05 * frame.breath;
        frame.satEditTint = SatTint::none();
        frame.satEditShakeX = 0;
    }
    if (lockOpenVesk && !OrbBoxV3::isOn()) {
        frame.satSettingsLocked = frame.satBottomInteractive = true;
        frame.satSettingsOpacity = 0.5;
        frame.satSettingsScale = 0.96 + 0.05 * frame.breath;
    }
}

} // namespace vesk::app
