#include "VeskKit/ScreenContext/VisibleRegion.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace ax = platform::ax;

namespace visibleRegion {

std::optional<QRectF> intersection(const QRectF& a, const QRectF& b) {
    const double left = std::max(a.left(), b.left());
    const double right = std::min(a.right(), b.right());
    const double top = std::max(a.top(), b.top());
    const double bottom = std::min(a.bottom(), b.bottom());
    if (left > right || top > bottom) return std::nullopt;
    return QRectF(left, top, right - left, bottom - top);
}

namespace {

bool contains(const QRectF& outer, const QRectF& inner) {
    return outer.left() <= inner.left() && outer.right() >= inner.right() && outer.top() <= inner.top() &&
           outer.bottom() >= inner.bottom();
}

bool usable(const QRectF& rect) { return rect.width() > 10 && rect.height() > 10; }

} // namespace

std::vector<WindowZInfo> onScreenWindowZOrder(platform::Workspace& workspace) {
    std::vector<WindowZInfo> result;
    const auto windows = workspace.onScreenWindows();
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const auto& window = windows[index];
        if (!window.onScreen || window.layer != 0) continue;
        const QRectF frame = window.bounds.normalized();
        if (!usable(frame)) continue;
        result.push_back({window.ownerPid, frame, std::int64_t(index)});
    }
    return result;
}

bool isFullScreenWindow(platform::Accessibility& accessibility, platform::Workspace& workspace,
                        const platform::AXElement& window, const std::optional<QRectF>& axFrame) {
    const auto read = accessibility.copyAttributeValue(window, QString::fromLatin1(ax::fullScreen));
    if (read.ok()) {
        if (const auto flag = read.value.toBool(); flag && *flag) return true;
        if (const auto number = read.value.toDouble(); number && *number != 0) return true;
    }
    if (!axFrame) return false;
    // Screen frames share the accessibility coordinate space here: compared as they come.
    for (const auto& screen : workspace.screens()) {
        const QRectF& s = screen.frame;
        if (std::abs(s.x() - axFrame->x()) < 5 && std::abs(s.y() - axFrame->y()) < 5 &&
            std::abs(s.width() - axFrame->width()) < 5 && std::abs(s.height() - axFrame->height()) < 5)
            return true;
    }
    return false;
}

const WindowZInfo* matchWindow(const QRectF& axFrame, std::int32_t pid, const std::vector<WindowZInfo>& windows) {
    for (const auto& window : windows)
        if (window.pid == pid && std::abs(window.frame.x() - axFrame.x()) < 5 &&
            std::abs(window.frame.y() - axFrame.y()) < 5)
            return &window;
    return nullptr;
}

std::optional<QRectF> zOrderVisibleRect(const std::optional<QRectF>& axFrame, std::int32_t pid,
                                        const std::vector<WindowZInfo>& zOrderWindows) {
    if (!axFrame) return std::nullopt;
    const WindowZInfo* match = matchWindow(*axFrame, pid, zOrderWindows);
    if (!match) return axFrame;
    std::vector<WindowZInfo> above;
    for (const auto& window : zOrderWindows)
        if (window.zOrder < match->zOrder) above.push_back(window);
    return computeVisibleRect(*match, above);
}

std::optional<QRectF> computeVisibleRect(const WindowZInfo& target, const std::vector<WindowZInfo>& aboveWindows) {
    QRectF visible = target.frame;
    for (const auto& window : aboveWindows) {
        const auto overlap = intersection(visible, window.frame);
        if (!overlap) continue;
        if (contains(window.frame, visible)) return std::nullopt;
        if (overlap->width() >= 0.95 * visible.width()) {
            if (overlap->top() <= visible.top() + 2) {
                visible = QRectF(QPointF(visible.left(), overlap->bottom()), QPointF(visible.right(), visible.bottom()));
            } else if (overlap->bottom() >= visible.bottom() - 2) {
                visible = QRectF(visible.left(), visible.top(), visible.width(), overlap->top() - visible.top());
            }
        }
        if (overlap->height() >= 0.95 * visible.height()) {
            if (overlap->left() <= visible.left() + 2) {
                visible = QRectF(QPointF(overlap->right(), visible.top()), QPointF(visible.right(), visible.bottom()));
            } else if (overlap->right() >= visible.right() - 2) {
                visible = QRectF(visible.left(), visible.top(), overlap->left() - visible.left(), visible.height());
            }
        }
    }
    if (!usable(visible)) return std::nullopt;
    return visible;
}

} // namespace visibleRegion

ClipDecision clipFrame(const std::optional<QRectF>& inheritedVisibleRect, const std::optional<QRectF>& elementFrame,
                       std::int64_t depth, double minSize) {
    if (depth == 0 || !inheritedVisibleRect || !elementFrame) return ClipDecision::passthrough(inheritedVisibleRect);
    const auto overlap = visibleRegion::intersection(*inheritedVisibleRect, *elementFrame);
    if (!overlap) return ClipDecision::pruned();
    if (overlap->width() < minSize || overlap->height() < minSize) return ClipDecision::pruned();
    return ClipDecision::clipped(*overlap);
}

} // namespace vesk
