#include "Orb/Engine/FlowFrame.h"

#include "Orb/Core/OrbToastFit.h"
#include "VeskKit/Flags/PastePolicy.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

double FlowFrame::effectiveSatExpandOpacity() const {
    return satExpandVisualOpacity ? *satExpandVisualOpacity : satExpandOpacity;
}

double FlowFrame::effectiveSatExpandScale() const {
    if (!satExpandVisualOpacity)
        return satExpandScale;
    const double a = *satExpandVisualOpacity;
    return a >= 0 ? 0.4 + 0.6 * std::min(a / 0.6, 1.0) : 0.4;
}

bool FlowFrame::micWarmingUp() const {
    return (phase == FlowPhase::listening || phase == FlowPhase::editListen) && !micLive;
}

namespace {

// 1 at or above 1 and for NaN, else at least 0.
double clamp01(double v) { return (v >= 1 || std::isnan(v)) ? 1 : std::max(v, 0.0); }

// The three satellites in satellite layout space: nominal corner and size.
constexpr double leftX = -35, leftY = 18.75, sideSize = 27.5;
constexpr double rightX = 69.5, rightY = 18.75;
constexpr double bottomX = 19.5, bottomY = 68, bottomSize = 23;

} // namespace

double FlowFrame::satSideLiveSize() const {
    switch (settings.orbSize) {
    case OrbSize::mini: return 18.5;
    case OrbSize::pill: {
        const double b = 18.5 * settings.pillScale;
        const double t = followUpOnPill ? 0 : clamp01(exp);
        return b + t * (18.5 - b);
    }
    default: return 27.5 - 9 * clamp01(exp);
    }
}

double FlowFrame::satSideLiveIconSize() const {
    switch (settings.orbSize) {
    case OrbSize::mini: return 12.5;
    case OrbSize::pill: {
        const double b = 12.5 * settings.pillScale;
        const double t = followUpOnPill ? 0 : clamp01(exp);
        return b + t * (12.5 - b);
    }
    default: return 15 - 2.5 * clamp01(exp);
    }
}

double FlowFrame::satCopyRest() const {
    if (!satCopyKeyVisual)
        return 0;
    if (settings.orbSize != OrbSize::pill)
        return 1 - clamp01(open);
    return followUpOnPill ? 1 : 1 - clamp01(exp);
}

double FlowFrame::satRightLiveSize() const {
    const double a = satSideLiveSize();
    const double r = settings.orbSize == OrbSize::pill ? 18.5 * settings.pillScale : 18.5;
    return a + satCopyRest() * (r - a);
}

double FlowFrame::satRightLiveIconSize() const {
    const double a = satSideLiveIconSize();
    const double r = settings.orbSize == OrbSize::pill ? 12.5 * settings.pillScale : 12.5;
    return a + satCopyRest() * (r - a);
}

FlowFrame::Point FlowFrame::satellitePlacement(double x, double y, double size, std::optional<double> liveSize,
                                               double partnerX, double partnerY, double partnerSize) const {
    const double L = liveSize.value_or(size);
    const bool pill = settings.orbSize == OrbSize::pill;
    const double s = settings.pillScale;
    const double t = followUpOnPill ? 0 : clamp01(exp);
    const double c0 = settings.orbSize == OrbSize::mini ? 23.35 : 32.5;
    const double c = c0 + t * (23.35 - c0);
    const double v = (size - L) / 2 + (32.5 - c);
    double x1 = x;
    double y1 = y;
    double py1 = partnerY;
    if (std::abs(v) > 0.25 || std::abs(c - 32.5) > 0.25) {
        const double dx = x + size / 2 - 31;
        const double dy = y + size / 2 - 32.5;
        const double d = std::max(std::sqrt(dx * dx + dy * dy), 1.0);
        const double e = std::max(d - v, 0.0);
        x1 = 31 + e * dx / d - L / 2;
        y1 = c + e * dy / d - L / 2;
        const double pdx = partnerX + partnerSize / 2 - 31;
        const double pdy = partnerY + partnerSize / 2 - 32.5;
        const double pd = std::max(std::sqrt(pdx * pdx + pdy * pdy), 1.0);
        const double pe = std::max(pd - v, 0.0);
        py1 = c + pe * pdy / pd - partnerSize / 2;
    }
    const bool left = x + size / 2 < 31;
    if (pill) {
        double gx = 0;
        double gy = 0;
        if (y != bottomY) {
            const double p = 57 * s + (30 * s - 57 * s) * pillCopyFocus;
            const double hw = (39 * s + (p - 39 * s) * pillPop + pillExtraW) / 2;
            const double n = hw + 6.5 * s + L / 2;
            gx = left ? 31 - n - L / 2 : 31 + n - L / 2;
            gy = 1.5 - L / 2;
        } else {
            gx = 31 - L / 2;
            gy = 26.5 * s - L / 2;
        }
        x1 = gx + t * (x1 - gx);
        y1 = gy + t * (y1 - gy);
        py1 = y1;
    }
    if (PastePolicy::v2Enabled() && !pill && satCopyKeyVisual && open < 0.999) {
        const double o = clamp01(open);
        double gx = 0;
        double gy = 0;
        if (y != bottomY) {
            const double n = 19.5 + 6.5 + L / 2;
            gx = left ? 31 - n - L / 2 : 31 + n - L / 2;
            gy = 1.5 - L / 2;
        } else {
            gx = 31 - L / 2;
            gy = 26.5 - L / 2;
        }
        x1 = gx + o * (x1 - gx);
        y1 = gy + o * (y1 - gy);
        py1 = gy + o * (py1 - gy);
    }
    return flipY ? Point{x1, 3 - py1 - L} : Point{x1, y1};
}

double FlowFrame::hintDropY() const {
    const double base = settings.orbSize == OrbSize::pill ? orbHeight + drop + 6
                                                          : drop + std::max(15.0, 65 * clamp01(open)) + 2;
    double sy = satellitePlacement(bottomX, bottomY, bottomSize, std::nullopt, bottomX, bottomY, bottomSize).y;
    if (flipY)
        sy = 3 - sy - bottomSize;
    const double k = clamp01((effectiveSatExpandOpacity() - 0.6) / 0.4);
    return base + k * (sy + bottomSize + 2 - base);
}

std::optional<HoverTarget> FlowFrame::interactiveTarget(double flowX, double flowY) const {
    const double lx = flowX - flowShiftX;
    const double ly = flipY ? 3 - flowY : flowY;
    const auto disc = [&](double r, double cx, double cy) {
        return (lx - cx) * (lx - cx) + (flowY - cy) * (flowY - cy) <= (1.5 * r) * (1.5 * r);
    };
    if (!orbMenuItems.empty() && std::abs(lx - orbMenuCenterX) <= 88 && orbMenuTop <= flowY
        && flowY <= orbMenuTop + OrbPanelMenuMetrics::height(static_cast<std::int64_t>(orbMenuItems.size())))
        return HoverTarget::menu;
    if (paneOpacity > 0.5 && ly >= -6 && ly <= 314
        && (boxOnLeft ? (lx >= 39 && lx <= 251) : (lx >= -251 && lx <= -39)))
        return HoverTarget::pane;
    if ((satCancelInteractive || satBottomInteractive) && std::max(satSettingsOpacity, satCancelOpacity) > 0.08) {
        const double live = satRightLiveSize();
        const Point p = satellitePlacement(rightX, rightY, sideSize, live, rightX, rightY, sideSize);
        const double r = live / 2;
        if (disc(r, p.x - 31 + r, p.y + r))
            return satCancelInteractive ? HoverTarget::satCancel : HoverTarget::satSettings;
    }
    if (satEditShown && satEditOpacity > 0.08) {
        const double live = satSideLiveSize();
        const Point p = satellitePlacement(leftX, leftY, sideSize, live, leftX, leftY, sideSize);
        const double r = live / 2;
        if (disc(r, p.x - 31 + r, p.y + r))
            return HoverTarget::satEdit;
    }
    if (satBottomInteractive && !expanded && effectiveSatExpandOpacity() > 0.08) {
        const Point p = satellitePlacement(bottomX, bottomY, bottomSize, std::nullopt, bottomX, bottomY, bottomSize);
        const double cx = p.x - 31 + 11.5;
        const double cy = p.y + 11.5;
        if ((lx - cx) * (lx - cx) + (flowY - cy) * (flowY - cy) <= 297.5625)
            return HoverTarget::satExpand;
    }
    if (settings.movable && std::abs(lx) <= 14 && std::abs(ly + 19) <= 10)
        return HoverTarget::dragHandle;
    {
        const double p = clamp01(selectionPillOpacity);
        const double r = orbRadius + p * (11 - orbRadius);
        const double hw = (orbWidth + p * (selectionPillWidth - orbWidth)) / 2;
        const double hh = (orbHeight + p * (22 - orbHeight)) / 2;
        const double qx = std::max(std::abs(lx) - hw + r, 0.0);
        const double qy = std::max(std::abs(ly - (drop + hh)) - hh + r, 0.0);
        if (qx * qx + qy * qy <= (r + 2) * (r + 2))
            return HoverTarget::orb;
    }
    if (hintInteractive) {
        const double dy = hintDropY();
        double halfWidth = 130;
        double height = 24;
        if (OrbBoxV3::isOn()) {
            const std::optional<std::optional<OrbNoteAction>> action =
                hintNote ? std::optional<std::optional<OrbNoteAction>>(hintNoteAction) : std::nullopt;
            const QSizeF first = OrbToastFit::size(hint, action, hotkeyLabel);
            if (hintB) {
                const QSizeF second = OrbToastFit::size(*hintB, std::nullopt, hotkeyLabel);
                halfWidth = std::max(first.width(), second.width()) / 2 + 4;
                height = first.height() + second.height() + 6 + 4;
            } else {
                halfWidth = std::max(first.width(), 0.0) / 2 + 4;
                height = first.height() + 4;
            }
        }
        if (dy - 8 <= ly && ly <= dy + height && std::abs(lx - hintShiftX) <= halfWidth)
            return HoverTarget::hint;
    }
    if (txInteractive) {
        const double bx = lx - boxShiftX + boxW / 2;
        double top = orbHeight + drop + 3;
        if (flipY)
            top = 3 - top - boxH;
        top -= boxGrowUp;
        if (bx >= -6 && bx <= txWrapWidth + 6 && top - 8 <= flowY && flowY <= top + boxH + 8)
            return HoverTarget::box;
    }
    if (open > 0.5) {
        const double limit = hintInteractive ? hintDropY() - 8 : 95;
        if (lx >= -86 && lx <= 70 && ly >= -4 && ly <= limit)
            return HoverTarget::field;
    }
    return std::nullopt;
}

bool FlowFrame::isOverBoxContent(double flowX, double flowY) const {
    if (!txInteractive)
        return false;
    const double bx = flowX - flowShiftX - boxShiftX + boxW / 2;
    if (bx < 2 || bx > txWrapWidth - 2)
        return false;
    if (!flipY) {
        const double top = drop + orbHeight + 3 - boxGrowUp;
        return top + 53 <= flowY && flowY <= top + boxH - 56;
    }
    const double top = 3 - (drop + orbHeight + 3) - boxH - boxGrowUp;
    return top + 44 <= flowY && flowY <= top + boxH - 65;
}

bool FlowFrame::isOverPillSign(double flowX, double flowY) const {
    if (pillSign == PillSign::none || expanded || pillFaceSuppressed)
        return false;
    const double y = flipY ? 3 - flowY : flowY;
    const double half = settings.orbSize == OrbSize::pill ? 8 * settings.pillScale : 8;
    const double cx = orbWidth / 2 - half - 3;
    return std::abs(flowX - flowShiftX - cx) <= half + 3 && drop - 4 <= y && y <= drop + orbHeight + 4;
}

FlowFrame::MenuPlacement FlowFrame::orbMenuPlacement(std::int64_t rows, const MenuRoom& room) const {
    const double b = flipY ? 3 - drop - orbHeight : drop;
    const double h = OrbPanelMenuMetrics::height(rows);
    const double below = b + orbHeight + OrbPanelMenuMetrics::orbGap;
    const double above = b - OrbPanelMenuMetrics::orbGap - h;
    const double preferred = flipY ? above : below;
    double choice = preferred;
    if (preferred < room.minY)
        choice = below;
    else if (room.maxY < preferred + h)
        choice = above;
    const double top = std::min(room.maxY - h, std::max(room.minY, choice));
    const double centerX = std::min(room.maxX - flowShiftX - 88, std::max(room.minX - flowShiftX + 88, 0.0));
    return {centerX, top};
}

} // namespace vesk::app
