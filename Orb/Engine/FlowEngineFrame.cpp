// The frame stage of a tick: the orb's wake and sleep, its open amount and
// the body, glow and light that follow from it.
#include "Orb/Engine/FlowEngine.h"

#include "Orb/Models/OrbDesignTokens.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Flags/PastePolicy.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

bool isActive(FlowPhase phase) {
    return phase != FlowPhase::rest && phase != FlowPhase::idle;
}

} // namespace

void FlowEngine::ease(double& value, double target, double retention, double snap, bool jump) const {
    if (jump) {
        value = target;
        return;
    }
    value += (1 - std::pow(retention, m_stepFactor)) * (target - value);
    if (std::abs(target - value) < snap)
        value = target;
}

void FlowEngine::stepWake() {
    const bool reduceMotion = m_settings.reduceMotion;
    if (m_editResultKeptInOrb && m_orbNear)
        m_holdUntil = std::max(m_holdUntil, m_now + 5000);
    if (m_editRecoveryAutoExpanded && m_now >= m_holdUntil && !m_orbNear && !m_groupHover) {
        m_editRecoveryAutoExpanded = false;
        setExpanded(false);
    }
    const bool awake = isActive(m_phase) || m_holdUntil > m_now || m_expanded || m_hostPasteVerificationPending
                       || (!PastePolicy::v2Enabled() && m_manualCopyYellowUntil > m_now);
    const bool editKeepsPill = editTakeKeepsPill() && m_expanded;
    double target = 0;
    if (!m_boxExpansionAllowed)
        target = 0;
    else if (m_settings.orbSize == OrbSize::pill)
        target = m_expanded && !editKeepsPill ? 1 : 0;
    else if (m_keepCollapsed)
        target = m_hovered ? 1 : 0;
    else
        target = awake || m_hovered || orbShowcase ? 1 : 0;
    const double retention = target > m_open ? 0.7 : 0.6 + 0.24 * m_open;
    ease(m_open, target, retention, 0.0008, reduceMotion);

    if (m_open > 0.86 && m_phase == FlowPhase::rest) {
        toIdle();
        m_botHideAt = m_now + 2600;
    }
    if (m_open < 0.04 && (m_phase == FlowPhase::idle || m_phase == FlowPhase::rest)) {
        if (m_phase != FlowPhase::rest) {
            setPhase(FlowPhase::rest);
            clearTimers();
        }
        m_canEdit = false;
        m_editOpen = false;
        m_hintHidden = false;
        m_editResultKeptInOrb = false;
    }
}

void FlowEngine::fillOrbBody(FlowFrame& frame) {
    const bool reduceMotion = m_settings.reduceMotion;
    const bool pill = m_settings.orbSize == OrbSize::pill;
    frame.phase = m_phase;
    frame.open = m_open;

    frame.markState = orbShowcase ? showcaseMarkState : flowPhase::markState(m_phase);
    if (!orbShowcase && !pill) {
        if (m_linkLostDuringTake && (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen))
            frame.markState = ZeebMarkState::waiting;
        else if (m_phase == FlowPhase::idle && m_doneMarkHoldUntil > m_now)
            frame.markState = ZeebMarkState::done;
    }
    frame.inverted = m_settings.orb != OrbStyle::mist;

    const Size rest = pillRestSize();
    const Size woken = wokenSize();
    frame.orbWidth = rest.w + (woken.w - rest.w) * m_open;
    frame.orbHeight = rest.h + (woken.h - rest.h) * m_open;
    frame.orbRadius = rest.r + (woken.r - rest.r) * m_open;

    frame.drop = (DS::Geometry::Pill::forSettings(m_settings).pillTakeH() - rest.h) * -0.5 * m_pillPop
                 + (1 - m_open) * -6;
    frame.press = m_pressed ? 0.95 : 1;
    frame.fillAlpha = 0.72 + 0.28 * m_open;
    frame.backdropBlur = 10 * (1 - m_open);

    const bool dark = m_settings.page == PageStyle::dark;
    double glowAlpha = 0.24, glowSize = 40, spread = 4, shadowBase = 0.28, shadowSlope = 0.12;
    GlowColor target{116, 126, 142};
    if (dark) {
        glowAlpha = 0.4;
        glowSize = 60;
        spread = 9;
        shadowBase = 0.42;
        shadowSlope = 0.16;
        target = restGlow;
    }
    if (frame.markState != ZeebMarkState::idle) {
        const auto accent = pillAccent::rgb(m_settings.pillAccent);
        if (frame.markState == ZeebMarkState::listening && pill && accent) {
            target = {accent->r, accent->g, accent->b};
        } else {
            const MarkRGB color = ZeebMarkEngine::stateColor(frame.markState, dark);
            target = {color.r, color.g, color.b};
        }
    }
    ease(m_glowColor.r, target.r, 0.91, 0, reduceMotion);
    ease(m_glowColor.g, target.g, 0.91, 0, reduceMotion);
    ease(m_glowColor.b, target.b, 0.91, 0, reduceMotion);
    frame.glowColor = {roundHalfAwayFromZero(m_glowColor.r), roundHalfAwayFromZero(m_glowColor.g),
                       roundHalfAwayFromZero(m_glowColor.b)};

    const double q = std::round(12 * frame.breath) / 12;
    const double m = 0.95 + 0.1 * q;
    const double n = 0.91 + 0.09 * q;
    frame.glowCore = {0.55 * glowSize * m_open, 0.5 * spread * m_open * m, 0, glowAlpha * m_open * n};
    frame.glowHalo = {1.15 * glowSize * m_open, spread * m_open * m, 0, 0.7 * glowAlpha * m_open * n};
    frame.dropShadow = {18 + 12 * m_open, -4, 6 + 8 * m_open, shadowBase + shadowSlope * m_open};

    frame.eyeScale = 0.9 + 0.2 * frame.breath;
    frame.eyeOpacity = (0.7 + 0.3 * frame.breath) * std::max(0.0, 1 - 2.4 * m_open);
    ease(m_eyeOpen, frame.markState != ZeebMarkState::idle ? 1 : 0, 0.82, 0.0008, reduceMotion);
    frame.eyeOpen = m_eyeOpen;

    frame.markOpacity = std::max(0.0, (m_open - 0.12) / 0.88);
    frame.sphereOpacity = std::max(0.0, (m_open - 0.2) / 0.8);

    if (!m_hovered && !orbShowcase)
        m_lightTarget = {-0.42, -0.52};
    ease(m_light.x, m_lightTarget.x, 0.84, 0.0008, false);
    ease(m_light.y, m_lightTarget.y, 0.84, 0.0008, false);
    frame.lightX = m_light.x;
    frame.lightY = m_light.y;
}

} // namespace vesk::app

namespace vesk::app {

void FlowEngine::fillPillFace(FlowFrame& frame) {
    const bool reduceMotion = m_settings.reduceMotion;
    const bool pill = m_settings.orbSize == OrbSize::pill;
    const DS::Geometry::Pill metrics = DS::Geometry::Pill::forSettings(m_settings);
    const bool editKeepsPill = editTakeKeepsPill() && m_expanded;
    const bool exitActive = pill && !m_pillFaceSuppressedForTake && m_pillProcessingExitUntil > m_now;

    double target = 0;
    if (pill && (m_exp < 0.5 || editKeepsPill)) {
        if (!m_pillFaceSuppressedForTake)
            target = exitActive || flowPhase::isRecording(m_phase) || m_hovered ? 1 : 0;
        else
            target = m_hovered ? 1 : 0;
    }
    if (target == 1 && m_pillPop < 0.01)
        m_botHideAt = std::max(m_botHideAt, m_now + 2600);
    ease(m_pillPop, target, 0.82, 0.0008, reduceMotion);
    if (m_pillPop > 0.0001) {
        const double takeH = metrics.pillTakeH();
        const double poppedW = metrics.pillPoppedBodyW(m_pillCopyFocus);
        frame.orbWidth += (poppedW - frame.orbWidth) * m_pillPop;
        frame.orbHeight += (takeH - frame.orbHeight) * m_pillPop;
        frame.orbRadius += (takeH / 2 - frame.orbRadius) * m_pillPop;
    }
    frame.pillPop = m_pillPop;
    frame.followUpOnPill = editKeepsPill;
    frame.drop = (metrics.pillTakeH() - pillRestSize().h) * -0.5 * m_pillPop + (1 - m_open) * -6;

    if (m_settings.pillWave == PillWave::hairline
        && (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen)) {
        updateWaveHistory();
        frame.waveHistory = m_waveHistory;
        frame.waveHistorySlot = m_waveSlot;
        const double period = 3.6 / std::max(m_settings.pillWaveSpeed, 8.0) * 1000;
        frame.waveHistoryPhase = m_now / period - static_cast<double>(m_waveSlot);
    } else {
        frame.waveHistory.clear();
    }

    frame.pillProcessingExitActive = exitActive;
    frame.pillProcessingExitProgress =
        exitActive ? std::clamp((m_now - m_pillProcessingExitStartedAt) / 520, 0.0, 1.0) : 1.0;
    frame.pillFaceSuppressed = m_pillFaceSuppressedForTake;
    ease(m_pillProcessingSettle, frame.markState == ZeebMarkState::processing || exitActive ? 1 : 0, 0.78, 0.0008,
         reduceMotion);
    frame.pillProcessingSettle = m_pillProcessingSettle;

    const bool chip = (!m_selectionPillText.isEmpty() || m_selectionPillAppBundleID) && !flowPhase::isRecording(m_phase);
    const double chipTarget = chip ? 1 : 0;
    ease(m_selectionPillProgress, chipTarget, chipTarget > m_selectionPillProgress ? 0.76 : 0.68, 0.001,
         reduceMotion);
    if (chip) {
        m_selectionPillDisplayText = m_selectionPillText;
        m_selectionPillDisplayAppBundleID = m_selectionPillAppBundleID;
    } else if (m_selectionPillProgress == 0) {
        m_selectionPillDisplayText.clear();
        m_selectionPillDisplayAppBundleID.reset();
    }
    frame.selectionPillText = m_selectionPillDisplayText;
    frame.selectionPillAppBundleID = m_selectionPillDisplayAppBundleID;
    frame.selectionPillOpacity = m_selectionPillProgress;
    frame.selectionPillWidth = !m_selectionPillDisplayText.isEmpty() ? 70
                               : m_selectionPillDisplayAppBundleID ? 34
                                                                   : pillRestSize().w;
}

void FlowEngine::fillPillSign(FlowFrame& frame) {
    const bool reduceMotion = m_settings.reduceMotion;
    const bool pill = m_settings.orbSize == OrbSize::pill;
    const DS::Geometry::Pill metrics = DS::Geometry::Pill::forSettings(m_settings);
    frame.copyJoined = frame.satCopyKeyVisual && pill && !flowPhase::isRecording(m_phase) && m_exp < 0.01;
    frame.micSilentSign = m_micSilentSince && m_now - *m_micSilentSince >= 3000;

    bool signThisTick = false;
    if (!m_expanded && !m_pillFaceSuppressedForTake && (frame.micSilentSign || micAccessSign())) {
        m_pillSignLatch = PillSign::mic;
        signThisTick = true;
    } else if (!m_expanded && !m_pillFaceSuppressedForTake && takeIsOffline()) {
        m_pillSignLatch = PillSign::offline;
        signThisTick = true;
    } else if (frame.copyJoined || m_pillExtraW <= 0.5) {
        // A sign stays drawn while its segment closes.
        m_pillSignLatch = PillSign::none;
    }
    frame.pillSign = m_pillSignLatch;

    const double focusTarget = frame.copyJoined && m_hovered ? 1 : 0;
    ease(m_pillCopyFocus, focusTarget, 0.82, 0.0008, reduceMotion);
    frame.pillCopyFocus = m_pillCopyFocus;

    double widthTarget = 0;
    if (pill) {
        if (frame.copyJoined)
            widthTarget = metrics.pillCopySegmentW()
                          + (metrics.pillCopyHoverSegmentW() - metrics.pillCopySegmentW()) * focusTarget;
        else if (signThisTick)
            widthTarget = metrics.pillSignW();
    }
    ease(m_pillExtraW, widthTarget, 0.82, 0.05, reduceMotion);
    frame.pillExtraW = m_pillExtraW;
    frame.orbWidth += m_pillExtraW;
}

} // namespace vesk::app

namespace vesk::app {

double FlowEngine::boxWidthFloor() {
    return OrbBoxV3::isOn() ? 420 : 322;
}

void FlowEngine::setBoxExpansionAllowed(bool allowed) {
    m_boxExpansionAllowed = allowed;
    if (!allowed && m_expanded)
        setExpanded(false);
}

void FlowEngine::resize(std::optional<double> w, std::optional<double> h) {
    const bool v3 = OrbBoxV3::isOn();
    if (w) {
        const double width = v3 ? 420 : std::clamp(*w, 322.0, 640.0);
        m_boxWTarget = m_boxW = width;
        m_fitRequestedW = *w;
    }
    if (h) {
        const double ceiling = v3 ? 440 : 360;
        const double grow = *h < ceiling ? std::max(*h, 108.0) - 108 : ceiling - 108;
        m_boxGrowUp = 0;
        m_boxGrowDownTarget = m_boxGrowDown = grow;
        m_fitRequestedH = *h;
    }
}

void FlowEngine::fillBoxGeometry(FlowFrame& frame) {
    const bool reduceMotion = m_settings.reduceMotion;
    ease(m_exp, m_expanded ? 1 : 0, 0.76, 0.0005, reduceMotion);
    frame.exp = m_exp;
    frame.expanded = m_expanded;
    frame.boxOnLeft = m_settings.movable && m_boxOnLeft;
    frame.flipY = m_flipY;

    const double half = m_boxW * 0.5 + 8;
    const double shift = std::max(0.0, half - m_edgeRoomLeft) - std::max(0.0, half - m_edgeRoomRight);
    if (OrbBoxV3::isOn() && OrbBoxV3::boxSlidesAlone()) {
        frame.flowShiftX = 0;
        frame.boxShiftX = m_exp > 0 ? shift : 0;
    } else {
        frame.flowShiftX = shift * m_exp;
        frame.boxShiftX = 0;
    }

    if (reduceMotion) {
        m_boxW = m_boxWTarget;
        m_boxGrowDown = m_boxGrowDownTarget;
    } else {
        ease(m_boxW, m_boxWTarget, 0.78, 0.5, false);
        ease(m_boxGrowDown, m_boxGrowDownTarget, 0.78, 0.5, false);
    }
    frame.boxW = m_boxW;
    frame.boxH = m_boxGrowUp + 108 + m_boxGrowDown;
    frame.boxWTarget = m_boxWTarget;
    frame.boxHTarget = m_boxGrowUp + 108 + m_boxGrowDownTarget;
    frame.boxGrowUp = m_boxGrowUp;

    frame.boxMaxi = m_boxMaxi;
    frame.boxNeedsExpandedEnvelope = m_boxMaxi || compactHeyVeskNeedsExpandedEnvelope() || v3NeedsTallEnvelope();
    frame.boxCanMaxi = m_boxMaxi || maxiHasScope();

    frame.txClipped = m_fitRequestedH > m_boxGrowDownTarget + 108 + 0.5;
    frame.txWrapWidth = m_boxW;
    if (m_exp >= 0.997) {
        frame.txWrapHeight = frame.boxH;
        frame.txWrapClips = false;
    } else {
        frame.txWrapHeight = frame.boxH * m_exp;
        frame.txWrapClips = true;
    }
    frame.txOpacity = std::min(1.0, 2.2 * m_exp);
    frame.txInteractive = m_exp > 0.6;

    if (m_exp > 0.001) {
        frame.orbWidth += m_exp * (wakeSizeMini.w - frame.orbWidth);
        frame.orbHeight += m_exp * (wakeSizeMini.h - frame.orbHeight);
        frame.orbRadius += m_exp * (wakeSizeMini.r - frame.orbRadius);
    }
}

bool FlowEngine::v3NeedsTallEnvelope() const {
    return OrbBoxV3::isOn() && m_expanded && !m_boxMaxi && m_fitRequestedH > 250;
}

} // namespace vesk::app
