// The box's size targets: fit to content, the normal ceiling, the maxi box
// and the envelope tests; the box and orb menus and the clicks that close
// the box.
#include "Orb/Engine/FlowEngine.h"

#include "Orb/Core/OrbBoxV3.h"
#include "VeskKit/Core/Time.h"

#include <algorithm>

namespace vesk::app {

namespace {

constexpr FlowEngine::Box unknownScreen{1512, 982};

} // namespace

bool FlowEngine::conversationOnShow() const {
    return m_heyVeskConversationPresented && m_heyVeskConversation.has_value();
}

FlowEngine::Box FlowEngine::lowered(Box box) const {
    if (m_availableBox) {
        box.w = std::min(box.w, m_availableBox->w);
        box.h = std::min(box.h, m_availableBox->h);
    }
    return box;
}

FlowEngine::Box FlowEngine::normalCeiling() const {
    const bool v3 = OrbBoxV3::isOn();
    const Box screen = m_screenVisibleSize.value_or(unknownScreen);
    Box ceiling{v3 ? 420.0 : 640.0, v3 ? 440.0 : 360.0};
    if (compactHeyVeskNeedsExpandedEnvelope() && !v3)
        ceiling.h = maxiBoxTarget(screen.w, screen.h).h;
    return lowered(ceiling);
}

FlowEngine::Box FlowEngine::maxiGrantedSize() const {
    const Box screen = m_screenVisibleSize.value_or(unknownScreen);
    Box granted = lowered(maxiBoxTarget(screen.w, screen.h));
    granted.w = std::max(granted.w, boxWidthFloor());
    granted.h = std::max(granted.h, 108.0);
    return granted;
}

void FlowEngine::applyBoxTargets() {
    if (m_userScrollGestureActive) {
        m_gestureDeferredFit = true;
        return;
    }
    m_boxGrowUp = 0;
    const Box ceiling = m_boxMaxi ? maxiGrantedSize() : normalCeiling();
    m_boxWTarget = std::max(boxWidthFloor(), std::min(m_fitRequestedW, ceiling.w));
    const double h = m_boxMaxi ? std::max(m_fitRequestedH, m_maxiFloorH) : m_fitRequestedH;
    m_boxGrowDownTarget = std::max(std::min(h, ceiling.h) - 108, 0.0);
}

void FlowEngine::fitBoxToContent(double width, double height) {
    if (!m_expanded && m_boxHostCount <= 0)
        return;
    double w = roundHalfAwayFromZero(width);
    double h = roundHalfAwayFromZero(height);
    if (conversationOnShow()) {
        if (m_boxMaxi) {
            m_maxiConversationFit = Box{w, h};
        } else {
            const Box base = m_compactConversationFit.value_or(Box{m_fitRequestedW, m_fitRequestedH});
            m_compactConversationFit = Box{std::max(base.w, w), std::max(base.h, h)};
            w = m_compactConversationFit->w;
            h = m_compactConversationFit->h;
        }
    }
    m_fitRequestedW = w;
    m_fitRequestedH = h;
    applyBoxTargets();
}

void FlowEngine::maxiClick() {
    if (!m_expanded && m_boxHostCount <= 0)
        return;
    if (!m_boxMaxi) {
        const Box ceiling = normalCeiling();
        const bool asksForMore = m_fitRequestedH > ceiling.h + 0.5 || m_fitRequestedW > ceiling.w + 0.5;
        if (!OrbBoxV3::isOn() && !conversationOnShow() && !asksForMore)
            return;
        m_maxiFloorH = OrbBoxV3::isOn() ? m_boxGrowDownTarget + 108 : 0;
    } else {
        m_maxiFloorH = 0;
    }
    m_boxMaxi = !m_boxMaxi;
    if (conversationOnShow()) {
        if (const auto fit = m_boxMaxi ? m_maxiConversationFit : m_compactConversationFit) {
            m_fitRequestedW = fit->w;
            m_fitRequestedH = fit->h;
        }
    }
    applyBoxTargets();
    m_holdUntil = std::max(m_holdUntil, m_now + 1200);
}

void FlowEngine::setAvailableBox(std::optional<Box> box) {
    if (box == m_availableBox)
        return;
    m_availableBox = box;
    applyBoxTargets();
}

bool FlowEngine::compactHeyVeskNeedsExpandedEnvelope() const {
    return conversationOnShow() && !m_boxMaxi && m_fitRequestedH > (OrbBoxV3::isOn() ? 440.5 : 360.5);
}

bool FlowEngine::maxiHasScope() const {
    if (OrbBoxV3::isOn() || conversationOnShow())
        return true;
    const Box ceiling = normalCeiling();
    return m_fitRequestedH > ceiling.h + 0.5 || m_fitRequestedW > ceiling.w + 0.5;
}

void FlowEngine::toggleBoxMenu() {
    const bool wasOpen = !m_boxMenuItems.empty();
    m_boxMenuItems.clear();
    m_orbMenuItems.clear();
    if (wasOpen)
        return;
    m_boxMenuItems.push_back(OrbBoxMenuItem::openInHistory);
    if (originalTextForCopy())
        m_boxMenuItems.push_back(OrbBoxMenuItem::copyOriginal);
    if (m_takeRatable)
        m_boxMenuItems.push_back(OrbBoxMenuItem::reportMistake);
}

void FlowEngine::openOrbMenu(const std::vector<OrbMenuItem>& items, double centerX, double top) {
    m_boxMenuItems.clear();
    m_orbMenuItems = items;
    m_orbMenuCenterX = centerX;
    m_orbMenuTop = top;
}

void FlowEngine::openHistoryClick() {
    if (onOpenHistory)
        onOpenHistory();
    else if (onOpenVesk)
        onOpenVesk();
}

void FlowEngine::collapseClick() {
    setExpanded(false);
    m_holdUntil = m_now + 1200;
}

void FlowEngine::closeBoxClick() {
    if (!m_expanded)
        return;
    setExpanded(false);
    if (m_phase == FlowPhase::rest || m_phase == FlowPhase::idle)
        m_holdUntil = m_now + 350;
}

} // namespace vesk::app
